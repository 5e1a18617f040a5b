// The bidirectional algorithm: isolate matching, the explicit levels with the directional
// status stack, removal of the embedding controls, level runs joined into isolating run
// sequences, and per sequence the weak types, paired brackets, neutrals and implicit levels;
// then the line's levels and its visual order. Covered by shape/test/bidi_test.cpp.
#include "shape/bidi.h"

#include <algorithm>
#include <cstdlib>

#include "shape/bidi_tables.h"

namespace bidi {

namespace {

// A broken precondition of the caller (an output shorter than the input): the program stops
// (`what` names it for whoever reads the stack).
void require(bool ok, [[maybe_unused]] const char* what) {
    if (ok) return;
    std::abort();
}

bool removed(Class c) {
    return c == Class::BN || c == Class::LRE || c == Class::LRO || c == Class::RLE ||
           c == Class::RLO || c == Class::PDF;
}
bool isolate_initiator(Class c) { return c == Class::LRI || c == Class::RLI || c == Class::FSI; }
// Neutrals and isolate controls, which rules N1 and N2 resolve.
bool neutral(Class c) {
    return c == Class::B || c == Class::S || c == Class::WS || c == Class::ON ||
           isolate_initiator(c) || c == Class::PDI;
}
// The strong direction a resolved class counts as for brackets and neutrals: L, or R for R,
// AL, EN and AN; ON for the rest.
Class strong_of(Class c) {
    if (c == Class::L) return Class::L;
    if (c == Class::R || c == Class::AL || c == Class::EN || c == Class::AN) return Class::R;
    return Class::ON;
}
Class direction_of(int level) { return level & 1 ? Class::R : Class::L; }

// One entry of the directional status stack.
struct Status {
    uint8_t level;
    uint8_t override; // 0 neutral, 1 left to right, 2 right to left
    bool isolate;
};

struct Opener {
    uint32_t pair;
    int32_t at; // position in the sequence
};
struct Pair {
    int32_t open, close;
};

uint32_t canonical_bracket(uint32_t cp) {
    return cp == 0x2329 ? 0x3008 : cp == 0x232A ? 0x3009 : cp;
}

const Bracket* bracket_of(uint32_t cp) {
    const Bracket* end = brackets + bracket_count;
    const Bracket* b =
        std::lower_bound(brackets, end, cp, [](const Bracket& e, uint32_t v) { return e.cp < v; });
    return b != end && b->cp == cp ? b : nullptr;
}

// A stretch of a paragraph's temporary block.
template <class T>
struct Slice {
    T* data = nullptr;
    int64_t len = 0;
    T& operator[](int64_t i) const { return data[i]; }
    T* begin() const { return data; }
    T* end() const { return data + len; }
};

// The temporary arrays of one paragraph of n characters, carved from one block (a paragraph
// costs one allocation): each sized for the most it can hold.
struct Work {
    Slice<int32_t> matching;    // per character: its matching PDI, -1 none
    Slice<int32_t> stack;       // open isolate initiators while matching
    Slice<int32_t> kept;        // the characters not removed, in order
    Slice<int32_t> run_start;   // per level run: its first position in `kept`, then the end
    Slice<int32_t> run_of;      // per kept position: its run
    Slice<int32_t> pos_of;      // per character: its position in `kept`
    Slice<int32_t> seq;         // the characters of one sequence
    Slice<Pair> pairs;          // bracket pairs of one sequence
    Slice<Class> types;         // per character: the class as the rules change it
    Slice<uint8_t> used;        // per run: in a sequence already
    Slice<uint8_t> explicit_lv; // per character, before the implicit rules
    base::Allocator alloc;
    void* block = nullptr;
    size_t bytes = 0;
    bool owned = false;
    // Most paragraphs are lines of a few dozen characters: their arrays fit here, and the
    // allocator's call and release were a fifth of a short line's time.
    alignas(8) unsigned char local[12288];
    explicit Work(base::Allocator a) : alloc(a) {}
    ~Work() {
        if (owned) base::mem_free(alloc, block, bytes);
    }
    bool make(int64_t n) {
        const size_t ints = size_t(7 * n + 1), pair_bytes = size_t(n) * sizeof(Pair);
        bytes = ints * sizeof(int32_t) + pair_bytes + size_t(3 * n);
        if (bytes <= sizeof local) {
            block = local;
        } else {
            block = base::mem_alloc(alloc, bytes, alignof(int32_t));
            owned = block != nullptr;
        }
        if (!block) return false;
        auto* p = static_cast<int32_t*>(block);
        for (Slice<int32_t>* s : {&matching, &stack, &kept, &run_of, &pos_of, &seq}) {
            s->data = p;
            p += n;
        }
        run_start.data = p;
        p += n + 1;
        pairs.data = reinterpret_cast<Pair*>(p);
        auto* b = reinterpret_cast<uint8_t*>(pairs.data + n);
        types.data = reinterpret_cast<Class*>(b);
        used.data = b + n;
        explicit_lv.data = b + 2 * n;
        return true;
    }
};

// Rule N0 over one sequence: bracket pairs take the direction of what they enclose, or of the
// context before them.
void resolve_brackets(Work& w, std::span<const Class> classes, std::span<const uint32_t> cps,
                      Class sos, int level) {
    const int32_t* seq = w.seq.data;
    const int64_t len = w.seq.len;
    Opener open[max_open_brackets];
    int depth = 0;
    w.pairs.len = 0;
    for (int64_t k = 0; k < len; ++k) {
        const int32_t i = seq[k];
        if (w.types[i] != Class::ON || cps[(size_t)i] < 0x28) continue;
        const uint32_t cp = canonical_bracket(cps[(size_t)i]);
        const Bracket* b = bracket_of(cp);
        if (!b) continue;
        if (b->type == 1) {
            if (depth == max_open_brackets) return; // too deep: no pair of this sequence
            open[depth++] = Opener{canonical_bracket(b->pair), (int32_t)k};
        } else {
            for (int d = depth - 1; d >= 0; --d) {
                if (open[d].pair != cp) continue;
                w.pairs.data[w.pairs.len++] = Pair{open[d].at, (int32_t)k}; // one a closer
                depth = d;
                break;
            }
        }
    }
    // By the opening bracket (a stable insertion sort: pairs come sorted by their closing one).
    for (int64_t j = 1; j < w.pairs.len; ++j) {
        Pair p = w.pairs[j];
        int64_t m = j;
        for (; m > 0 && w.pairs[m - 1].open > p.open; --m) w.pairs[m] = w.pairs[m - 1];
        w.pairs[m] = p;
    }
    const Class embedding = direction_of(level);
    for (const Pair& p : w.pairs) {
        bool same = false, opposite = false;
        for (int32_t k = p.open + 1; k < p.close && !same; ++k) {
            Class s = strong_of(w.types[seq[k]]);
            if (s == embedding) same = true;
            else if (s != Class::ON) opposite = true;
        }
        Class to;
        if (same) {
            to = embedding;
        } else if (opposite) {
            Class before = sos;
            for (int32_t k = p.open - 1; k >= 0; --k) {
                Class s = strong_of(w.types[seq[k]]);
                if (s != Class::ON) {
                    before = s;
                    break;
                }
            }
            to = before;
        } else {
            continue;
        }
        for (int32_t at : {p.open, p.close}) {
            w.types[seq[at]] = to;
            // Marks after the bracket (by their class before W1) follow it.
            for (int64_t k = at + 1; k < len && classes[(size_t)seq[k]] == Class::NSM; ++k)
                w.types[seq[k]] = to;
        }
    }
}

// Rules W1 to I2 over the sequence in w.seq.
void resolve_sequence(Work& w, std::span<const Class> classes, std::span<const uint32_t> cps,
                      std::span<uint8_t> levels, Class sos, Class eos) {
    const int32_t* seq = w.seq.data;
    const int64_t len = w.seq.len;
    Class* t = w.types.data;
    const int level = levels[(size_t)seq[0]];
    // W1: marks take the class before them.
    for (int64_t k = 0; k < len; ++k) {
        if (t[seq[k]] != Class::NSM) continue;
        if (k == 0) {
            t[seq[k]] = sos;
        } else {
            Class prev = t[seq[k - 1]];
            t[seq[k]] = isolate_initiator(prev) || prev == Class::PDI ? Class::ON : prev;
        }
    }
    // W2, W3: numbers after Arabic letters are Arabic numbers; Arabic letters are R.
    Class strong = sos;
    for (int64_t k = 0; k < len; ++k) {
        Class& c = t[seq[k]];
        if (c == Class::L || c == Class::R || c == Class::AL) strong = c;
        else if (c == Class::EN && strong == Class::AL) c = Class::AN;
    }
    for (int64_t k = 0; k < len; ++k)
        if (t[seq[k]] == Class::AL) t[seq[k]] = Class::R;
    // W4: one separator between two numbers of a kind joins them.
    for (int64_t k = 1; k + 1 < len; ++k) {
        Class& c = t[seq[k]];
        Class a = t[seq[k - 1]], b = t[seq[k + 1]];
        if (c == Class::ES && a == Class::EN && b == Class::EN) c = Class::EN;
        else if (c == Class::CS && a == Class::EN && b == Class::EN) c = Class::EN;
        else if (c == Class::CS && a == Class::AN && b == Class::AN) c = Class::AN;
    }
    // W5: terminators next to a European number are European numbers.
    for (int64_t k = 0; k < len;) {
        if (t[seq[k]] != Class::ET) {
            ++k;
            continue;
        }
        int64_t end = k;
        while (end < len && t[seq[end]] == Class::ET) ++end;
        if ((k > 0 && t[seq[k - 1]] == Class::EN) || (end < len && t[seq[end]] == Class::EN))
            for (int64_t m = k; m < end; ++m) t[seq[m]] = Class::EN;
        k = end;
    }
    // W6: the separators and terminators left are neutral.
    for (int64_t k = 0; k < len; ++k) {
        Class& c = t[seq[k]];
        if (c == Class::ES || c == Class::ET || c == Class::CS) c = Class::ON;
    }
    // W7: European numbers after L are L.
    strong = sos;
    for (int64_t k = 0; k < len; ++k) {
        Class& c = t[seq[k]];
        if (c == Class::L || c == Class::R) strong = c;
        else if (c == Class::EN && strong == Class::L) c = Class::L;
    }
    if (!cps.empty()) resolve_brackets(w, classes, cps, sos, level);
    // N1, N2: neutrals between two of one direction take it, the others the embedding's.
    const Class embedding = direction_of(level);
    for (int64_t k = 0; k < len;) {
        if (!neutral(t[seq[k]])) {
            ++k;
            continue;
        }
        int64_t end = k;
        while (end < len && neutral(t[seq[end]])) ++end;
        Class before = k == 0 ? sos : strong_of(t[seq[k - 1]]);
        Class after = end == len ? eos : strong_of(t[seq[end]]);
        Class to = before == after ? before : embedding;
        for (int64_t m = k; m < end; ++m) t[seq[m]] = to;
        k = end;
    }
    // I1, I2.
    for (int64_t k = 0; k < len; ++k) {
        const int32_t i = seq[k];
        const Class c = t[i];
        if (!(levels[(size_t)i] & 1)) {
            if (c == Class::R) levels[(size_t)i] += 1;
            else if (c == Class::AN || c == Class::EN) levels[(size_t)i] += 2;
        } else if (c == Class::L || c == Class::EN || c == Class::AN) {
            levels[(size_t)i] += 1;
        }
    }
}

// Rules X1 to X8: the explicit levels, and the classes overrides and isolates change.
void explicit_levels(Work& w, std::span<const Class> classes, uint8_t para,
                     std::span<uint8_t> levels) {
    const int64_t n = (int64_t)classes.size();
    Status stack[max_depth + 2];
    int depth = 0;
    stack[0] = Status{para, 0, false};
    int64_t overflow_isolates = 0, overflow_embeddings = 0, valid_isolates = 0;
    auto overridden = [&](int64_t i) {
        if (stack[depth].override == 1) w.types[i] = Class::L;
        else if (stack[depth].override == 2) w.types[i] = Class::R;
    };
    for (int64_t i = 0; i < n; ++i) {
        const Class c = classes[(size_t)i];
        const uint8_t current = stack[depth].level;
        switch (c) {
        case Class::RLE:
        case Class::LRE:
        case Class::RLO:
        case Class::LRO: {
            const bool rtl = c == Class::RLE || c == Class::RLO;
            const int next = rtl ? (current + 1) | 1 : (current + 2) & ~1;
            levels[(size_t)i] = current;
            if (next <= max_depth && overflow_isolates == 0 && overflow_embeddings == 0) {
                uint8_t over = c == Class::RLO ? 2 : c == Class::LRO ? 1 : 0;
                stack[++depth] = Status{(uint8_t)next, over, false};
            } else if (overflow_isolates == 0) {
                ++overflow_embeddings;
            }
            break;
        }
        case Class::RLI:
        case Class::LRI:
        case Class::FSI: {
            levels[(size_t)i] = current;
            bool rtl = c == Class::RLI;
            if (c == Class::FSI) {
                int64_t end = w.matching[i] >= 0 ? w.matching[i] : n;
                rtl = first_strong(classes, {w.matching.data, (size_t)n}, i + 1, end) == 1;
                w.types[i] = rtl ? Class::RLI : Class::LRI;
            }
            overridden(i);
            const int next = rtl ? (current + 1) | 1 : (current + 2) & ~1;
            if (next <= max_depth && overflow_isolates == 0 && overflow_embeddings == 0) {
                ++valid_isolates;
                stack[++depth] = Status{(uint8_t)next, 0, true};
            } else {
                ++overflow_isolates;
            }
            break;
        }
        case Class::PDI:
            if (overflow_isolates > 0) {
                --overflow_isolates;
            } else if (valid_isolates > 0) {
                overflow_embeddings = 0;
                while (!stack[depth].isolate) --depth;
                --depth;
                --valid_isolates;
            }
            levels[(size_t)i] = stack[depth].level;
            overridden(i);
            break;
        case Class::PDF:
            if (overflow_isolates > 0) {
            } else if (overflow_embeddings > 0) {
                --overflow_embeddings;
            } else if (!stack[depth].isolate && depth >= 1) {
                --depth;
            }
            levels[(size_t)i] = stack[depth].level;
            break;
        case Class::B: levels[(size_t)i] = para; break;
        case Class::BN: levels[(size_t)i] = current; break;
        default:
            levels[(size_t)i] = current;
            overridden(i);
            break;
        }
    }
}

} // namespace

Class class_of(uint32_t cp) {
    if (cp > 0x10FFFF) return Class::L;
    return (Class)class_blocks[class_stage1[cp >> 7]][cp & 127];
}

bool reorders(uint32_t cp) {
    if (cp < 0x590) return false;
    switch (class_of(cp)) {
    case Class::R:
    case Class::AL:
    case Class::AN:
    case Class::LRE:
    case Class::LRO:
    case Class::RLE:
    case Class::RLO:
    case Class::PDF:
    case Class::LRI:
    case Class::RLI:
    case Class::FSI:
    case Class::PDI: return true;
    default: return false;
    }
}

uint32_t mirror_of(uint32_t cp) {
    const Mirror* end = mirrors + mirror_count;
    const Mirror* m = std::lower_bound(mirrors, end, (int32_t)std::min<uint32_t>(cp, 0x7FFFFFFF),
                                       [](const Mirror& e, int32_t v) { return e.cp < v; });
    return m != end && (uint32_t)m->cp == cp ? (uint32_t)m->mirror : cp;
}

int first_strong(std::span<const Class> classes, std::span<const int32_t> matching_pdi,
                 int64_t from, int64_t to) {
    to = std::min<int64_t>(to, (int64_t)classes.size());
    for (int64_t i = std::max<int64_t>(from, 0); i < to; ++i) {
        const Class c = classes[(size_t)i];
        if (c == Class::L) return 0;
        if (c == Class::R || c == Class::AL) return 1;
        if (c == Class::B) return -1;
        if (isolate_initiator(c)) {
            int32_t match = (size_t)i < matching_pdi.size() ? matching_pdi[(size_t)i] : -1;
            if (match < 0) return -1;
            i = match;
        }
    }
    return -1;
}

uint8_t resolve_paragraph(std::span<const Class> classes, std::span<const uint32_t> code_points,
                          Direction direction, uint8_t default_level, std::span<uint8_t> levels,
                          base::Allocator a) {
    const int64_t n = (int64_t)classes.size();
    require(levels.size() >= classes.size(), "levels shorter than the classes");
    require(code_points.empty() || code_points.size() >= classes.size(),
            "code points shorter than the classes");
    Work w(a);
    const bool ok = w.make(n);
    // A paragraph without embeddings, overrides, isolates, boundary neutrals or separators
    // (nearly every line of text) is one level run at the paragraph's level: the explicit
    // rules, the removals and the run sequences are skipped.
    bool plain = true;
    for (int64_t i = 0; i < n && plain; ++i) {
        const Class c = classes[(size_t)i];
        plain = !removed(c) && !isolate_initiator(c) && c != Class::PDI && c != Class::B;
    }
    if (ok && plain) {
        uint8_t para = direction == Direction::RTL ? 1 : 0;
        if (direction == Direction::Auto) {
            int strong = first_strong(classes, {}, 0, n);
            para = strong < 0 ? default_level : (uint8_t)strong;
        }
        if (n == 0) return para;
        std::copy(classes.begin(), classes.end(), w.types.data);
        std::fill(levels.begin(), levels.begin() + n, para);
        for (int64_t i = 0; i < n; ++i) w.seq.data[i] = (int32_t)i;
        w.seq.len = n;
        const Class edge = direction_of(para);
        resolve_sequence(w, classes, code_points, levels, edge, edge);
        return para;
    }
    // BD9: each isolate initiator's matching PDI.
    for (int64_t i = 0; ok && i < n; ++i) {
        w.matching[i] = -1;
        const Class c = classes[(size_t)i];
        if (isolate_initiator(c)) {
            w.stack.data[w.stack.len++] = (int32_t)i;
        } else if (c == Class::PDI && w.stack.len > 0) {
            w.matching[w.stack[--w.stack.len]] = (int32_t)i;
        } else if (c == Class::B) {
            w.stack.len = 0;
        }
    }
    uint8_t para = direction == Direction::LTR ? 0 : direction == Direction::RTL ? 1 : 0;
    if (direction == Direction::Auto) {
        int strong = ok ? first_strong(classes, {w.matching.data, (size_t)n}, 0, n) : -1;
        para = strong < 0 ? default_level : (uint8_t)strong;
    }
    if (n == 0) return para;
    if (!ok) {
        std::fill(levels.begin(), levels.begin() + n, para);
        return para;
    }
    std::copy(classes.begin(), classes.end(), w.types.data);
    explicit_levels(w, classes, para, levels);

    // X9: the controls and boundary neutrals are left out from here on.
    for (int64_t i = 0; i < n; ++i)
        if (!removed(classes[(size_t)i])) w.kept.data[w.kept.len++] = (int32_t)i;
    if (w.kept.len == 0) {
        std::fill(levels.begin(), levels.begin() + n, removed_level);
        return para;
    }
    // The sequences' ends compare explicit levels, which resolving a sequence changes.
    std::copy(levels.begin(), levels.begin() + n, w.explicit_lv.data);
    const uint8_t* xl = w.explicit_lv.data;
    // BD7: level runs over the kept characters.
    const int32_t* kept = w.kept.data;
    const int64_t kn = w.kept.len;
    for (int64_t k = 0; k < kn; ++k) {
        if (k == 0 || levels[(size_t)kept[k]] != levels[(size_t)kept[k - 1]])
            w.run_start.data[w.run_start.len++] = (int32_t)k;
        w.run_of[k] = (int32_t)(w.run_start.len - 1);
    }
    const int64_t runs = w.run_start.len;
    w.run_start.data[runs] = (int32_t)kn; // the end of the last run
    std::fill(w.used.data, w.used.data + runs, uint8_t(0));
    // Kept position of each character, for following an initiator to its PDI.
    Slice<int32_t>& pos_of = w.pos_of;
    for (int64_t k = 0; k < kn; ++k) pos_of[kept[k]] = (int32_t)k;

    // BD13 and X10: isolating run sequences, each resolved on its own.
    for (int64_t r = 0; r < runs; ++r) {
        if (w.used[r]) continue;
        w.seq.len = 0;
        for (int64_t run = r; run >= 0;) {
            w.used[run] = 1;
            for (int32_t k = w.run_start[run]; k < w.run_start[run + 1]; ++k)
                w.seq.data[w.seq.len++] = kept[k];
            const int32_t last = kept[w.run_start[run + 1] - 1];
            run = -1;
            if (isolate_initiator(classes[(size_t)last]) && w.matching[last] >= 0 &&
                !removed(classes[(size_t)w.matching[last]]))
                run = w.run_of[pos_of[w.matching[last]]];
        }
        const int32_t first = w.seq[0], last = w.seq[w.seq.len - 1];
        const int level = xl[first];
        const int64_t before = pos_of[first] - 1, after = pos_of[last] + 1;
        int sos_level = before >= 0 ? xl[kept[before]] : para;
        int eos_level =
            after < kn && !isolate_initiator(classes[(size_t)last]) ? xl[kept[after]] : para;
        resolve_sequence(w, classes, code_points, levels, direction_of(std::max(level, sos_level)),
                         direction_of(std::max(level, eos_level)));
    }
    for (int64_t i = 0; i < n; ++i)
        if (removed(classes[(size_t)i])) levels[(size_t)i] = removed_level;
    return para;
}

void line_levels(std::span<const Class> classes, std::span<const uint8_t> levels,
                 uint8_t para_level, std::span<uint8_t> out) {
    require(levels.size() >= classes.size() && out.size() >= classes.size(),
            "levels or output shorter than the classes");
    const size_t n = classes.size();
    std::copy(levels.begin(), levels.begin() + (ptrdiff_t)n, out.begin());
    bool trailing = true;
    for (size_t i = n; i-- > 0;) {
        const Class c = classes[i];
        if (removed(c)) continue;
        if (c == Class::WS || isolate_initiator(c) || c == Class::PDI) {
            if (trailing) out[i] = para_level;
        } else if (c == Class::B || c == Class::S) {
            out[i] = para_level;
            trailing = true;
        } else {
            trailing = false;
        }
    }
}

bool visual_order(std::span<const uint8_t> levels, std::span<int32_t> order, base::Allocator a) {
    require(order.size() >= levels.size(), "order shorter than the levels");
    const int64_t n = (int64_t)levels.size();
    for (int64_t i = 0; i < n; ++i) order[(size_t)i] = (int32_t)i;
    if (n == 0) return true;
    uint8_t highest = 0, lowest = 255;
    for (uint8_t l : levels) highest = std::max(highest, l), lowest = std::min(lowest, l);
    const int lowest_odd = lowest | 1;
    if (highest < lowest_odd) return true;
    base::Array<uint8_t> copy;
    copy.alloc = a;
    if (!base::array_append(copy, levels.data(), n)) return false;
    for (int level = highest; level >= lowest_odd; --level) {
        for (int64_t i = 0; i < n;) {
            if (copy[i] < level) {
                ++i;
                continue;
            }
            int64_t end = i;
            while (end < n && copy[end] >= level) ++end;
            std::reverse(order.begin() + i, order.begin() + end);
            std::reverse(copy.data + i, copy.data + end);
            i = end;
        }
    }
    base::array_free(copy);
    return true;
}

} // namespace bidi
