// The command palette of a window: every command the keys can run, every page of Preferences
// and every other value of an on/off or choice setting, filtered and ranked by the letters typed,
// drawn over the window while open and taking every key, character and press. Main thread only.
// Entry points: palette_items, palette_open, palette_key, palette_char, palette_run,
// palette_click, palette_draw, palette_offers. Covered by src/app/find/test/find_bar_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/ui/ui_draw.h"
#include "src/app/settings/desc.h"

namespace app {

struct Layer;
struct App;
struct Window;
struct Theme;

enum class Palette_Item_Kind : uint8_t { Command = 0, Page = 1, Setting = 2, Workspace = 3 };

struct Palette_Item {
    Palette_Item_Kind kind = Palette_Item_Kind::Command;
    std::string label, keys;
    int command = 0;
    Pref_Page page = Pref_Page::Appearance; // the page a Page row opens
    std::string key, value; // a setting's key and the value the row sets; a workspace's name
    int64_t score = 0;
};

// Whether a command is ever offered (not the tmux prefix, the palette, or a tab by number).
bool palette_offers(int command);
// The rows for the window's query: in building order with an empty query, else only rows
// holding the query's letters in order, best first.
std::vector<Palette_Item> palette_items(App& app, const Window& w);
// The rows of `items` that hold the query, ranked (the ranking alone, for tests).
std::vector<Palette_Item> palette_rank(std::vector<Palette_Item> items, std::string_view query);

// Opens the palette with an empty query; the saved workspaces it offers are read again.
void palette_open(App& app, Window& w);
void palette_key(App& app, Window& w, int key, int mods);
void palette_char(Window& w, uint32_t cp);
void palette_run(App& app, Window& w, int64_t index);
// A press (true) or release at the window's pointer.
void palette_click(App& app, Window& w, bool press);
void palette_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, float width,
                  float height);

// The command palette: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer palette_layer;

} // namespace app
