// The control port's per-split state: found or made by split number, and given up at the end
// (questions still waiting are answered that KivoTerm closed). Covered by
// src/app/ctl/test/exec_test.cpp.
#include "src/app/port/split_state.h"

#include "ctl/server.h"
#include "regex/regex.h"
#include "src/app/port/port.h"

namespace app {

Split_Ctl& split_ctl(Ctl_Splits& all, int64_t split) {
    if (Split_Ctl* sc = split_ctl_find(all, split)) return *sc;
    all.splits.push_back(std::make_unique<Split_Ctl>());
    all.splits.back()->split = split;
    return *all.splits.back();
}

Split_Ctl* split_ctl_find(Ctl_Splits& all, int64_t split) {
    for (auto& sc : all.splits)
        if (sc->split == split) return sc.get();
    return nullptr;
}

void ctl_splits_end(Ctl_Port& port) {
    Ctl_Splits& all = port.splits;
    auto give_up = [&](std::unique_ptr<Send_Ask>& ask) {
        if (!ask || !ask->waiter) return;
        ask->waiter->answer = "KivoTerm closed before the person answered";
        ask->waiter->ok = false;
        ctl::request_finish(port.server, ask->waiter);
        ask->waiter = nullptr;
    };
    for (auto& sc : all.splits) give_up(sc->ask);
    for (auto& ask : all.waiting) give_up(ask);
    all.waiting.clear();
    all.splits.clear();
}

Auto_State::~Auto_State() { regex::destroy(done); }

Ctl_Rule::~Ctl_Rule() { regex::destroy(pattern); }

} // namespace app
