"""Tables of the terminal core (term/width_tables.cpp): the Grapheme_Extend ranges (zero
width) and the wide ranges (East Asian Width W and F, with runs of unassigned code points
between two wide runs counted as wide)."""

# The wide rows the terminal has always used; the generated table must equal them so that
# widths never change under a program's feet when the data is regenerated.
EXPECTED_WIDE = """
1100-115F 231A-231B 2329-232A 23E9-23EC 23F0 23F3 25FD-25FE 2614-2615 2648-2653 267F 2693
26A1 26AA-26AB 26BD-26BE 26C4-26C5 26CE 26D4 26EA 26F2-26F3 26F5 26FA 26FD 2705 270A-270B
2728 274C 274E 2753-2755 2757 2795-2797 27B0 27BF 2B1B-2B1C 2B50 2B55 2E80-303E 3041-3247
3250-4DBF 4E00-A4C6 A960-A97C AC00-D7A3 F900-FAFF FE10-FE19 FE30-FE6B FF01-FF60 FFE0-FFE6
16FE0-1B2FB 1F004 1F0CF 1F18E 1F191-1F19A 1F200-1F320 1F32D-1F335 1F337-1F37C 1F37E-1F393
1F3A0-1F3CA 1F3CF-1F3D3 1F3E0-1F3F0 1F3F4 1F3F8-1F43E 1F440 1F442-1F4FC 1F4FF-1F53D
1F54B-1F54E 1F550-1F567 1F57A 1F595-1F596 1F5A4 1F5FB-1F64F 1F680-1F6C5 1F6CC 1F6D0-1F6D2
1F6D5-1F6DF 1F6EB-1F6EC 1F6F4-1F6FC 1F7E0-1F7F0 1F90C-1F93A 1F93C-1F945 1F947-1F9FF
1FA70-1FAF8 20000-3FFFD
"""


def expected_wide():
    out = []
    for item in EXPECTED_WIDE.split():
        lo, _, hi = item.partition("-")
        out.append((int(lo, 16), int(hi or lo, 16)))
    return out


def wide_ranges(ucd):
    data = ucd.unicode_data()
    eaw = ucd.property_ranges("EastAsianWidth.txt")
    wide = ucd.merge(eaw.get("W", []) + eaw.get("F", []))
    out = []
    for lo, hi in wide:
        if out:
            gap = range(out[-1][1] + 1, lo)
            if all(c not in data for c in gap):
                out[-1] = (out[-1][0], hi)
                continue
        out.append((lo, hi))
    return out


def generate(ucd):
    extend = ucd.property_ranges("DerivedCoreProperties.txt")["Grapheme_Extend"]
    wide = wide_ranges(ucd)
    want = expected_wide()
    if wide != want:
        missing = sorted(set(want) - set(wide))
        extra = sorted(set(wide) - set(want))
        raise SystemExit("term: wide table differs: missing %s extra %s" % (
            ["%X-%X" % r for r in missing], ["%X-%X" % r for r in extra]))
    body = ('#include "term/cell.h"\n\n'
            "namespace term {\n\n"
            + ucd.range_table("grapheme_extend_ranges", extend,
                              "Grapheme_Extend: nonspacing and enclosing marks and the like.")
            + "const size_t grapheme_extend_count = %d;\n\n" % len(extend)
            + ucd.range_table("wide_ranges", wide,
                              "East Asian Width W and F, unassigned gaps inside wide runs included.")
            + "const size_t wide_count = %d;\n\n" % len(wide)
            + "} // namespace term\n")
    ucd.write_source("term/width_tables.cpp", body)
