// Stop words and the language guess. Covered by kivofind/content/test/lang_test.cpp.
#include "kivofind/content/lang.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "kivofind/content/text.h"

namespace content {

namespace {

// One list per Lang value, words separated by spaces; None has none.
const char* const stop_lists[lang_count] = {
    "",
    "the of and to in is that it for was on are with as be at this have from or by not but had "
    "they you which were their one all we can her has there been if more when will would who so "
    "no what up out about into than them only other new some could time these two may then do "
    "first any my now such like our over man me even most made after also did many before must "
    "through back years where much your way well down should because each just those people how "
    "too little state good very make world still own see men work long get here between both "
    "life being under never day same another know while last might us great old year off come "
    "since against go came right used take three",
    "och i att det som en på är av för med den till inte har de ett om var men jag han vi sig så "
    "kan ska från eller när vid också efter över under hon dem då där vara blir mycket sin sitt "
    "alla bara här nu utan mot sedan denna detta andra hade skulle kommer min mitt",
    "der die und in den von zu das mit sich des auf für ist im dem nicht ein eine als auch es an "
    "werden aus er hat dass sie nach wird bei einer um am sind noch wie einem über einen so zum "
    "war haben nur oder aber vor zur bis mehr durch man sein wurde sei hier kann wenn ich wir ihr",
    "le de un être et à il avoir ne je son que se qui ce dans en du elle au pour pas que vous par "
    "sur faire plus dire me on mon lui nous comme mais pouvoir avec tout y aller voir en bien où "
    "sans tu ou leur homme si deux mari moi vouloir te femme venir quand grand celui si notre "
    "devoir là jour prendre même votre tout rien petit encore aussi quelque dont mes les des est "
    "une la sont cette ces",
    "de la que el en y a los se del las un por con no una su para es al lo como más pero sus le "
    "ya o este sí porque esta entre cuando muy sin sobre también me hasta hay donde quien desde "
    "todo nos durante todos uno les ni contra otros ese eso ante ellos e esto mí antes algunos "
    "qué unos yo otro otras otra él tanto esa estos mucho quienes nada muchos cual poco ella "
    "estar estas algunas algo nosotros",
    "di e il la che è per un in a non una sono mi ho ma lo ha le si con come io lei questo del al "
    "più se ci da quando tutto hai anche della dei gli o ti suo sua nel nella delle perché cosa "
    "fare essere molto bene dove tu noi loro questa sul alla",
    "de a o que e do da em um para é com não uma os no se na por mais as dos como mas foi ao ele "
    "das tem à seu sua ou ser quando muito há nos já está eu também só pelo pela até isso ela "
    "entre era depois sem mesmo aos ter seus quem nas me esse eles estão você tinha foram essa "
    "num nem suas meu às minha têm numa pelos elas havia seja qual será nós tenho lhe deles essas "
    "esses pelas este fosse dele",
    "de van een het en in is dat op te zijn met voor niet aan er ook als bij maar om dan zou of "
    "wat ze nog door over naar uit worden dit deze heeft hebben wordt had zich kan haar hij zij "
    "wij je ik ons hun al meer geen veel was waren werd tot onder tegen na dus omdat nu",
    "og i jeg det at en et den til er som på de med han av ikke ikke der så var meg seg men ett "
    "har om vi min mitt ha hadde hun nå over da ved fra du ut sin dem oss opp man kan hans hvor "
    "eller hva skal selv sjøl her alle vil bli ble blitt kunne inn når være kom noen noe bare får "
    "vært også",
    "og i jeg det at en den til er som på de med han af ikke der var mig sig men et har om vi min "
    "havde ham hun nu over da fra du ud sin dem os op man hans hvor eller hvad skal selv her alle "
    "vil blev kunne ind når være kom noget ville være også",
    "ja on se että ei oli hän mutta kun niin ovat jos tai myös vain joka kuin sen jotka olla ole "
    "sitä mitä tämä sekä nyt vielä kaikki hänen minä sinä me te he sitten mukaan jo koska vuoden "
    "vuonna kanssa ollut voi pitää ensimmäinen",
    "и в не на я что он с как а то все она так его но да ты к у же вы за бы по только ее мне было "
    "вот от меня еще нет о из ему теперь когда даже ну вдруг ли если уже или ни быть был него до "
    "вас нибудь опять уж вам сказал ведь там потом себя ничего ей может они тут где есть надо ней "
    "для мы тебя их чем была сам чтоб без будто человек чего раз тоже себе под жизнь будет ж "
    "тогда кто этот говорил того потому этого какой совсем ним здесь этом один почти мой тем "
    "чтобы нее кажется сейчас были куда зачем всех никогда можно при наконец два об другой хоть "
    "после над больше тот через эти нас про всего них какая много разве три эту моя впрочем "
    "хорошо свою этой перед иногда лучше чуть том нельзя такой им более всегда конечно всю между",
};

// Every distinct stop word with the set of languages that list it, in an open-addressing table
// keyed by the word's bytes zero-padded to 16 (no stop word is longer): the language guess
// looks up every word of a text's start, as two numbers hashed and compared without a call.
inline constexpr size_t stop_key_bytes = 16;
struct Stop_Map {
    static constexpr size_t slots = 4096; // about a fifth full
    uint64_t key[slots][2] = {};          // {0, 0}: an empty slot (no word is empty)
    uint16_t langs[slots] = {};
    size_t count = 0;

