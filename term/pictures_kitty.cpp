// The kitty graphics protocol: control keys, chunked Base64 payloads, transmission (raw
// 24- and 32-bit pixels, zlib-compressed or not, and PNG through the picture decoder),
// placement, deletion, queries and the exact replies. Tests: term/test/pictures_test.cpp.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/base64.h"
#include "flate/inflate.h"
#include "term/ops.h"

namespace term {

namespace {

// Carries a graphics command from its control keys to its reply. The entry point parses the keys,
// gathers decoded payload in the terminal's shared chunk buffer until the last chunk is in, then
// runs the action. A transmission turns that buffer into a picture and adds it to the image list;
// placing and deleting work on that list and on the placement list, and a picture lives as long as
// references to it are held. Steps report by returning one of these strings, and a single function
// decides whether it is sent. Success is recognised by pointer, not by text, so it must be
// reported with this very constant.
const char* msg_ok = "OK";
const char* msg_keys = "EINVAL:unknown keys";
const char* msg_base64 = "EINVAL:the data is not base64, or too much of it";
const char* msg_medium = "EINVAL:only direct transmission (t=d) is supported";
const char* msg_placeholder = "EINVAL:Unicode placeholders are not supported";
const char* msg_bad_size = "EINVAL:bad size";
const char* msg_inflate = "EINVAL:the compressed data could not be read";
const char* msg_compression = "EINVAL:unknown compression";
const char* msg_raw_size = "EINVAL:the size does not match the data, or is too large";
const char* msg_png = "EBADPNG:the picture could not be read";
const char* msg_format = "EINVAL:unknown format";
const char* msg_no_image = "ENOENT:no such image";
const char* msg_action = "EINVAL:unknown action";
const char* msg_outside = "EINVAL:the part asked for is outside the image";

// Quiet level 1 drops only the success message, level 2 drops errors too. A command with neither
// id nor number gets no answer, as the reply would name nothing. For id 7 and placement 3 the body
// is "i=7,p=3;OK".
void reply_to(Terminal& t, const Kitty_Cmd& c, const char* msg) {
    if (c.quiet >= 2 || (c.quiet == 1 && msg == msg_ok)) return;
    if (!c.has_id && !c.has_number) return;
    std::string r = "\033_G";
    if (c.has_id) r += "i=" + std::to_string(c.id);
    if (c.has_number) r += std::string(c.has_id ? "," : "") + "I=" + std::to_string(c.number);
    if (c.placement) r += ",p=" + std::to_string(c.placement);
    r += ";";
    r += msg;
    r += "\033\\";
    reply(t, r);
}

// A nonzero id decides alone: when it is not found, the number is not tried. Several images may
// share a number; new ones are pushed at the end, so the backward search finds the latest.
int64_t find_image(const Terminal& t, uint32_t id, uint32_t number) {
    const auto& im = t.pictures.images;
    if (id != 0) {
        for (int64_t i = 0; i < im.len; ++i)
            if (im[i].id == id) return i;
        return -1;
    }
    if (number == 0) return -1;
    for (int64_t i = im.len - 1; i >= 0; --i)
        if (im[i].number == number) return i;
    return -1;
}

// Entries after the index move down by one, so loops that remove while they walk must run from the
// end. Only the list's own reference is dropped; a picture still referenced elsewhere lives on.
void image_remove(Terminal& t, int64_t index) {
    auto& im = t.pictures.images;
    Picture* p = im[index].picture;
    std::memmove(im.data + index, im.data + index + 1,
                 sizeof(Kitty_Image) * (size_t)(im.len - index - 1));
    im.len--;
    picture_release(p);
}

// A zlib stream (header checked, trailer not) inflated to at most `limit` bytes.
bool zlib_inflate(std::span<const uint8_t> data, int64_t limit, base::Array<uint8_t>& out) {
    // The method must be 8 (deflate), no preset dictionary may be asked for, and the two bytes
    // read as one number must divide by 31: 78 9C is 30876, which is 31 * 996.
    if (data.size() < 2 || (data[0] & 0x0F) != 8 || (data[1] & 0x20) ||
        ((data[0] << 8) | data[1]) % 31 != 0)
        return false;
    out.alloc = base::heap_allocator();
    // At most 1 MiB is reserved up front, so a large announced size does not claim that much
    // memory by itself.
    if (!base::array_reserve(out, std::min<int64_t>(limit, 1048576))) return false;
    return (bool)flate::inflate_raw_into(data.subspan(2), out, limit);
}

// RGBA8 with premultiplied colour from 24- or 32-bit pixels; null when the data do not fit.
uint8_t* raw_pixels(const uint8_t* data, int64_t len, int64_t w, int64_t h, int bpp,
                    const base::Allocator& alloc) {
    // The sides are bounded before they are multiplied. Data longer than needed are accepted and
    // the rest is ignored; shorter data are refused.
    if (w < 1 || h < 1 || w > decoded_side_max || h > decoded_side_max ||
        w * h > decoded_pixels_max || len < w * h * bpp)
        return nullptr;
    uint8_t* out = base::mem_alloc_array<uint8_t>(alloc, (size_t)(w * h * 4));
    if (!out) return nullptr;
    for (int64_t i = 0; i < w * h; ++i) {
        const uint8_t* s = data + i * bpp;
        uint32_t a = bpp == 4 ? s[3] : 255;
        uint8_t* d = out + i * 4;
        // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 =
        // 100. With alpha 255 the colour comes out unchanged, so 24-bit pixels can share this
        // line.
        for (int c = 0; c < 3; ++c) d[c] = (uint8_t)((s[c] * a + 127) / 255);
        d[3] = (uint8_t)a;
    }
    return out;
}

// On success returns null and leaves in *made a reference which the caller must release or hand
// on; otherwise returns the error to send. The payload is read from chunk_data, which must stay
// filled until this returns.
const char* transmit(Terminal& t, const Kitty_Cmd& c, Picture** made) {
    if (c.medium != 'd') return msg_medium;
    if (c.placeholder != 0) return msg_placeholder;
    base::Array<uint8_t>& data = t.pictures.chunk_data;
    std::span<const uint8_t> bytes(data.data, (size_t)data.len);
    base::Array<uint8_t> inflated;
    // Frees the inflated data on every way out. The bytes span may point into that array, so it
    // has to live until the pixels are made.
    struct Free_Inflated {
        base::Array<uint8_t>& b;
        ~Free_Inflated() { base::array_free(b); }
    } free_inflated{inflated};
    if (c.compression == 'z') {
        // Raw pixels have a size known from the keys, so 100 by 50 in 24 bits may inflate to 3 *
        // 100 * 50 = 15000 bytes and no further. A PNG has no such figure and gets the general
        // data limit.
        int64_t expected =
            c.format == 100 ? picture_data_max : (c.format == 24 ? 3 : 4) * c.width * c.height;
        // The signs are tested separately because two negative sides give a positive product.
        if (c.width < 0 || c.height < 0 || expected < 1 || expected > picture_data_max)
            return msg_bad_size;
        if (!zlib_inflate(bytes, expected, inflated)) return msg_inflate;
        bytes = std::span<const uint8_t>(inflated.data, (size_t)inflated.len);
    } else if (c.compression != 0) {
        return msg_compression;
    }
    base::Allocator alloc = t.alloc;
    uint8_t* pixels = nullptr;
    int64_t w = 0, h = 0;
    if (c.format == 24 || c.format == 32) {
        w = c.width;
        h = c.height;
        pixels =
            raw_pixels(bytes.data(), (int64_t)bytes.size(), w, h, c.format == 24 ? 3 : 4, alloc);
        if (!pixels) return msg_raw_size;
    } else if (c.format == 100) {
        if (!decode_file(t, bytes, &pixels, &w, &h)) return msg_png;
    } else {
        return msg_format;
    }
    // Room is counted at the size the picture may be stored at, with each side capped and four
    // bytes a pixel, not at the size it was sent.
    pics_make_room(t, std::min(w, stored_side_max) * std::min(h, stored_side_max) * 4);
    *made = picture_make(pixels, w, h, alloc);
    return *made ? nullptr : msg_raw_size; // memory ran out: too large for what is left
}

// Places the image at this index and returns the message to send. The part asked for is checked
// first, so a refused command changes nothing.
const char* put(Terminal& t, const Kitty_Cmd& c, int64_t index) {
    const Kitty_Image& im = t.pictures.images[index];
    Picture* p = im.picture;
    int64_t x = c.x, y = c.y;
    // Zero or less means the rest of the image: x = 30 in a picture 100 wide gives 70. A start at
    // or past the edge leaves nothing and is refused below.
    int64_t w = c.w > 0 ? c.w : p->source_width - x;
    int64_t h = c.h > 0 ? c.h : p->source_height - y;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > p->source_width || y + h > p->source_height)
        return msg_outside;
    int64_t cw = std::max<int64_t>(t.cell_px.w, 1), ch = std::max<int64_t>(t.cell_px.h, 1);
    int64_t dw, dh, cols, rows;
    // Both counts stretch the part over those cells; one count lets the other follow its shape. In
    // cells of 10 by 20, 10 columns of a 200 by 100 part are 100 pixels wide and 100 * 100 / 200 =
    // 50 high, which takes (50 + 19) / 20 = 3 rows. The offset inside the first cell is added
    // before rounding up, since it pushes the picture further into the last one.
    if (c.columns > 0 && c.rows > 0) {
        cols = c.columns, rows = c.rows;
        dw = cols * cw, dh = rows * ch;
    } else if (c.columns > 0) {
        cols = c.columns;
        dw = cols * cw;
        dh = cols * cw * h / w;
        rows = (dh + c.cell_y + ch - 1) / ch;
    } else if (c.rows > 0) {
        rows = c.rows;
        dh = rows * ch;
        dw = rows * ch * w / h;
        cols = (dw + c.cell_x + cw - 1) / cw;
    } else {
        dw = w, dh = h;
        cols = (w + c.cell_x + cw - 1) / cw;
        rows = (h + c.cell_y + ch - 1) / ch;
    }
    cols = std::clamp<int64_t>(cols, 1, decoded_side_max);
    rows = std::clamp<int64_t>(rows, 1, decoded_side_max);
    // A nonzero placement id is unique within its image, so an earlier placement with the same id
    // is replaced. The image list's reference keeps the picture alive meanwhile.
    if (c.placement != 0) {
        auto& pl = t.pictures.placements;
        for (int64_t i = pl.len - 1; i >= 0; --i)
            if (pl[i].kind == Placement_Kind::Kitty && pl[i].picture == p &&
                pl[i].placement_id == c.placement)
                placement_remove(t, i);
    }
    Placement pl;
    pl.picture = p;
    pl.kind = Placement_Kind::Kitty;
    pl.image_id = im.id;
    pl.placement_id = c.placement;
    pl.columns = cols;
    pl.rows = rows;
    pl.source_x = x, pl.source_y = y, pl.source_w = w, pl.source_h = h;
    // The offset stays inside the first cell: 25 in a cell 10 pixels wide becomes 9.
    pl.offset_x = std::clamp<int64_t>(c.cell_x, 0, cw - 1);
    pl.offset_y = std::clamp<int64_t>(c.cell_y, 0, ch - 1);
    pl.display_w = dw, pl.display_h = dh;
    pl.cell_w = cw, pl.cell_h = ch;
    pl.z = c.z;
    place_at_cursor(t, pl, c.cursor == 1 ? 0 : 1);
    return msg_ok;
}

// Works in two passes: placements that match go first, then, for an upper-case letter, images that
// no placement shows any more. With no letter given it acts as 'a'.
void delete_placements(Terminal& t, const Kitty_Cmd& c) {
    Pictures& ps = t.pictures;
    uint8_t d = c.del ? c.del : 'a';
    uint8_t kind = (uint8_t)(d | 0x20); // lower case
    bool upper = d >= 'A' && d <= 'Z';
    // An image named by id or number is looked up once, before anything goes. An upper-case letter
    // must reach it even when it has no placement at all.
    Picture* noted = nullptr;
    if (kind == 'i' && c.placement == 0) {
        int64_t i = find_image(t, c.id, 0);
        if (i >= 0) noted = ps.images[i].picture;
    } else if (kind == 'n' && c.number != 0) {
        int64_t i = find_image(t, 0, c.number);
        if (i >= 0) noted = ps.images[i].picture;
    }
    // Deleting by id, number or id range reaches both screens; the other forms look only at the
    // screen now shown.
    bool both_screens = kind == 'i' || kind == 'n' || kind == 'r';
    bool alternate = t.screen == &t.alt;
    int64_t base = alternate ? 0 : t.scrollback.next_line;
    std::vector<Picture*> removed;
    for (int64_t i = ps.placements.len - 1; i >= 0; --i) {
        const Placement& pl = ps.placements[i];
        if (!both_screens && pl.alternate != alternate) continue;
        // Main-screen rows are counted through the scrollback, so the base turns them into screen
        // rows: row 1005 with base 1000 is screen row 5, and a negative top lies above the screen.
        // Alternate-screen rows need no shift.
        int64_t top = pl.row - (pl.alternate ? 0 : base);
        int64_t bottom = top + std::max<int64_t>(pl.rows, 1) - 1;
        int64_t left = pl.column, right = left + std::max<int64_t>(pl.columns, 1) - 1;
        auto covers = [&](int64_t col, int64_t row) {
            return col >= left && col <= right && row >= top && row <= bottom;
        };
        bool kitty = pl.kind == Placement_Kind::Kitty;
        bool hit = false;
        switch (kind) {
        // One visible row is enough; a placement wholly in the scrollback stays.
        case 'a': hit = bottom >= 0 && top <= t.rows - 1; break;
        case 'c': hit = covers(t.cursor.x, t.cursor.y); break;
        case 'i':
            hit = kitty && pl.image_id == c.id &&
                  (c.placement == 0 || pl.placement_id == c.placement);
            break;
        // Keys count cells from 1 and the screen from 0, so x = 1 means column 0.
        case 'p': hit = covers(c.x - 1, c.y - 1); break;
        case 'q': hit = covers(c.x - 1, c.y - 1) && pl.z == c.z; break;
        case 'r': hit = kitty && pl.image_id >= c.x && pl.image_id <= c.y; break;
        case 'x': hit = c.x - 1 >= left && c.x - 1 <= right; break;
        case 'y': hit = c.y - 1 >= top && c.y - 1 <= bottom; break;
        case 'z': hit = pl.z == c.z; break;
        // A number matches only through the noted picture below, so one that names no image
        // removes nothing.
        case 'n': break;
        default: continue; // other letters remove nothing
        }
        if (noted && pl.picture == noted) hit = true;
        if (!hit) continue;
        removed.push_back(pl.picture);
        // This reference is taken before the placement's own is given up, so the pointer stays
        // valid for the second pass. A picture with several matching placements is listed, and
        // later released, once for each.
        picture_acquire(pl.picture); // looked at below
        placement_remove(t, i);
    }
    if (upper) {
        if (noted) {
            picture_acquire(noted);
            removed.push_back(noted);
        }
        for (Picture* p : removed) {
            bool still = false;
            // The test covers placements on both screens, so an image still shown on the other one
            // is kept.
            for (const Placement& pl : ps.placements) still |= pl.picture == p;
            if (still) continue;
            for (int64_t i = ps.images.len - 1; i >= 0; --i)
                if (ps.images[i].picture == p) image_remove(t, i);
        }
        // 'A' goes on to images without any placement, including those that never had one.
        if (d == 'A')
            for (int64_t i = ps.images.len - 1; i >= 0; --i) {
                bool still = false;
                for (const Placement& pl : ps.placements)
                    still |= pl.picture == ps.images[i].picture;
                if (!still) image_remove(t, i);
            }
    }
    for (Picture* p : removed) picture_release(p);
}

// Runs a command whose payload is complete in chunk_data; the caller frees that buffer afterwards.
void run(Terminal& t, const Kitty_Cmd& c) {
    Pictures& ps = t.pictures;
    switch (c.action) {
    case 't':
    case 'T':
    case 'q': {
        Picture* p = nullptr;
        const char* err = transmit(t, c, &p);
        if (err) {
            reply_to(t, c, err);
            return;
        }
        // A query decodes everything as a real transmission would, then drops the picture, so its
        // answer tells whether the data would have been accepted.
        if (c.action == 'q') {
            picture_release(p);
            reply_to(t, c, msg_ok);
            return;
        }
        uint32_t id = c.id;
        // The top bit marks ids given out here: counter value 5 becomes 0x80000005, apart from the
        // small ids programs tend to pick.
        if (!c.has_id) {
            ps.auto_id++;
            id = ps.auto_id | 0x80000000u;
        }
        // Looked up only after the transmission, because making room there may evict images and
        // shift the indexes, and because a failed transmission must leave the old image in place.
        // Its placements go before it does.
        int64_t old = find_image(t, id, 0);
        if (old >= 0) {
            Picture* op = ps.images[old].picture;
            for (int64_t i = ps.placements.len - 1; i >= 0; --i)
                if (ps.placements[i].picture == op) placement_remove(t, i);
            image_remove(t, old);
        }
        // On success the list takes over the reference to the picture; if the push fails, it has
        // to be released here.
        if (!base::array_push(ps.images, Kitty_Image{id, c.number, p, ++ps.serial})) {
            picture_release(p);
            reply_to(t, c, msg_raw_size);
            return;
        }
        // Answered with the keys the program gave: a picture sent with a number alone is
        // named by that number from now on, its own id staying the terminal's.
        if (c.action == 'T') reply_to(t, c, put(t, c, ps.images.len - 1));
        else reply_to(t, c, msg_ok);
        return;
    }
    case 'p': {
        int64_t i = find_image(t, c.id, c.id != 0 ? 0 : c.number);
        reply_to(t, c, i < 0 ? msg_no_image : put(t, c, i));
        return;
    }
    case 'd': delete_placements(t, c); return;
    case 'a':
    case 'c':
    case 'f': reply_to(t, c, msg_ok); return;
    default: reply_to(t, c, msg_action); return;
    }
}

} // namespace

