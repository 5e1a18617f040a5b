"""Emoji properties for the colour-emoji engine (kivopdf/emoji/props_table.cpp)."""


def generate(ucd):
    props = ucd.property_ranges("emoji/emoji-data.txt")
    body = '#include "kivopdf/emoji/props.h"\n\nnamespace emoji {\n\n'
    for prop, name in (("Emoji", "emoji_ranges"),
                       ("Emoji_Presentation", "emoji_presentation_ranges"),
                       ("Emoji_Modifier_Base", "emoji_modifier_base_ranges")):
        body += ucd.range_table(name, props[prop], prop + ".")
        body += "const size_t %s_count = %d;\n\n" % (name.replace("_ranges", ""), len(props[prop]))
    body += "} // namespace emoji\n"
    ucd.write_source("kivopdf/emoji/props_table.cpp", body)
