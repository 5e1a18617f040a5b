// The split layout tree. Covered by src/arrange/test/layout_test.cpp.
#include "src/arrange/layout.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "settings/numbers.h"

namespace arrange {

namespace {

// `n` must not be null. Two panes side by side, the right one cut in a lower third, give
// "R0.500(L,D0.667(L,L))". Only the shape and ratios are written, nothing about the panes.
void text_of(const Layout_Node* n, std::string& out) {
    if (n->kind == Split::None) {
        out += 'L';
        return;
    }
    char head[32];
    std::snprintf(head, sizeof head, "%c%.3f(", n->kind == Split::Right ? 'R' : 'D',
                  (double)n->ratio);
    out += head;
    text_of(n->first, out);
    out += ',';
    text_of(n->second, out);
    out += ')';
}

// The state of one read, shared by all levels of the recursion: `pos` is the next character to
// read and `leaves` counts across the whole tree.
struct Parse {
    std::string_view text;
    size_t pos = 0;
    Make make;
    void* user;
    int64_t leaves = 0;
};

// Reads one node at `pos` and leaves `pos` just behind it. The depth limit keeps long nested text
// from exhausting the stack.
Layout_Node* parse_node(Parse& p, Layout_Node* parent, int depth) {
    if (p.pos >= p.text.size() || depth > max_leaves) return nullptr;
    char c = p.text[p.pos];
    if (c == 'L') {
        // Counted before `make` is called, so no pane is made for a leaf over the limit.
        if (++p.leaves > max_leaves) return nullptr;
        void* pane = p.make(p.user);
        if (!pane) return nullptr;
        Layout_Node* leaf = leaf_new(pane);
        if (!leaf) return nullptr;
        leaf->parent = parent;
        ++p.pos;
        return leaf;
    }
    if (c != 'R' && c != 'D') return nullptr;
    size_t open = p.text.find('(', p.pos + 1);
    if (open == std::string_view::npos) return nullptr;
    double ratio = 0.5;
    // The ratio is the text between the letter and the next "(". An unreadable one falls back to
    // 0.5, and one out of range is moved to the nearest limit, so neither fails the read.
    if (settings::parse_finite(p.text.substr(p.pos + 1, open - p.pos - 1), &ratio))
        ratio = std::fmin(std::fmax(ratio, (double)ratio_read_min), (double)ratio_read_max);
    else ratio = 0.5;
    auto* node = new (std::nothrow) Layout_Node;
    if (!node) return nullptr;
    node->kind = c == 'R' ? Split::Right : Split::Down;
    node->ratio = (float)ratio;
    node->parent = parent;
    p.pos = open + 1;
    node->first = parse_node(p, node, depth + 1);
    if (node->first && p.pos < p.text.size() && p.text[p.pos] == ',') {
        ++p.pos;
        node->second = parse_node(p, node, depth + 1);
        if (node->second && p.pos < p.text.size() && p.text[p.pos] == ')') {
            ++p.pos;
            return node;
        }
    }
    // Reached with one or both children missing, which tree_free accepts. A child that failed has
    // already freed its own nodes.
    tree_free(node);
    return nullptr;
}

void collect(Layout_Node* n, std::vector<Layout_Node*>& out) {
    if (!n) return;
    if (n->kind == Split::None) {
        out.push_back(n);
        return;
    }
    collect(n->first, out);
    collect(n->second, out);
}

} // namespace

// Null when memory runs out, so callers must check. The node only points to the pane.
Layout_Node* leaf_new(void* pane) {
    auto* n = new (std::nothrow) Layout_Node;
    if (n) n->pane = pane;
    return n;
}

// Frees the nodes below first, then the node; the panes themselves are left alone.
void tree_free(Layout_Node* node) {
    if (!node) return;
    tree_free(node->first);
    tree_free(node->second);
    delete node;
}

// Each node keeps its rectangle, which `grow` later reads for its extent; `give` is called for
// leaves only, first child before second.
void divide(Layout_Node* n, Rect r, float gap, Give give, void* user) {
    if (!n) return;
    n->rect = r;
    if (n->kind == Split::None) {
        give(user, n->pane, r);
        return;
    }
    if (n->kind == Split::Right) {
        // The gap is taken off before the ratio applies. From 0 to 101 with gap 1 and ratio 0.5, d
        // is 50: the first part is 0 to 50, the second 51 to 101. Rounding puts the dividing edge
        // on a whole number.
        float d = (float)std::round((double)(r.x1 - r.x0 - gap) * n->ratio + r.x0);
        divide(n->first, {r.x0, r.y0, d, r.y1}, gap, give, user);
        divide(n->second, {d + gap, r.y0, r.x1, r.y1}, gap, give, user);
    } else {
        float d = (float)std::round((double)(r.y1 - r.y0 - gap) * n->ratio + r.y0);
        divide(n->first, {r.x0, r.y0, r.x1, d}, gap, give, user);
        divide(n->second, {r.x0, d + gap, r.x1, r.y1}, gap, give, user);
    }
}

std::string layout_text(const Layout_Node* root) {
    std::string out;
    if (root) text_of(root, out);
    return out;
}

Layout_Node* layout_parse(std::string_view text, size_t* pos, Layout_Node* parent, Make make,
                          void* user) {
    Parse p{text, *pos, make, user};
    // `*pos` is moved on failure too, to where reading stopped. Text behind the node is left for
    // the caller.
    Layout_Node* n = parse_node(p, parent, 0);
    *pos = p.pos;
    return n;
}

// An empty tree has no leaves and gives null.
Layout_Node* find_leaf(Layout_Node* root, const void* pane) {
    for (Layout_Node* leaf : leaves(root))
        if (leaf->pane == pane) return leaf;
    return nullptr;
}

std::vector<Layout_Node*> leaves(Layout_Node* root) {
    std::vector<Layout_Node*> out;
    collect(root, out);
    return out;
}

// The leaf becomes the inner node in place, so pointers to it from above stay valid. Its old pane
// moves to the first child and the new pane goes to the second.
bool split_leaf(Layout_Node* leaf, Split kind, void* new_pane) {
    if (!leaf || leaf->kind != Split::None || kind == Split::None) return false;
    Layout_Node* a = leaf_new(leaf->pane);
    Layout_Node* b = leaf_new(new_pane);
    // Both nodes are made before the tree is touched, so a failure leaves it unchanged.
    if (!a || !b) {
        delete a;
        delete b;
        return false;
    }
    a->parent = b->parent = leaf;
    leaf->kind = kind;
    leaf->pane = nullptr;
    leaf->first = a;
    leaf->second = b;
    leaf->ratio = 0.5f;
    return true;
}

// True means that the leaf had no parent, so no tree is left; otherwise its sibling takes over the
// parent's place.
bool unlink(Layout_Node** root, Layout_Node* leaf) {
    Layout_Node* parent = leaf->parent;
    if (!parent) {
        if (*root == leaf) *root = nullptr;
        delete leaf;
        return true;
    }
    // The sibling's contents are copied into the parent node, so links from above need no change.
    // Removing A from R(A,D(B,C)) leaves D(B,C) in the old root node. Pointers to the sibling node
    // itself are dead afterwards.
    Layout_Node* sibling = parent->first == leaf ? parent->second : parent->first;
    parent->kind = sibling->kind;
    parent->pane = sibling->pane;
    parent->first = sibling->first;
    parent->second = sibling->second;
    parent->ratio = sibling->ratio;
    parent->rect = sibling->rect;
    parent->hovered = sibling->hovered;
    // The moved children still point up to the sibling, which is about to be deleted.
    if (parent->first) parent->first->parent = parent;
    if (parent->second) parent->second->parent = parent;
    delete sibling;
    delete leaf;
    return false;
}

// Moves the dividing line of the nearest ancestor cut in the wanted direction; false when there is
// none. dx and dy are added, so one of them should be 0. With extent 400, step 20 and dx 1, a
// ratio of 0.5 becomes 0.55.
bool grow(Layout_Node* leaf, int dx, int dy, float step) {
    Split want = dx != 0 ? Split::Right : Split::Down;
    Layout_Node* n = leaf ? leaf->parent : nullptr;
    while (n && n->kind != want) n = n->parent;
    if (!n) return false;
    // The extent comes from the last `divide`; the floor of 1 below avoids dividing by zero.
    float extent = want == Split::Right ? n->rect.x1 - n->rect.x0 : n->rect.y1 - n->rect.y0;
    float ratio = n->ratio + (float)(dx + dy) * step / std::fmax(extent, 1.0f);
    n->ratio = std::fmin(std::fmax(ratio, ratio_grow_min), ratio_grow_max);
    return true;
}

// Returns the number of leaves and weights each side by it. In R(L,R(L,L)) the root gets 1/3 and
// the inner node 1/2, so the three panes are equally wide apart from gaps.
int64_t equalize(Layout_Node* node) {
    if (!node) return 0;
    if (node->kind == Split::None) return 1;
    int64_t a = equalize(node->first), b = equalize(node->second);
    node->ratio = (float)((double)a / (double)(a + b));
    return a + b;
}

// Returns an index into `rects`, or -1 when nothing lies on that side.
int focus_pick(std::span<const Rect> rects, int from, int dx, int dy) {
    if (from < 0 || (size_t)from >= rects.size()) return -1;
    const Rect& f = rects[(size_t)from];
    float fx = (f.x0 + f.x1) / 2, fy = (f.y0 + f.y1) / 2;
    int best = -1;
    float best_d = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
        const Rect& c = rects[i];
        if ((int)i == from) continue;
        // A candidate must lie wholly beyond the edge; touching it is enough. dx goes before dy,
        // and with both 0 the direction is up.
        bool side = dx > 0   ? c.x0 >= f.x1
                    : dx < 0 ? c.x1 <= f.x0
                    : dy > 0 ? c.y0 >= f.y1
                             : c.y1 <= f.y0;
        if (!side) continue;
        float d = std::fabs((c.x0 + c.x1) / 2 - fx) + std::fabs((c.y0 + c.y1) / 2 - fy);
        // Distance is the horizontal plus the vertical step between centres; on a tie the earlier
        // rectangle stays.
        if (best < 0 || d < best_d) best = (int)i, best_d = d;
    }
    return best;
}

} // namespace arrange