// Each text is decoded on its own, so no bits carry over between chunks. The length moves only
// after a successful decode, so on failure the buffer still counts just its earlier bytes.
bool b64_append(base::Array<uint8_t>& buf, std::string_view text) {
    // Room for what the text can give, bounded by the data limit: a text that decodes past it
    // is refused before anything is kept.
    int64_t room = std::min<int64_t>((int64_t)base::base64_decoded_max(text.size()),
                                     picture_data_max - buf.len);
    if (room < 0 || !base::array_reserve(buf, buf.len + room)) return false;
    auto n = base::base64_decode(text, base::Base64_Mode::Loose, buf.data + buf.len, size_t(room));
    if (!n) return false;
    buf.len += (int64_t)*n;
    return true;
}

// Fields are set as they are read, so after a failure the keys before the bad one remain:
// "i=5,bad" returns false with id 5 set, and the error reply can still name it. An empty list is
// valid and keeps the defaults.
bool kitty_parse_keys(std::string_view keys, Kitty_Cmd* c) {
    if (keys.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t comma = keys.find(',', start);
        std::string_view kv = keys.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // An item is one letter, '=' and at least one character, so "a=" and a trailing comma both
        // fail.
        if (kv.size() < 3 || kv[1] != '=') return false;
        char k = kv[0];
        std::string_view v = kv.substr(2);
        if (k == 'a' || k == 'd' || k == 'o' || k == 't') {
            if (v.size() != 1) return false;
            uint8_t ch = (uint8_t)v[0];
            if (k == 'a') c->action = ch;
            else if (k == 'd') c->del = ch;
            else if (k == 'o') c->compression = ch;
            else c->medium = ch;
        } else {
            int64_t n;
            auto r = std::from_chars(v.data(), v.data() + v.size(), n);
            // The whole value must be a number, so "12px" fails. One range serves signed keys such
            // as z and ids that need all 32 unsigned bits.
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < INT32_MIN ||
                n > UINT32_MAX)
                return false;
            switch (k) {
            case 'C': c->cursor = n; break;
            case 'H': c->parent_h = n; break;
            case 'I': c->number = (uint32_t)n, c->has_number = true; break;
            case 'O': c->offset = n; break;
            case 'P': c->parent = (uint32_t)n; break;
            case 'Q': c->parent_placement = (uint32_t)n; break;
            case 'S': c->size = n; break;
            case 'U': c->placeholder = n; break;
            case 'V': c->parent_v = n; break;
            case 'X': c->cell_x = n; break;
            case 'Y': c->cell_y = n; break;
            case 'c': c->columns = n; break;
            case 'f': c->format = n; break;
            case 'h': c->h = n; break;
            case 'i': c->id = (uint32_t)n, c->has_id = true; break;
            case 'm': c->more = n; break;
            case 'p': c->placement = (uint32_t)n; break;
            case 'q': c->quiet = n; break;
            case 'r': c->rows = n; break;
            case 's': c->width = n; break;
            case 'v': c->height = n; break;
            case 'w': c->w = n; break;
            case 'x': c->x = n; break;
            case 'y': c->y = n; break;
            case 'z': c->z = (int32_t)n; break;
            default: break; // a known form of key this terminal does not use
            }
        }
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

// The text must not be empty, as its first character is removed unchecked. Without a semicolon all
// of it is keys and the payload is empty.
void kitty_apc(Terminal& t, std::string_view text) {
    Pictures& ps = t.pictures;
    text.remove_prefix(1); // the "G"
    size_t semi = text.find(';');
    std::string_view keys = text.substr(0, semi);
    std::string_view payload =
        semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    Kitty_Cmd c;
    bool parsed = kitty_parse_keys(keys, &c);
    // While a transfer is pending, the next command is taken as its continuation, whatever action
    // it names.
    if (!ps.chunk_pending) {
        if (!parsed) {
            reply_to(t, c, msg_keys);
            return;
        }
        if (c.action == 't' || c.action == 'T' || c.action == 'q') {
            ps.chunk_data.len = 0;
            if (!b64_append(ps.chunk_data, payload)) {
                base::array_free(ps.chunk_data);
                reply_to(t, c, msg_base64);
                return;
            }
            // The command is kept and run only when the last chunk is in; until then nothing is
            // decoded as a picture or answered.
            if (c.more == 1) {
                ps.chunk_cmd = c;
                ps.chunk_pending = true;
                return;
            }
        }
        run(t, c);
        base::array_free(ps.chunk_data);
        return;
    }
    // A continuation chunk: the first chunk's command, with this one's quiet level.
    Kitty_Cmd saved = ps.chunk_cmd;
    // An absent q and q=0 look the same here, so a later chunk can change the quiet level but not
    // reset it to 0.
    if (parsed && c.quiet != 0) saved.quiet = c.quiet;
    if (!b64_append(ps.chunk_data, payload)) {
        // Bad data, or a stream of chunks past the limit: the whole transfer is dropped.
        ps.chunk_pending = false;
        base::array_free(ps.chunk_data);
        reply_to(t, saved, msg_base64);
        return;
    }
    ps.chunk_cmd = saved;
    // A chunk whose keys cannot be read ends the transfer as one without m=1 does: the command
    // runs on what was gathered, this payload included.
    if (c.more == 1 && parsed) return;
    ps.chunk_pending = false;
    run(t, saved);
    base::array_free(ps.chunk_data);
}

} // namespace term
