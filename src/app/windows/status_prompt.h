// The yes-or-no questions that take a split's status line: the bar, the question and the
// "Allow", "Always" and "Deny" buttons, whose rectangles the press handlers share; the
// clipboard question drawn here, the agent's by the agents with the same drawing.
// Main thread. Files: status_prompt.cpp. Covered by src/app/windows/test/status_line_test.cpp.
#pragma once

#include <string_view>

#include "render/ui/ui_draw.h"

namespace app {

struct App;
struct Window;
struct Pane;
struct Theme;

// The three buttons at the right end of the split's status line: "Allow", "Always", "Deny".
struct Prompt_Buttons {
    float box[3][4]; // x0, y0, x1, y1
};
Prompt_Buttons prompt_buttons(App& app, const Pane& p, float scale);
// Which button (1 to 3) holds the point; 0 none.
int prompt_button_at(const Prompt_Buttons& b, float x, float y);

// Draws a question over the split's status line with its buttons; `lit` (1 to 3, 0 none) is
// drawn in the accent colour.
void status_prompt_draw(App& app, Window& w, render::UI_Batch& b, const Pane& p, const Theme& t,
                        std::string_view question, int lit);
// The clipboard question, while a program's request to set the clipboard waits.
void clipboard_prompt_draw(App& app, Window& w, render::UI_Batch& b, const Pane& p, const Theme& t);

} // namespace app