    static size_t slot_of(uint64_t a, uint64_t b) {
        return size_t((a * 0x9e3779b97f4a7c15ull ^ b * 0xc2b2ae3d27d4eb4full) >> 52);
    }
    size_t find(uint64_t a, uint64_t b) const {
        size_t at = slot_of(a, b);
        while ((key[at][0] | key[at][1]) && (key[at][0] != a || key[at][1] != b))
            at = (at + 1) & (slots - 1);
        return at;
    }
};
static_assert(Stop_Map::slots == size_t(1) << 12, "slot_of keeps 12 bits");

// The key of the n <= 16 bytes at p, of which 16 may be read.
inline void stop_key(const char* p, size_t n, uint64_t* a, uint64_t* b) {
    std::memcpy(a, p, 8);
    std::memcpy(b, p + 8, 8);
    *a &= n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
    *b &= n >= 16 ? ~uint64_t(0) : n <= 8 ? 0 : (uint64_t(1) << (8 * (n - 8))) - 1;
}

const Stop_Map& stop_map() {
    static const Stop_Map* map = [] {
        auto* m = new Stop_Map;
        for (int l = 1; l < lang_count; ++l) {
            std::string_view s = stop_lists[l];
            size_t i = 0;
            while (i < s.size()) {
                size_t j = s.find(' ', i);
                if (j == std::string_view::npos) j = s.size();
                if (j > i) {
                    const std::string_view w = s.substr(i, j - i);
                    if (w.size() > stop_key_bytes) abort(); // the lists above are wrong
                    char padded[stop_key_bytes] = {};
                    std::memcpy(padded, w.data(), w.size());
                    uint64_t a, b;
                    stop_key(padded, w.size(), &a, &b);
                    const size_t at = m->find(a, b);
                    if (!(m->key[at][0] | m->key[at][1])) {
                        m->key[at][0] = a;
                        m->key[at][1] = b;
                        ++m->count;
                    }
                    m->langs[at] |= uint16_t(1u << l);
                }
                i = j + 1;
            }
        }
        return m;
    }();
    return *map;
}

// stop_langs of the n bytes at p, of which 16 may be read.
inline uint16_t stop_langs_at(const Stop_Map& m, const char* p, size_t n) {
    if (n == 0 || n > stop_key_bytes) return 0;
    uint64_t a, b;
    stop_key(p, n, &a, &b);
    return m.langs[m.find(a, b)];
}

inline bool ascii_letter(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

#if defined(__SSE2__)
// Of the 16 bytes at p: bit k set when byte k is an ASCII letter, and when it is from 0x80 on.
struct Letters16 {
    uint32_t letter, high;
};
inline Letters16 letters16(const char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i l = _mm_or_si128(x, _mm_set1_epi8(0x20));
    // a <= l <= z as one signed comparison of l - a + 0x80.
    const __m128i in = _mm_cmplt_epi8(_mm_add_epi8(l, _mm_set1_epi8(char(0x80 - 'a'))),
                                      _mm_set1_epi8(char(0x80 + 26)));
    return {uint32_t(_mm_movemask_epi8(in)), uint32_t(_mm_movemask_epi8(x))};
}
#endif

// The first byte from i on that is an ASCII letter or from 0x80 on, or the end.
inline size_t next_letter_or_high(std::string_view s, size_t i) {
#if defined(__SSE2__)
    for (; i + 16 <= s.size(); i += 16) {
        const Letters16 m = letters16(s.data() + i);
        if (const uint32_t any = m.letter | m.high) return i + size_t(__builtin_ctz(any));
    }
#endif
    while (i < s.size() && uint8_t(s[i]) < 0x80 && !ascii_letter(uint8_t(s[i]))) ++i;
    return i;
}

// The end of the run of ASCII letters from i on.
inline size_t letters_end(std::string_view s, size_t i) {
#if defined(__SSE2__)
    for (; i + 16 <= s.size(); i += 16)
        if (const uint32_t m = ~letters16(s.data() + i).letter & 0xFFFF)
            return i + size_t(__builtin_ctz(m));
#endif
    while (i < s.size() && ascii_letter(uint8_t(s[i]))) ++i;
    return i;
}

} // namespace

uint16_t stop_langs(std::string_view word) {
    if (word.size() > stop_key_bytes) return 0;
    char padded[stop_key_bytes] = {};
    std::memcpy(padded, word.data(), word.size());
    return stop_langs_at(stop_map(), padded, word.size());
}

size_t stop_word_count() { return stop_map().count; }

Lang guess_lang(std::string_view text) {
    if (text.size() > guess_bytes) text = text.substr(0, guess_bytes);
    const Stop_Map& stops = stop_map();
    int64_t hits[lang_count] = {};
    int64_t words = 0;
    char buf[64 + 16] = {}; // room for lowering 16 bytes at once past the word's 60
    size_t n = 0;
    bool too_long = false;
#if defined(__SSE2__)
    // Counted in sixteen 16-bit lanes, one per language, a word's set added to all of them at
    // once: a loop over the languages for every word was half of the guess. A lane cannot
    // overflow, as the text looked at has fewer than 2^15 words.
    static_assert(lang_count <= 16 && guess_bytes / 2 < 32768);
    const __m128i bits_lo = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i bits_hi = _mm_slli_epi16(bits_lo, 8);
    __m128i acc_lo = _mm_setzero_si128(), acc_hi = _mm_setzero_si128();
    auto add_set = [&](uint16_t set) {
        const __m128i v = _mm_set1_epi16(short(set));
        acc_lo = _mm_sub_epi16(acc_lo, _mm_cmpeq_epi16(_mm_and_si128(v, bits_lo), bits_lo));
        acc_hi = _mm_sub_epi16(acc_hi, _mm_cmpeq_epi16(_mm_and_si128(v, bits_hi), bits_hi));
    };
#else
    auto add_set = [&](uint16_t set) {
        for (int l = 0; l < lang_count; ++l) hits[l] += set >> l & 1;
    };
#endif
    // A word of 60 bytes or more is dropped, whether it filled the buffer or grew past it.
    auto tally = [&] {
        if (n > 0 && n < 60 && !too_long) {
            ++words;
            add_set(stop_langs_at(stops, buf, n));
        }
        n = 0;
        too_long = false;
    };
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = uint8_t(text[i]);
        if (b < 0x80) { // ASCII: letters lowered in place, anything else ends the word
            if (!ascii_letter(b)) {
                tally(); // a run of such bytes ends the word once
                i = next_letter_or_high(text, i + 1);
                continue;
            }
#if defined(__SSE2__)
            // Most words are short ASCII words on their own: one look at 16 bytes gives the
            // word, its key (lowered where it lies, not copied first) and the next word's start.
            if (n == 0 && i + 16 <= text.size()) {
                const char* p = text.data() + i;
                const Letters16 m = letters16(p);
                const uint32_t stop = ~m.letter & 0xFFFF;
                const size_t len = stop ? size_t(__builtin_ctz(stop)) : 16;
                if (len < 16 && uint8_t(p[len]) < 0x80) {
                    ++words;
                    const __m128i low = _mm_or_si128(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x20));
                    alignas(16) char key[16];
                    _mm_store_si128(reinterpret_cast<__m128i*>(key), low);
                    add_set(stop_langs_at(stops, key, len));
                    // The byte at len is neither a letter nor from 0x80 on.
                    const uint32_t rest = (m.letter | m.high) & (~0u << (len + 1));
                    i = rest ? i + size_t(__builtin_ctz(rest)) : next_letter_or_high(text, i + 16);
                    continue;
                }
            }
#endif
            // The whole run of ASCII letters at once: as much as fits, the rest marks the word.
            const size_t j = letters_end(text, i + 1);
            if (!too_long) {
                const size_t take = std::min(j - i, n < 60 ? 60 - n : 0);
                size_t k = 0;
#if defined(__SSE2__)
                for (; k + 16 <= take || (k < take && i + k + 16 <= text.size()); k += 16) {
                    const __m128i x =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + k));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + n + k),
                                     _mm_or_si128(x, _mm_set1_epi8(0x20)));
                }
                k = std::min(k, take);
