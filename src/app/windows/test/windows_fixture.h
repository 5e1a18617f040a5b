// A program context with one window of one tab of one split and no display: a window system
// that reports a framebuffer size alone, and splits laid out without starting programs.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "src/app/core/app.h"
#include "src/app/windows/manage.h"

namespace kivo_test {

// The outline takes a pixel on each side: the splits share 1000 pixels across.
inline int fb_w = 1002, fb_h = 800;
inline int handle_token;

inline app::Win_Sys fake_sys() {
    app::Win_Sys s;
    s.create = [](int, int, const char*, bool) -> void* { return &handle_token; };
    s.framebuffer_size = [](void*, int* w, int* h) { *w = fb_w, *h = fb_h; };
    return s;
}

struct One_Window {
    app::App app;
    app::Window* w = nullptr;
    // bare: the window has no tab yet (a restore gives it its tabs).
    explicit One_Window(bool bare = false) {
        fb_w = 1002, fb_h = 800;
        app.wins.sys = fake_sys();
        app.wins.start_sessions = false;
        app::Win_New a;
        a.folder = "/tmp";
        a.bare = bare;
        EXPECT_EQ(app::win_new(app, a, &w), "");
        app.wins.focused = w;
    }
    ~One_Window() { app::windows_free_all(app); }
    int focused_leaf() { return leaf_of(w->focused); }
    int leaf_of(const app::Pane* p) {
        std::vector<arrange::Layout_Node*> list = arrange::leaves(w->root);
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->pane == p) return (int)i;
        return -1;
    }
};

} // namespace kivo_test
