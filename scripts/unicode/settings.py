"""Table of the settings library (settings/casefold_table.cpp): Unicode simple case folding
(CaseFolding.txt, status C and S), used where setting values and page names are compared
ignoring case."""
import os


def simple_folding(ucd):
    out = []
    with open(os.path.join(ucd.UCD, "CaseFolding.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            code, status, mapping = [x.strip() for x in line.split(";")[:3]]
            if status in ("C", "S"):
                out.append((int(code, 16), int(mapping, 16)))
    return sorted(out)


def generate(ucd):
    pairs = simple_folding(ucd)
    lines = ["#include \"settings/casefold.h\"", "", "namespace settings {", "",
             "// Code point and its simple case folding, sorted by code point.",
             "const Fold_Pair fold_pairs[%d] = {" % len(pairs)]
    row = []
    for a, b in pairs:
        row.append("{0x%X, 0x%X}," % (a, b))
        if len(row) == 6:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines += ["};", "const size_t fold_pair_count = %d;" % len(pairs), "", "} // namespace settings", ""]
    ucd.write_source("settings/casefold_table.cpp", "\n".join(lines))
