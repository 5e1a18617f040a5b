// CFF table structures: INDEX, DICT, Private DICT, charset, encoding, and the font dictionaries
// and FDSelect of CID-keyed fonts. The INDEX structures the table cannot do without are read
// through the byte reader and refuse it with their reason; the rest is lenient: values outside
// the data read as 0.
#include "kivopdf/pdf/cff.h"

#include <charconv>
#include <cmath>
#include <new>
#include <string>
#include <unordered_map>

#include "base/reader.h"
#include "kivopdf/pdf/bytes.h"

namespace pdf {

// A DICT operand used as an offset or a size; -1 for values no file position can have
// (NaN, infinities, huge reals), so they fail the bounds checks instead of overflowing.
static int64_t operand_pos(double v) {
    if (!(v > -1e15 && v < 1e15)) return -1;
    return (int64_t)v;
}

static int64_t read_offset(Bytes d, int64_t pos, int64_t size) {
    int64_t v = 0;
    for (int64_t i = 0; i < size; ++i) v = v << 8 | rd8(d, pos + i);
    return v;
}

Index_Result cff_read_index(std::span<const uint8_t> data, int64_t pos) {
    using base::Decode_Error;
    base::Byte_Reader r = base::byte_reader(data);
    if (pos < 0 || !base::read_seek(r, size_t(pos)))
        return base::decode_fail(Decode_Error::Truncated);
    auto count = base::read_be16(r);
    if (!count) return base::decode_fail(count.error());
    CFF_Index_Read out;
    if (*count == 0) {
        out.next = pos + 2;
        return out;
    }
    auto off_size = base::read_u8(r);
    if (!off_size) return base::decode_fail(off_size.error());
    if (*off_size < 1 || *off_size > 4) return base::decode_fail(Decode_Error::Bad_Data);
    CFF_Index& ix = out.index;
    ix.count = *count;
    ix.off_size = *off_size;
    ix.offsets = pos + 3;
    ix.data = pos + 2 + ix.off_size * (ix.count + 1);
    // Bytes of the last offset past the data read as 0; the INDEX then ends past the data
    // unless that offset came out 0.
    out.next = ix.data + read_offset(data, ix.offsets + ix.off_size * ix.count, ix.off_size);
    if (out.next > (int64_t)data.size()) return base::decode_fail(Decode_Error::Truncated);
    return out;
}

std::span<const uint8_t> cff_index_get(std::span<const uint8_t> data, const CFF_Index& ix,
                                       int64_t i) {
    if (i < 0 || i >= ix.count) return {};
    Bytes d = data;
    int64_t start = read_offset(d, ix.offsets + i * ix.off_size, ix.off_size);
    int64_t end = read_offset(d, ix.offsets + (i + 1) * ix.off_size, ix.off_size);
    if (ix.data + start < 0 || ix.data + end > (int64_t)d.size() || end < start) return {};
    return data.subspan((size_t)(ix.data + start), (size_t)(end - start));
}

// A real operand: nibbles of digits, point, exponent and sign, ended by 0xf. Returns the
// number of bytes used.
static size_t parse_real(Bytes b, size_t i, double& out) {
    static const char* const nibble_text[16] = {"0", "1", "2", "3", "4",  "5", "6", "7",
                                                "8", "9", ".", "e", "e-", "",  "-", ""};
    constexpr size_t max_chars = 60;
    char text[max_chars + 2];
    size_t len = 0;
    size_t start = i;
    bool done = false;
    while (!done && i < b.size()) {
        uint8_t byte = b[i++];
        for (int half = 0; half < 2 && !done; ++half) {
            int nib = half == 0 ? byte >> 4 : byte & 15;
            if (nib == 0xf) {
                done = true;
                break;
            }
            for (const char* t = nibble_text[nib]; *t; ++t)
                if (len < max_chars) text[len++] = *t;
        }
    }
    text[len] = 0;
    char* e = nullptr;
    for (size_t k = 0; k < len; ++k) {
        if (text[k] == 'e') {
            e = text + k;
            break;
        }
    }
    int exponent = 0;
    if (e) {
        *e = 0;
        const char* p = e + 1;
        bool neg = *p == '-';
        if (neg) ++p;
        for (; *p >= '0' && *p <= '9'; ++p) {
            exponent = exponent * 10 + (*p - '0');
            if (exponent > cff_max_real_exponent) exponent = cff_max_real_exponent;
        }
        if (neg) exponent = -exponent;
    }
    // from_chars reads the C-locale form whatever the process locale is; text it cannot
    // read at all gives 0.
    double v = 0;
    const char* end = e ? e : text + len;
    if (std::from_chars(text, end, v).ec != std::errc()) v = 0;
    // Once the value is 0 or infinite, further steps cannot change it.
    for (int k = 0; k < exponent && v != 0 && std::isfinite(v); ++k) v *= 10;
    for (int k = 0; k > exponent && v != 0 && std::isfinite(v); --k) v /= 10;
    out = v;
    return i - start;
}

CFF_Dict cff_parse_dict(std::span<const uint8_t> bytes) {
    Bytes b = bytes;
    CFF_Dict dict;
    double stack[cff_dict_max_operands];
    int count = 0;
    auto push = [&](double v) {
        if (count < cff_dict_max_operands) stack[count++] = v;
    };
    size_t i = 0;
    while (i < b.size()) {
        uint8_t v = b[i++];
        if (v <= 21) {
            int op = v;
            if (v == 12) {
                op = 1200 + (i < b.size() ? b[i] : 0);
                if (i < b.size()) ++i;
            }
            int at = dict.first[dict.count];
            if (dict.count == cff_dict_max_ops || at + count > cff_dict_max_values) break;
            for (int k = 0; k < count; ++k) dict.values[at + k] = stack[k];
            dict.ops[dict.count++] = op;
            dict.first[dict.count] = at + count;
            count = 0;
        } else if (v == 28) {
            push(has(b, (int64_t)i, 2) ? (double)rdi16(b, (int64_t)i) : 0);
            i += 2;
        } else if (v == 29) {
            push(has(b, (int64_t)i, 4) ? (double)(int32_t)rd32(b, (int64_t)i) : 0);
            i += 4;
        } else if (v == 30) {
            double r;
            i += parse_real(b, i, r);
            push(r);
        } else if (v >= 32 && v <= 246) {
            push(v - 139);
        } else if (v >= 247 && v <= 250) {
            int next = i < b.size() ? b[i] : 0;
            ++i;
            push((v - 247) * 256 + next + 108);
        } else if (v >= 251 && v <= 254) {
            int next = i < b.size() ? b[i] : 0;
            ++i;
            push(-(v - 251) * 256 - next - 108);
        }
        // 22..27, 31 and 255 are reserved and skipped.
    }
    return dict;
}

std::span<const double> cff_dict_get(const CFF_Dict& dict, int op) {
    for (int i = 0; i < dict.count; ++i)
        if (dict.ops[i] == op)
            return {dict.values + dict.first[i], size_t(dict.first[i + 1] - dict.first[i])};
    return {};
}

CFF_Private cff_read_private(std::span<const uint8_t> data, const CFF_Dict& dict) {
    CFF_Private p;
    auto a = cff_dict_get(dict, Cff_Op_Private);
    if (a.size() < 2) return p;
    int64_t size = operand_pos(a[0]), off = operand_pos(a[1]);
    if (size < 0 || off < 0 || !has(data, off, size)) return p;
    CFF_Dict priv = cff_parse_dict(data.subspan((size_t)off, (size_t)size));
    auto w = cff_dict_get(priv, Cff_Op_Default_Width);
    if (!w.empty()) p.default_width = w[0];
    w = cff_dict_get(priv, Cff_Op_Nominal_Width);
    if (!w.empty()) p.nominal_width = w[0];
    // Subrs counts from the Private DICT's start, either way: the INDEX may lie before it.
    auto s = cff_dict_get(priv, Cff_Op_Subrs);
    if (!s.empty() && s[0] > -1e15 && s[0] < 1e15) {
        if (Index_Result r = cff_read_index(data, off + (int64_t)s[0])) p.subrs = r->index;
    }
    return p;
}

bool cff_read_fd_select(std::span<const uint8_t> data, int64_t pos, int64_t n,
                        base::Array<uint8_t>& out) {
    Bytes d = data;
    out.len = 0;
    if (!base::array_resize(out, n > 0 ? n : 0)) return false;
    if (pos < 0 || pos >= (int64_t)d.size()) return true;
    uint8_t format = d[pos];
    if (format == 0) {
        for (int64_t i = 0; i < n; ++i) out[i] = rd8(d, pos + 1 + i);
    } else if (format == 3) {
        int64_t ranges = rd16(d, pos + 1);
        int64_t prev = 0;
        for (int64_t k = 0; k < ranges && has(d, pos + 3 + 3 * k, 5); ++k) {
            int64_t r = pos + 3 + 3 * k;
            int64_t first = rd16(d, r);
            // Ranges ascend in a sound table; a descending one would let a small table
            // rewrite the whole map again and again, so the map ends there.
            if (first < prev) break;
            prev = first;
            uint8_t fd = rd8(d, r + 2);
            int64_t end = rd16(d, r + 3); // next range's first glyph, or the sentinel
            if (end > n) end = n;
            for (int64_t g = first; g < end; ++g) out[g] = fd;
        }
    }
    return true;
}

bool cff_read_charset(CFF_Font& cff, const CFF_Dict& top) {
    Bytes d = cff.data;
    int64_t n = cff.num_glyphs;
    cff.charset.len = 0;
    if (!base::array_resize(cff.charset, n)) return false;
    auto a = cff_dict_get(top, Cff_Op_Charset);
    int64_t pos = a.empty() ? 0 : operand_pos(a[0]);
    if (a.empty() || a[0] < 3) {
        // The predefined charsets: glyph id and string id agree.
        for (int64_t i = 0; i < n; ++i) cff.charset[i] = (uint16_t)i;
        return true;
    }
    if (pos < 0 || pos >= (int64_t)d.size()) return true;
    uint8_t format = d[pos];
    if (format == 0) {
        for (int64_t g = 1; g < n && has(d, pos + 1 + 2 * (g - 1), 2); ++g)
            cff.charset[g] = rd16(d, pos + 1 + 2 * (g - 1));
    } else if (format == 1 || format == 2) {
        int64_t rec = format == 1 ? 3 : 4;
        int64_t g = 1;
        for (int64_t r = pos + 1; g < n && has(d, r, rec); r += rec) {
            int64_t first = rd16(d, r);
            int64_t left = format == 1 ? rd8(d, r + 2) : rd16(d, r + 2);
            for (int64_t k = 0; k <= left && g < n; ++k) cff.charset[g++] = (uint16_t)(first + k);
        }
    }
    return true;
}

std::string_view cff_sid_name(const CFF_Font& cff, uint32_t sid) {
    if (sid < 391) return cff_standard_strings[sid];
    auto s = cff_index_get(cff.data, cff.strings, (int64_t)sid - 391);
    return std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
}

uint32_t cff_glyph_by_name(const CFF_Font& cff, std::string_view name) {
    if (cff.is_cid) return 0;
    for (int64_t g = 1; g < cff.charset.len; ++g)
        if (cff_sid_name(cff, cff.charset[g]) == name) return (uint32_t)g;
    return 0;
}

void cff_read_encoding(CFF_Font& cff, int64_t pos) {
    Bytes d = cff.data;
    cff.encoding.fill(0);
    if (pos == 0 || pos == 1) {
        // First glyph per name, found in one walk over the charset rather than per code.
        std::unordered_map<std::string_view, uint32_t> by_name;
        if (!cff.is_cid) {
            for (int64_t g = 1; g < cff.charset.len; ++g)
                by_name.emplace(cff_sid_name(cff, cff.charset[g]), (uint32_t)g);
        }
        const uint16_t* table = pos == 0 ? cff_standard_encoding : cff_expert_encoding;
        for (int code = 0; code < 256; ++code) {
            if (table[code] == 0) continue;
            auto it = by_name.find(cff_standard_strings[table[code]]);
            cff.encoding[code] = it == by_name.end() ? 0 : (uint16_t)it->second;
        }
        cff.has_encoding = true;
        return;
    }
    if (pos < 0 || pos >= (int64_t)d.size()) return;
    cff.has_encoding = true;
    uint8_t format = d[pos] & 0x7f;
    int64_t p = pos + 1;
    if (format == 0) {
        int n = rd8(d, p);
        for (int i = 0; i < n; ++i) cff.encoding[rd8(d, p + 1 + i)] = (uint16_t)(i + 1);
        p += 1 + n;
    } else if (format == 1) {
        int ranges = rd8(d, p);
        uint32_t glyph = 1;
        for (int r = 0; r < ranges; ++r) {
            int first = rd8(d, p + 1 + 2 * r), left = rd8(d, p + 2 + 2 * r);
            for (int k = 0; k <= left; ++k, ++glyph)
                if (first + k <= 255) cff.encoding[first + k] = (uint16_t)glyph;
        }
        p += 1 + 2 * ranges;
    } else {
        return;
    }
    if (d[pos] & 0x80) {
        int sups = rd8(d, p);
        for (int s = 0; s < sups; ++s) {
            uint8_t code = rd8(d, p + 1 + 3 * s);
            uint16_t sid = rd16(d, p + 2 + 3 * s);
            for (int64_t g = 0; g < cff.charset.len; ++g) {
                if (cff.charset[g] == sid) {
                    cff.encoding[code] = (uint16_t)g;
                    break;
                }
            }
        }
    }
}

static bool dict_matrix(const CFF_Dict& dict, Matrix& m) {
    auto a = cff_dict_get(dict, Cff_Op_Font_Matrix);
    if (a.size() != 6) return false;
    for (int i = 0; i < 6; ++i) m[i] = a[i];
    return true;
}

CFF_Result cff_parse(std::span<const uint8_t> data) {
    using base::Decode_Error;
    Bytes d = data;
    if (d.size() < 4) return base::decode_fail(Decode_Error::Truncated);
    Index_Result names = cff_read_index(d, d[2]);
    if (!names) return base::decode_fail(names.error());
    Index_Result tops = cff_read_index(d, names->next);
    if (!tops) return base::decode_fail(tops.error());
    if (tops->index.count == 0) return base::decode_fail(Decode_Error::Bad_Data);
    Index_Result strings = cff_read_index(d, tops->next);
    if (!strings) return base::decode_fail(strings.error());
    Index_Result gsubrs = cff_read_index(d, strings->next);

    CFF_Dict top = cff_parse_dict(cff_index_get(d, tops->index, 0));
    auto cs = cff_dict_get(top, Cff_Op_CharStrings);
    if (cs.empty()) return base::decode_fail(Decode_Error::Bad_Data);
    Index_Result charstrings = cff_read_index(d, operand_pos(cs[0]));
    if (!charstrings) return base::decode_fail(charstrings.error());
    if (charstrings->index.count == 0) return base::decode_fail(Decode_Error::Bad_Data);

    auto* cff = new (std::nothrow) CFF_Font;
    if (!cff) return base::decode_fail(Decode_Error::No_Memory);
    cff->data = data;
    cff->strings = strings->index;
    if (gsubrs) cff->gsubrs = gsubrs->index;
    cff->charstrings = charstrings->index;
    cff->num_glyphs = charstrings->index.count;
    cff->has_matrix = dict_matrix(top, cff->font_matrix);
    cff->is_cid = !cff_dict_get(top, Cff_Op_ROS).empty();

    if (!cff->is_cid) {
        cff->private_dict = cff_read_private(d, top);
    } else {
        auto fda = cff_dict_get(top, Cff_Op_FD_Array);
        if (!fda.empty()) {
            Index_Result fds = cff_read_index(d, operand_pos(fda[0]));
            if (fds) {
                for (int64_t i = 0; i < fds->index.count; ++i) {
                    CFF_Dict fd = cff_parse_dict(cff_index_get(d, fds->index, i));
                    if (!base::array_push(cff->fd_privates, cff_read_private(d, fd))) {
                        cff_free(cff);
                        return base::decode_fail(Decode_Error::No_Memory);
                    }
                    Matrix own;
                    Matrix m = identity_matrix;
                    if (dict_matrix(fd, own)) {
                        m = own;
                        if (cff->has_matrix) {
                            Matrix prod = matrix_mul(own, cff->font_matrix);
                            if (std::sqrt(std::fabs(prod[0] * prod[3] - prod[1] * prod[2])) >= 1e-5)
                                m = prod;
                        }
                    }
                    if (!base::array_push(cff->fd_matrices, m)) {
                        cff_free(cff);
                        return base::decode_fail(Decode_Error::No_Memory);
                    }
                }
            }
        }
        auto fs = cff_dict_get(top, Cff_Op_FD_Select);
        if (!fs.empty() &&
            !cff_read_fd_select(d, operand_pos(fs[0]), cff->num_glyphs, cff->fd_select)) {
            cff_free(cff);
            return base::decode_fail(Decode_Error::No_Memory);
        }
    }
    if (!cff_read_charset(*cff, top)) {
        cff_free(cff);
        return base::decode_fail(Decode_Error::No_Memory);
    }
    if (!cff->is_cid) {
        auto enc = cff_dict_get(top, Cff_Op_Encoding);
        cff_read_encoding(*cff, enc.empty() ? 0 : operand_pos(enc[0]));
    }
    return cff;
}

void cff_free(CFF_Font* cff) {
    if (!cff) return;
    base::array_free(cff->charset);
    base::array_free(cff->fd_privates);
    base::array_free(cff->fd_matrices);
    base::array_free(cff->fd_select);
    delete cff;
}

} // namespace pdf
