// CFF (Compact Font Format) tables of OpenType fonts with PostScript outlines, and the Type 2
// charstring interpreter that turns a glyph's program into a path.
// Entry points: cff_parse, cff_free, cff_glyph; the table readers below for tests and tools.
// Covered by kivopdf/pdf/test/cff_test.cpp and font_diff_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/decode_error.h"
#include "base/mem.h"
#include "kivopdf/pdf/geom.h"

namespace pdf {

// Position of one INDEX structure inside the CFF data.
struct CFF_Index {
    int64_t count = 0;
    int64_t off_size = 0;
    int64_t offsets = 0; // the offset array (INDEX position + 3)
    int64_t data = 0;    // element offsets count from here (they start at 1)
};

struct CFF_Private {
    CFF_Index subrs;          // local subroutines
    double default_width = 0; // defaultWidthX
    double nominal_width = 0; // nominalWidthX
};

struct CFF_Font {
    std::span<const uint8_t> data; // the "CFF " table
    CFF_Index strings;
    CFF_Index gsubrs;
    CFF_Index charstrings;
    base::Array<uint16_t> charset; // SID of each glyph
    std::array<uint16_t, 256> encoding{};
    bool has_encoding = false;
    CFF_Private private_dict; // Private DICT of a name-keyed font
    bool is_cid = false;
    base::Array<CFF_Private> fd_privates;
    base::Array<Matrix> fd_matrices;
    base::Array<uint8_t> fd_select;
    Matrix font_matrix = {0.001, 0, 0, 0.001, 0, 0};
    bool has_matrix = false;
    int64_t num_glyphs = 0;
};

// DICT operator codes: the byte for one-byte operators, 1200 + the second byte after 12.
enum : int {
    Cff_Op_Charset = 15,
    Cff_Op_Encoding = 16,
    Cff_Op_CharStrings = 17,
    Cff_Op_Private = 18,
    Cff_Op_Subrs = 19,
    Cff_Op_Default_Width = 20,
    Cff_Op_Nominal_Width = 21,
    Cff_Op_Font_Matrix = 1207,
    Cff_Op_ROS = 1230,
    Cff_Op_FD_Array = 1236,
    Cff_Op_FD_Select = 1237,
};

// A DICT's operators in order, each with the operands before it. Real DICTs hold a few dozen
// operators and a few hundred operands; past the limits a DICT is read no further, so a large
// hostile one costs a fixed record instead of memory in proportion to its size.
inline constexpr int cff_dict_max_ops = 96;
inline constexpr int cff_dict_max_values = 1024;
struct CFF_Dict {
    int count = 0;
    int ops[cff_dict_max_ops];
    int first[cff_dict_max_ops + 1] = {0}; // operator i's operands: values[first[i]..first[i+1])
    double values[cff_dict_max_values];
};

inline constexpr int cff_dict_max_operands = 48; // of one operator
// A real's decimal exponent is clamped to this; beyond it every value is 0 or infinite
// anyway, and an unclamped exponent would cost one multiplication per unit.
inline constexpr int cff_max_real_exponent = 1000;

// The parsed table (freed with cff_free), or why it is unusable: Truncated when a required
// INDEX runs past the data, Bad_Data for a bad offset size, no Top DICT or no CharStrings.
using CFF_Result = base::Result<CFF_Font*, base::Decode_Error>;
CFF_Result cff_parse(std::span<const uint8_t> data);
void cff_free(CFF_Font* cff);

struct CFF_Index_Read {
    CFF_Index index;
    int64_t next = 0; // the position after the INDEX
};
using Index_Result = base::Result<CFF_Index_Read, base::Decode_Error>;
Index_Result cff_read_index(std::span<const uint8_t> data, int64_t pos);
std::span<const uint8_t> cff_index_get(std::span<const uint8_t> data, const CFF_Index& index,
                                       int64_t i);
CFF_Dict cff_parse_dict(std::span<const uint8_t> bytes);
std::span<const double> cff_dict_get(const CFF_Dict& dict, int op);
CFF_Private cff_read_private(std::span<const uint8_t> data, const CFF_Dict& dict);
// The font dictionary of each of n glyphs into `out` (its allocator used); false when memory
// runs out.
bool cff_read_fd_select(std::span<const uint8_t> data, int64_t pos, int64_t n,
                        base::Array<uint8_t>& out);
// False when memory runs out.
bool cff_read_charset(CFF_Font& cff, const CFF_Dict& top);
void cff_read_encoding(CFF_Font& cff, int64_t pos);
uint32_t cff_glyph_by_name(const CFF_Font& cff, std::string_view name);
// The name of a string id: a standard string or an element of the String INDEX.
std::string_view cff_sid_name(const CFF_Font& cff, uint32_t sid);

// Appends glyph `gid`'s outline; `seac` is true for the parts of an accented character.
// Returns the tokens it ran.
int64_t cff_glyph(const CFF_Font* cff, uint32_t gid, Path& path, const Matrix& m, bool seac);

// Limits of the charstring interpreter.
inline constexpr int cff_max_stack = 48;
inline constexpr int cff_max_subr_depth = 10;
// Tokens one glyph may run, subroutines and the parts of an accented character included:
// the busiest glyph of the CFF fonts on our build machine runs 2,395, while subroutines that
// call each other can ask for billions.
inline constexpr int64_t cff_max_tokens = 1 << 16;

// Published tables: the 391 standard strings and the Standard and Expert encodings (string
// ids per code, 0 for codes without a glyph name).
extern const char* const cff_standard_strings[391];
extern const uint16_t cff_standard_encoding[256];
extern const uint16_t cff_expert_encoding[256];

} // namespace pdf
