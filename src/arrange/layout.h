// The split layout tree of a tab: leaves hold the splits, inner nodes divide their rectangle
// side by side or one above the other at a ratio. Dividing a rectangle among the leaves, the
// one-line layout text and its reader, splitting a leaf, unlinking one, moving a divider,
// equalizing, and the pick of the nearest split in a direction. Splits are opaque here: the
// window program owns them. Entry points: leaf_new, tree_free, divide, layout_text,
// layout_parse, find_leaf, leaves, split_leaf, unlink, grow, equalize, focus_pick.
// Covered by src/arrange/test/layout_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arrange {

enum class Split : uint8_t { None = 0, Right = 1, Down = 2 };

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // A split that is not shown has an empty rectangle.
    bool empty() const { return !(x0 < x1); }
    bool operator==(const Rect&) const = default;
};

struct Layout_Node {
    Split kind = Split::None;
    void* pane = nullptr; // the leaf's split; none for inner nodes
    Layout_Node* first = nullptr;
    Layout_Node* second = nullptr;
    Layout_Node* parent = nullptr;
    float ratio = 0.5f; // the first child's share of the space left after the gap
    Rect rect;          // written by every layout pass
    bool hovered = false;
};

// Ratios read from a layout text stay inside these; a divider moved by keys stays inside the
// narrower band, so a split never shrinks to nothing.
inline constexpr float ratio_read_min = 0.05f, ratio_read_max = 0.95f;
inline constexpr float ratio_grow_min = 0.1f, ratio_grow_max = 0.9f;
// A tab holds at most this many splits: a layout text with more leaves, or nested deeper,
// does not read (no saved tab can have more).
inline constexpr int64_t max_leaves = 256;

// A leaf holding the split; null when memory runs out.
Layout_Node* leaf_new(void* pane);
// Frees the node and everything under it (the splits are the caller's).
void tree_free(Layout_Node* node);

// Stores the rectangle in the node and divides it among its leaves with `gap` pixels between
// the two parts of every inner node; each leaf's split gets its part through `give`.
using Give = void (*)(void* user, void* pane, Rect r);
void divide(Layout_Node* node, Rect r, float gap, Give give, void* user);

// "L" for a leaf, "R" or "D" with the ratio to three decimals and the two children in
// parentheses for an inner node: R0.500(L,D0.500(L,L)). Empty for no tree.
std::string layout_text(const Layout_Node* root);

// Reads a layout text from *pos (moved past what was read); each leaf's split comes from
// `make` (null from it fails the read). Null when the text does not read; the nodes of a
// failed read are freed, the splits that `make` gave are the caller's to free.
using Make = void* (*)(void* user);
Layout_Node* layout_parse(std::string_view text, size_t* pos, Layout_Node* parent, Make make,
                          void* user);

Layout_Node* find_leaf(Layout_Node* root, const void* pane);
// The leaves in order, the first child's before the second's.
std::vector<Layout_Node*> leaves(Layout_Node* root);

// The leaf becomes an inner node of the kind with two leaves: its own split first, the new
// one second, at ratio 0.5. False (nothing changed) when memory runs out.
bool split_leaf(Layout_Node* leaf, Split kind, void* new_pane);
// Takes the leaf out of the tree: its parent takes its sibling's place. Answers true when the
// leaf was the root (the tree is now empty and *root null). The leaf is freed.
bool unlink(Layout_Node** root, Layout_Node* leaf);
// Moves the divider of the nearest ancestor of the leaf that divides in the direction (dx for
// side by side, dy for one above the other) by `step` pixels of that ancestor's extent per
// unit; false when there is none.
bool grow(Layout_Node* leaf, int dx, int dy, float step);
// Ratios after the leaf counts under each side; answers the leaves under the node.
int64_t equalize(Layout_Node* node);

// Among the rectangles, the one wholly on the side (dx, dy) of rects[from] whose centre is
// nearest in |dx| + |dy| (the earlier one on a tie); -1 when none is there.
int focus_pick(std::span<const Rect> rects, int from, int dx, int dy);

} // namespace arrange