#endif
                for (; k < take; ++k) buf[n + k] = char(text[i + k] | 0x20);
                n += take;
                too_long = j - i > take;
            }
            i = j;
            continue;
        }
        Decoded d = decode_utf8(text, i);
        i += d.len;
        const Class c = d.ok ? class_of(d.cp) : Class::Other;
        if (c != Class::Letter && c != Class::Mark) {
            tally();
            continue;
        }
        if (too_long) continue;
        if (n >= 60) {
            too_long = true;
            continue;
        }
        const uint32_t low = d.cp == 0x130 ? uint32_t('i') : case_fold(d.cp);
        if (low < 0x80) {
            buf[n++] = char(low);
        } else {
            char enc[4];
            const size_t k = base::utf8_encode(low, enc);
            for (size_t j = 0; j < k; ++j) buf[n++] = enc[j];
        }
    }
    tally();
#if defined(__SSE2__)
    alignas(16) uint16_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc_lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 8), acc_hi);
    for (int l = 0; l < lang_count; ++l) hits[l] = lanes[l];
#endif

    // The best and the runner-up in Lang order, the earlier winning ties.
    int best = 1, runner = -1;
    for (int l = 2; l < lang_count; ++l) {
        if (hits[l] > hits[best]) {
            runner = best;
            best = l;
        } else if (runner < 0 || hits[l] > hits[runner]) {
            runner = l;
        }
    }
    const int64_t b = hits[best], r = runner >= 0 ? hits[runner] : 0;
    const bool few = words < 100;
    if (b < (few ? 3 : 8)) return Lang::None;
    if (2 * b < 3 * r) return Lang::None;
    if (100 * b < (few ? 10 : 4) * words) return Lang::None;
    return Lang(best);
}

} // namespace content
