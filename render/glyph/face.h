// Faces the UI text code and the glyph cache draw with: a font file's record, or a face given by
// procedures (icons, drawn symbols). Entry points: the Face and Glyph_Face records.
// Covered by render/glyph/test/glyph_cache_test.cpp.
#pragma once

#include <cstdint>

namespace msdf {
struct Shape;
}
namespace pdf {
struct Font;
}
namespace shape {
struct Face;
}

namespace render {

// A face implemented by code; its owner fills it.
struct Glyph_Face {
    int32_t id = 0;       // the high half of every glyph key of the face
    int64_t identity = 0; // names the face's glyph file on disk; 0 for none
    double upem = 1000;
    double ascent = 0;
    double descent = 0;
    Glyph_Face* next = nullptr; // fallback chain
    void* user = nullptr;
    uint32_t (*glyph)(void* user, uint32_t code) = nullptr;  // 0: no glyph
    double (*advance)(void* user, uint32_t glyph) = nullptr; // em
    bool (*outline)(void* user, uint32_t glyph, msdf::Shape* shape) = nullptr;
    shape::Face* (*shaper)(void* user) = nullptr;
    void (*free)(void* user) = nullptr;
};

enum class Face_Tag : uint8_t { None = 0, Font = 1, Glyph_Face = 2 };

struct Face {
    Face_Tag tag = Face_Tag::None;
    union {
        pdf::Font* font;
        Glyph_Face* glyph_face;
    };
    Face() : font(nullptr) {}
    static Face of(pdf::Font* f) {
        Face r;
        r.tag = f ? Face_Tag::Font : Face_Tag::None;
        r.font = f;
        return r;
    }
    static Face of(Glyph_Face* g) {
        Face r;
        r.tag = g ? Face_Tag::Glyph_Face : Face_Tag::None;
        r.glyph_face = g;
        return r;
    }
};

} // namespace render
