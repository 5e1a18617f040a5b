// The value-keyword index: the CSS value keywords in byte order, numbered from 1, found by an
// open-addressed table of 2048 slots keyed by the FNV-1a hash of the lower-cased text. The
// slots are filled at compile time from the list. Entry point keyword_index.
// Covered by css/test/sheet_test.cpp.
#include <array>

#include "css/css.h"

namespace css {
namespace {

// The position in this list is the number: entry n - 1 holds keyword n, so "a98-rgb" is 1,
// "absolute" is 2 and "zoom-out" is 705. A word inserted in the middle raises the number of every
// word after it by one. Entries have to be written in lower case, because keyword_index folds its
// argument and compares the result with the entry as it stands; a capital letter here would make
// that word impossible to find.
constexpr std::string_view k_keywords[] = {
    "a98-rgb", "absolute", "accumulate", "add", "after", "alias", "all", "all-petite-caps",
    "all-scroll", "all-small-caps", "allow-discrete", "allow-end", "allow-keywords", "alpha",
    "alphabetic", "alternate", "alternate-reverse", "always", "anchor-center", "anchor-valid",
    "anchor-visible", "and", "anywhere", "arcs", "around", "at", "auto", "auto-add", "auto-flow",
    "auto-phrase", "avoid", "avoid-column", "avoid-flex", "avoid-line", "avoid-page",
    "avoid-region", "avoid-short-last-line", "backwards", "balance", "balance-all", "bar", "base",
    "base-select", "baseline", "before", "between", "bevel", "bidi-override", "bikeshed-this",
    "blink", "block", "block-end", "block-start", "bold", "bolder", "border-area", "border-box",
    "both", "both-block", "both-edges", "both-inline", "bottom", "bottom-to-top", "bounding-box",
    "break", "break-all", "break-spaces", "break-word", "butt", "button", "cap", "cap-height",
    "capitalize", "caption", "cell", "center", "central", "ch-width", "chain", "checkbox", "child",
    "circle", "clear", "clip", "clone", "close-quote", "closed", "closest-corner", "closest-side",
    "col-resize", "collapse", "color", "color-burn", "color-dodge", "column", "column-over-row",
    "column-reverse", "common-ligatures", "compact", "compress", "condensed", "consistent",
    "constrained", "contain", "content", "content-block-size", "content-box", "content-height",
    "content-inline-size", "content-width", "contents", "context-menu", "contextual", "copy",
    "corners", "cover", "create", "crisp-edges", "crispedges", "crop", "crosshair", "current",
    "currentcolor", "cursive", "dark", "darken", "dashed", "dashes", "decimal",
    "decimal-leading-zero", "decreasing", "default", "dense", "diagonal-fractions", "difference",
    "digits", "disc", "discard", "discard-after", "discard-before", "discard-inner",
    "disclosure-closed", "disclosure-open", "discretionary-ligatures", "display", "display-p3",
    "dot", "dotted", "double", "double-circle", "down", "drop", "e-resize", "each-line", "ease",
    "ease-in", "ease-in-out", "ease-out", "economy", "element", "ellipse", "ellipsis", "embed",
    "emoji", "end", "evenodd", "ew-resize", "ex", "ex-height", "exact", "exclude", "exclusion",
    "expanded", "extra-condensed", "extra-expanded", "fade", "fallback", "fangsong", "fantasy",
    "farthest-corner", "farthest-side", "fast", "fill", "fill-box", "filled", "first",
    "fit-content", "fixed", "fixed-position", "flat", "flex", "flex-end", "flex-flow",
    "flex-start", "flex-visual", "flip", "flip-block", "flip-inline", "flip-start", "flip-x",
    "flip-y", "flow", "flow-end", "flow-root", "flow-start", "focus", "footnote", "force-end",
    "force-hidden", "forwards", "fragments", "from", "from-font", "from-image", "full-size-kana",
    "full-width", "gaps", "geometricprecision", "grab", "grabbing", "grammar-error", "grid",
    "grid-columns", "grid-lanes", "grid-order", "grid-rows", "groove", "grow", "hairline",
    "half-border-box", "hanging", "hard-light", "help", "hidden", "hide", "high", "high-quality",
    "historical-forms", "historical-ligatures", "horizontal", "horizontal-tb", "hsl", "hue", "hwb",
    "ic-height", "ic-width", "icon", "ideograph-alpha", "ideograph-numeric", "ideographic",
    "ideographic-ink", "ideographic-space", "important", "in", "increasing", "inert", "infinite",
    "inherit", "initial", "inline", "inline-block", "inline-end", "inline-flex", "inline-grid",
    "inline-grid-lanes", "inline-size", "inline-start", "inline-table", "inner", "insert", "inset",
    "inside", "inter-character", "inter-word", "intersect", "intersection", "isolate",
    "isolate-override", "italic", "jis04", "jis78", "jis83", "jis90", "justify", "justify-all",
    "keep", "keep-all", "lab", "large", "larger", "last", "last-baseline", "layout", "lch",
    "leading", "left", "left-to-right", "leftwards", "legacy", "light", "light-dark", "lighten",
    "lighter", "line", "line-through", "linear", "linearrgb", "lining-nums", "links", "list-item",
    "listbox", "literal-punctuation", "local", "longer", "loose", "loud", "low", "lower-alpha",
    "lower-greek", "lower-latin", "lower-roman", "lowercase", "ltr", "luminance", "luminosity",
    "mandatory", "manipulation", "manual", "margin-box", "markers", "match-parent", "match-self",
    "match-source", "math", "math-auto", "mathematical", "max-content", "maximum", "medium",
    "menu", "menulist", "menulist-button", "merge", "message-box", "meter", "middle",
    "min-content", "minimum", "miter", "mixed", "moderate", "monospace", "most-block-size",
    "most-height", "most-inline-size", "most-width", "move", "multiply", "n-resize", "narrow",
    "ne-resize", "nearest", "nesw-resize", "never", "no-autospace", "no-clip", "no-close-quote",
    "no-common-ligatures", "no-compress", "no-contextual", "no-discretionary-ligatures", "no-drop",
    "no-ellipsis", "no-historical-ligatures", "no-limit", "no-open-quote", "no-overflow",
    "no-punctuation", "no-repeat", "no-skip", "non-rotation", "non-scaling-size",
    "non-scaling-stroke", "none", "nonzero", "normal", "not", "not-allowed", "notch", "nowrap",
    "ns-resize", "numeric-only", "nw-resize", "nwse-resize", "oblique", "oblique-only", "off",
    "oklab", "oklch", "oldstyle-nums", "on", "only", "open", "open-quote", "optimizelegibility",
    "optimizespeed", "or", "ordinal", "outer", "outset", "outside", "outside-shape", "over",
    "overflow", "overlap-join", "overlay", "overline", "padding-box", "page", "paginate", "paint",
    "painted", "pair", "pan-down", "pan-left", "pan-right", "pan-up", "pan-x", "pan-y", "parent",
    "paused", "per-line", "per-line-all", "petite-caps", "pinch-zoom", "pixelated", "plaintext",
    "plus-lighter", "pointer", "position", "pre", "pre-line", "pre-wrap", "preserve",
    "preserve-3d", "preserve-breaks", "preserve-parent-color", "preserve-spaces", "pretty",
    "print", "prod-photo-rgb", "progress", "progress-bar", "proportional-nums",
    "proportional-width", "proximity", "punctuation", "radio", "raise", "rec2020", "recto",
    "reduced", "region", "relative", "repeat", "repeat-block", "repeat-inline", "repeat-x",
    "repeat-y", "replace", "reverse", "revert", "revert-layer", "revert-rule", "ridge", "right",
    "right-to-left", "rightwards", "root", "round", "row", "row-over-column", "row-resize",
    "row-reverse", "rtl", "ruby", "ruby-base", "ruby-base-container", "ruby-text",
    "ruby-text-container", "run-in", "running", "s-resize", "safe", "sans-serif", "saturation",
    "scale-down", "scoop", "screen", "scroll", "scroll-position", "scroll-state", "se-resize",
    "searchfield", "self-block-end", "self-block-start", "self-end", "self-inline-end",
    "self-inline-start", "self-start", "self-x-end", "self-x-start", "self-y-end", "self-y-start",
    "semi-condensed", "semi-expanded", "separate", "serif", "sesame", "shape-box", "shorter",
    "show", "shrink", "sides", "sideways", "sideways-lr", "sideways-rl", "silent", "simplified",
    "size", "skip-all", "skip-line-through", "skip-overline", "skip-underline", "slashed-zero",
    "slice", "slow", "small", "small-caps", "small-caption", "smaller", "smooth", "snap",
    "snap-block", "snap-inline", "soft", "soft-light", "solid", "source-order", "space",
    "space-all", "space-around", "space-between", "space-evenly", "space-first", "spaces", "span",
    "span-all", "span-block-end", "span-block-start", "span-bottom", "span-end", "span-inline-end",
    "span-inline-start", "span-left", "span-right", "span-self-block-end", "span-self-block-start",
    "span-self-end", "span-self-inline-end", "span-self-inline-start", "span-self-start",
    "span-self-x-end", "span-self-x-start", "span-self-y-end", "span-self-y-start", "span-start",
    "span-top", "span-x-end", "span-x-start", "span-y-end", "span-y-start", "specified",
    "spell-out", "spelling-error", "spread", "square", "squircle", "srgb", "srgb-linear", "stable",
    "stacked-fractions", "standard", "start", "static", "status-bar", "step-end", "step-start",
    "sticky", "stopped", "stretch", "strict", "stroke", "stroke-box", "strong", "style", "sub",
    "subgrid", "subtract", "super", "sw-resize", "symbols", "system-ui", "table", "table-caption",
    "table-cell", "table-column", "table-column-group", "table-footer-group", "table-header-group",
    "table-row", "table-row-group", "tabs", "tabular-nums", "text", "text-bottom", "text-top",
    "textarea", "textfield", "thick", "thin", "titling-caps", "to", "top", "top-to-bottom",
    "traditional", "transparent", "triangle", "trim-all", "trim-both", "trim-end", "trim-start",
    "ui-monospace", "ui-rounded", "ui-sans-serif", "ui-serif", "ultra-condensed", "ultra-expanded",
    "under", "underline", "underscore", "unicase", "unicode", "unsafe", "unset", "up",
    "upper-alpha", "upper-latin", "upper-roman", "uppercase", "upright", "verso", "vertical",
    "vertical-lr", "vertical-rl", "vertical-text", "view-box", "visible", "visiblefill",
    "visiblepainted", "visiblestroke", "w-resize", "wait", "wavy", "weak", "weight", "wrap",
    "wrap-reverse", "x", "x-end", "x-fast", "x-high", "x-large", "x-loud", "x-low", "x-slow",
    "x-small", "x-soft", "x-start", "x-strong", "x-weak", "xx-large", "xx-small", "xxx-large",
    "xyz", "xyz-d50", "xyz-d65", "y", "y-end", "y-start", "z", "zero-if-extrinsic",
    "zero-if-scroll", "zoom-in", "zoom-out",
};
// Taken from the array itself, so the loops that fill the table and check the order follow the
// list when it grows or shrinks.
constexpr size_t k_keyword_count = sizeof k_keywords / sizeof *k_keywords;
// Stops the build when a word is added or dropped and this figure is not changed with it. Such an
// edit also moves the numbers of the later words, which matters to code that holds on to a number.
static_assert(k_keyword_count == 705);
// With 705 words in 2048 slots about a third are taken and 1343 stay zero. Both probe loops depend
// on those zeros to stop: in a full table keyword_index would circle without end on an unknown
// word. The list must therefore stay shorter than this number, and well below it to keep the
// probes short.
constexpr size_t k_slots = 2048;

// Folds ASCII capitals alone, by adding 32: 'Q' is 81 and becomes 'q', 113. Digits, hyphens and
// the bytes of multi-byte UTF-8 characters pass through unchanged, and no locale is consulted,
// which also lets it run at compile time.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Folding happens inside the hash, so "Inherit" and "inherit" start at the same slot without a
// lower-cased copy being made. The table builder and the lookup must both use this function, or a
// lookup would start its probe in the wrong place.
constexpr uint32_t fnv1a_lower(std::string_view s) {
    uint32_t h = 0x811C9DC5u;
    // The cast to uint8_t keeps a byte above 127 from being sign-extended where char is signed,
    // which would flip the upper bits of the hash. The multiplication wraps modulo 2^32, which is
    // well defined for an unsigned value.
    for (char c : s) h = (h ^ uint8_t(lower(c))) * 0x01000193u;
    return h;
}

// Builds the table by linear probing in list order. If two words both hash to slot 100, the
// earlier one in the list gets 100 and the later one 101, or the next free slot after that.
constexpr std::array<uint16_t, k_slots> make_slots() {
    // The braces zero the array, and zero is the mark of a free slot that the probe below tests
    // for.
    std::array<uint16_t, k_slots> slots{};
    for (size_t k = 0; k < k_keyword_count; ++k) {
        // The remainder brings the 32-bit hash into 0 to 2047. The step in the next line takes it
        // again, so that a probe running past slot 2047 goes on at slot 0.
        size_t s = fnv1a_lower(k_keywords[k]) % k_slots;
        while (slots[s] != 0) s = (s + 1) % k_slots;
        // Stored one higher than the array position so that the first word does not look like a
        // free slot. The largest value, 705, fits easily in 16 bits.
        slots[s] = uint16_t(k + 1);
    }
    return slots;
}

// Being constexpr, the table is finished before the program starts. No first call has to fill it,
// and no order of static initialisation can expose it half built.
constexpr std::array<uint16_t, k_slots> k_slot_table = make_slots();

// The list is in byte order and the numbers the at-rules test stand where they should.
constexpr bool sorted() {
    // Starts at 1 because each step looks back at its predecessor. The comparison is strict, so a
    // word listed twice fails as well as one out of place. A hyphen sorts before letters and
    // digits, and a word sorts before its own extensions: "auto", "auto-add", "auto-flow".
    for (size_t k = 1; k < k_keyword_count; ++k)
        if (!(k_keywords[k - 1] < k_keywords[k])) return false;
    return true;
}
static_assert(sorted());
// The Kw_ constants are defined apart from this list, so the two could drift. If a word were
// inserted before "inherit", its number would rise by one while Kw_Inherit stayed put, and the
// build would stop here. The - 1 turns a number back into an array position.
static_assert(k_keywords[Kw_Inherit - 1] == "inherit" && k_keywords[Kw_Initial - 1] == "initial" &&
              k_keywords[Kw_Revert - 1] == "revert" &&
              k_keywords[Kw_Revert_Layer - 1] == "revert-layer" &&
              k_keywords[Kw_Unset - 1] == "unset");

} // namespace

// Returns the keyword's number, or 0 when the text is not in the list, so a result can be tested
// as a truth value. Case is ignored for ASCII letters. The text must be the bare word: surrounding
// spaces are compared like other characters and make it unknown.
uint16_t keyword_index(std::string_view text) {
    // The loop has no end condition of its own. It leaves through a match or a zero slot, and has
    // to step through the slots exactly as make_slots did to meet a word that was pushed away from
    // its first slot.
    for (size_t s = fnv1a_lower(text) % k_slots;; s = (s + 1) % k_slots) {
        uint16_t k = k_slot_table[s];
        // A zero slot proves the word absent: had it been in the list, make_slots would have put
        // it here or earlier on this probe path. This holds because entries are not removed from
        // the table.
        if (k == 0) return 0;
        std::string_view w = k_keywords[k - 1];
        // The lengths are compared first, which is cheap and also keeps the loop below from
        // reading past the end of text. The continue still runs the step to the next slot.
        if (w.size() != text.size()) continue;
        bool same = true;
        // Equal hashes, or a neighbour's displaced word, can bring an unrelated entry here, so the
        // letters decide. The text is folded and w is not, as the list is already in lower case.
        for (size_t i = 0; i < w.size() && same; ++i) same = lower(text[i]) == w[i];
        if (same) return k;
    }
}

} // namespace css
