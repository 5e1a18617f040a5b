"""Tables of the terminal core (term/width_tables.cpp): the Grapheme_Extend ranges (zero
width). The wide ranges are base's (scripts/unicode/base.py)."""


def generate(ucd):
    extend = ucd.property_ranges("DerivedCoreProperties.txt")["Grapheme_Extend"]
    body = ('#include "term/cell.h"\n\n'
            "namespace term {\n\n"
            + ucd.range_table("grapheme_extend_ranges", extend,
                              "Grapheme_Extend: nonspacing and enclosing marks and the like.")
            + "const size_t grapheme_extend_count = %d;\n\n" % len(extend)
            + "} // namespace term\n")
    ucd.write_source("term/width_tables.cpp", body)
