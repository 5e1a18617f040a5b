"""Tables of the scripting runtime's text built-ins (tools/zerk/core/text_tables.cpp): grapheme
cluster break classes with Extended_Pictographic, and the simple upper- and lower-case mappings.
Widths read base's wide and emoji tables (scripts/unicode/base.py)."""

# Grapheme_Cluster_Break values, numbered as tools/zerk/core/text_tables.h numbers them.
GCB = ["Other", "CR", "LF", "Control", "Extend", "ZWJ", "Regional_Indicator", "Prepend",
       "SpacingMark", "L", "V", "T", "LV", "LVT"]


def class_table(name, rows):
    lines = ["const Break_Range %s[%d] = {" % (name, len(rows))]
    row = []
    for lo, hi, v in rows:
        row.append("{0x%X, 0x%X, %d}," % (lo, hi, v))
        if len(row) == 4:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    return "\n".join(lines) + "\n"


def pair_table(name, pairs):
    lines = ["const Case_Pair %s[%d] = {" % (name, len(pairs))]
    row = []
    for a, b in pairs:
        row.append("{0x%X, 0x%X}," % (a, b))
        if len(row) == 5:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    return "\n".join(lines) + "\n"


def generate(ucd):
    gcb = ucd.property_ranges("auxiliary/GraphemeBreakProperty.txt")
    rows = []
    for value, ranges in gcb.items():
        for lo, hi in ranges:
            rows.append((lo, hi, GCB.index(value)))
    rows.sort()
    emoji = ucd.property_ranges("emoji/emoji-data.txt")
    data = ucd.unicode_data()
    upper, lower = [], []
    for cp in sorted(data):
        f = data[cp]
        if f[11]:
            upper.append((cp, int(f[11], 16)))
        if f[12]:
            lower.append((cp, int(f[12], 16)))
    body = ['#include "tools/zerk/core/text_tables.h"', "", "namespace zerk_core {", ""]
    body.append(class_table("k_break_classes", rows))
    body.append(ucd.range_table("k_pictographic", emoji["Extended_Pictographic"]))
    body.append(pair_table("k_upper", upper))
    body.append(pair_table("k_lower", lower))
    body.append("const size_t k_break_classes_size = %d;" % len(rows))
    body.append("const size_t k_pictographic_size = %d;" % len(emoji["Extended_Pictographic"]))
    body.append("const size_t k_upper_size = %d;" % len(upper))
    body.append("const size_t k_lower_size = %d;" % len(lower))
    body.append("")
    body.append("} // namespace zerk_core")
    ucd.write_source("tools/zerk/core/text_tables.cpp", "\n".join(body) + "\n")
