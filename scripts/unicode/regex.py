"""Tables of the regular-expression engine (regex/unicode_tables.cpp).

Two lookups, both two-stage tables indexed by code point:
  - property bits: letter (L), decimal digit (Nd), number (N), punctuation (P), symbol (S),
    graphic (L, M, N, P, S, Zs), Uppercase and Lowercase (DerivedCoreProperties);
  - simple case mappings: an index into a list of (lower delta, upper delta) pairs.
The fixed lists of the engine (space, scripts, currency, ...) are written in regex/unicode.cpp.
"""

BITS = [
    ("Letter", lambda gc: gc[0] == "L"),
    ("Nd", lambda gc: gc == "Nd"),
    ("Number", lambda gc: gc[0] == "N"),
    ("Punct", lambda gc: gc[0] == "P"),
    ("Symbol", lambda gc: gc[0] == "S"),
    ("Graphic", lambda gc: gc[0] in "LMNPS" or gc == "Zs"),
]
BLOCK = 128


def two_stage(values, limit, elem):
    """Splits values[0:limit] into blocks of BLOCK entries, deduplicated."""
    blocks = []
    index = {}
    stage1 = []
    for start in range(0, limit, BLOCK):
        blk = tuple(values[start:start + BLOCK])
        if blk not in index:
            index[blk] = len(blocks)
            blocks.append(blk)
        stage1.append(index[blk])
    return stage1, blocks


def c_array(ctype, name, items, per_line=16):
    lines = ["const %s %s[%d] = {" % (ctype, name, len(items))]
    for i in range(0, len(items), per_line):
        lines.append("    " + ", ".join(str(x) for x in items[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


def generate(ucd):
    ud = ucd.unicode_data()
    derived = ucd.property_ranges("DerivedCoreProperties.txt")
    upper = set()
    lower = set()
    for lo, hi in derived["Uppercase"]:
        upper.update(range(lo, hi + 1))
    for lo, hi in derived["Lowercase"]:
        lower.update(range(lo, hi + 1))

    limit = 0x110000
    bits = [0] * limit
    for cp, fields in ud.items():
        gc = fields[1]
        b = 0
        for i, (_, test) in enumerate(BITS):
            if test(gc):
                b |= 1 << i
        bits[cp] = b
    for cp in upper:
        bits[cp] |= 1 << 6
    for cp in lower:
        bits[cp] |= 1 << 7
    # Trailing planes without any property share blocks, so the whole range is kept.
    p1, pblocks = two_stage(bits, limit, "uint8_t")

    pairs = [(0, 0)]
    pair_index = {(0, 0): 0}
    case = [0] * limit
    last = 0
    for cp, fields in ud.items():
        up = int(fields[11], 16) if fields[11] else cp
        lo = int(fields[12], 16) if fields[12] else cp
        if up == cp and lo == cp:
            continue
        pair = (lo - cp, up - cp)
        if pair not in pair_index:
            pair_index[pair] = len(pairs)
            pairs.append(pair)
        case[cp] = pair_index[pair]
        last = max(last, cp)
    assert len(pairs) < 256
    case_limit = (last // BLOCK + 1) * BLOCK
    c1, cblocks = two_stage(case, case_limit, "uint8_t")

    out = []
    out.append('#include "regex/unicode.h"\n\nnamespace regex {\n\n')
    out.append("const int32_t ucd_block_shift = %d;\n" % (BLOCK.bit_length() - 1))
    out.append("const int32_t ucd_case_limit = 0x%X;\n\n" % case_limit)
    out.append("// Property bits per code point: %s, Upper, Lower.\n" %
               ", ".join(n for n, _ in BITS))
    out.append(c_array("uint16_t", "ucd_prop_stage1", p1))
    flat = [v for blk in pblocks for v in blk]
    out.append(c_array("uint8_t", "ucd_prop_stage2", flat, 32))
    out.append("\n// Simple case mappings: index into ucd_case_pairs (0: none).\n")
    out.append(c_array("uint16_t", "ucd_case_stage1", c1))
    flat = [v for blk in cblocks for v in blk]
    out.append(c_array("uint8_t", "ucd_case_stage2", flat, 32))
    out.append("const Case_Pair ucd_case_pairs[%d] = {\n" % len(pairs))
    for lo, up in pairs:
        out.append("    {%d, %d},\n" % (lo, up))
    out.append("};\n\n} // namespace regex\n")
    ucd.write_source("regex/unicode_tables.cpp", "".join(out))
