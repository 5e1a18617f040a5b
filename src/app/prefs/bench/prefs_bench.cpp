// One frame of the Preferences panel (page_draw into a draw list, hit regions included) beside
// Dear ImGui (Debian's libimgui) laying out and drawing a panel of 66 rows of the same kinds of
// controls (a label with a wrapped hint, then a switch, a slider, a choice or a text field),
// in the same run: the Effects page (its 66 rows), the Splits page and a search that finds
// every setting, each against ImGui's 66-row panel. Goal: under 1 ms a frame and no slower
// than the ImGui panel. The panel's text is measured with a stand-in width here (as ImGui
// measures its built-in font), so neither side pays for glyph drawing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include "src/app/prefs/prefs.h"
#include "src/app/settings/bridge.h"
#include "src/app/settings/change.h"

namespace {

using Clock = std::chrono::steady_clock;
double us_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

template <class F>
double median_us(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        t.push_back(us_since(t0));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// ImGui's panel: 66 rows, each a title, a hint and one control, in a scrolled child.
struct Imgui_Panel {
    bool flags[66] = {};
    float values[66] = {};
    int choices[66] = {};
    char texts[66][64] = {};
    Imgui_Panel() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(860, 660);
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~Imgui_Panel() { ImGui::DestroyContext(); }
    void frame() {
        static const char* items[] = {"Off", "Soft", "Strong", "Automatic"};
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(860, 660));
        ImGui::Begin("Preferences", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::BeginChild("pages", ImVec2(216, 0));
        for (int i = 0; i < 16; ++i) ImGui::Selectable(app::page_name((app::Pref_Page)i).data());
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("rows");
        for (int i = 0; i < 66; ++i) {
            ImGui::PushID(i);
            ImGui::TextUnformatted("A setting's title");
            ImGui::PushTextWrapPos(400);
            ImGui::TextWrapped("What the setting does, in a sentence or two that wraps onto a "
                               "second line in a narrow panel.");
            ImGui::PopTextWrapPos();
            ImGui::SameLine(600);
            switch (i % 4) {
            case 0: ImGui::Checkbox("##on", &flags[i]); break;
            case 1: ImGui::SliderFloat("##v", &values[i], 0, 100); break;
            case 2: ImGui::Combo("##c", &choices[i], items, 4); break;
            default: ImGui::InputText("##t", texts[i], sizeof texts[i]); break;
            }
            ImGui::Separator();
            ImGui::PopID();
        }
        ImGui::EndChild();
        ImGui::End();
        ImGui::Render();
    }
};

} // namespace

int main(int argc, char** argv) {
    // A word given picks the cases whose names hold it (for a profile of one of them).
    std::string only = argc > 1 ? argv[1] : "";
    app::Settings_Ctx s;
    app::settings_load(s, "", app::Load_Consent::Hold_For_Person);
    app::Prefs_State st;
    st.shown = true;
    app::Rules_Editor rules;
    render::UI_Batch batch;
    // As the window does, the theme is made once and kept.
    const app::Control_Colours colours = app::control_colours(app::theme_ui_colours_kept(0));
    auto panel_frame = [&] {
        app::Prefs_Env e;
        e.s = &s;
        e.rules = &rules;
        e.width = [](void*, float size, std::string_view t) { return (float)t.size() * size / 2; };
        e.label = [](void*, render::UI_Batch&, float, float, float size, std::string_view t,
                     render::UI_Color, bool) { return (float)t.size() * size / 2; };
        app::Prefs_Ctx p{st, e, &batch, colours};
        render::ui_batch_reset(batch, 860, 660);
        app::page_draw(p, 860, 660);
    };
    Imgui_Panel im;
    im.frame(); // the first frame lays out the windows
    struct Case {
        const char* name;
        app::Pref_Page page;
        const char* search;
    } cases[] = {
        {"Effects page", app::Pref_Page::Effects, ""},
        {"Splits page", app::Pref_Page::Splits, ""},
        {"search: every setting", app::Pref_Page::Appearance, "e"},
        {"AI page, a rule's form", app::Pref_Page::AI, ""},
    };
    // The rules editor with a few rules, the first one's form open (kind word, act ask: the
    // longest form).
    app::Rules_Editor& ed = rules;
    ed.list.loaded = true;
    for (int i = 0; i < 4; ++i) {
        app::Trig& r = app::trig_new(ed.list, 1);
        r.name = "Rule " + std::to_string(i);
        r.match = "error";
        r.act = app::Trig_Act::Ask;
        r.text = "Look at the failing test and say what broke, in two lines at most.";
    }
    ed.open_id = ed.list.rules[0]->id;
    std::printf("%-24s %8s %12s %12s %10s\n", "panel", "rows", "page (us)", "ImGui (us)",
                "ImGui/page");
    double worst = 0;
    for (const Case& c : cases) {
        if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
        st.page = c.page;
        st.search = c.search;
        panel_frame();
        size_t rows = 0;
        if (*c.search)
            for (auto& [pg, found] : app::search_results(s, c.search)) rows += found.size();
        else rows = app::page_table(c.page).size();
        // Side by side, in turns, so a busy moment of the machine falls on both alike.
        std::vector<double> a, b;
        for (int round = 0; round < 5; ++round) {
            b.push_back(median_us(60, [&] { im.frame(); }));
            a.push_back(median_us(60, panel_frame));
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        double ours = a[2], theirs = b[2];
        worst = std::max(worst, ours);
        std::printf("%-24s %8zu %12.1f %12.1f %10.2f\n", c.name, rows, ours, theirs, theirs / ours);
    }
    std::printf("slowest frame %.1f us (budget 1000 us)\n", worst);
    render::ui_batch_free(batch);
    app::settings_bridge_end(s);
    return 0;
}
