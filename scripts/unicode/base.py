"""Tables every program reads alike (base/unicode_tables.cpp): the wide ranges that set a
character's column count, and the emoji properties. The terminal, the scripting runtime and the
colour-emoji engine read these one copy, so text is measured as the terminal shows it."""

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
    """East Asian Width W and F, with runs of unassigned code points between two wide runs
    counted as wide (a character assigned there later is most likely wide too)."""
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
    wide = wide_ranges(ucd)
    want = expected_wide()
    if wide != want:
        missing = sorted(set(want) - set(wide))
        extra = sorted(set(wide) - set(want))
        raise SystemExit("base: wide table differs: missing %s extra %s" % (
            ["%X-%X" % r for r in missing], ["%X-%X" % r for r in extra]))
    body = '#include "base/unicode.h"\n\nnamespace base {\n\n'
    body += ucd.range_table("wide_ranges", wide,
                            "East Asian Width W and F, unassigned gaps inside wide runs included.")
    body += "const size_t wide_count = %d;\n\n" % len(wide)
    props = ucd.property_ranges("emoji/emoji-data.txt")
    for prop, name in (("Emoji", "emoji_ranges"),
                       ("Emoji_Presentation", "emoji_presentation_ranges"),
                       ("Emoji_Modifier_Base", "emoji_modifier_base_ranges")):
        body += ucd.range_table(name, props[prop], prop + ".")
        body += "const size_t %s_count = %d;\n\n" % (name.replace("_ranges", ""), len(props[prop]))
    body += "} // namespace base\n"
    ucd.write_source("base/unicode_tables.cpp", body)
