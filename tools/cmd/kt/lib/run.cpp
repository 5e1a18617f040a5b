// The job environment. See run.h.
#include "tools/cmd/kt/lib/run.h"

#include <cstdlib>
#include <unistd.h>

#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"

extern char** environ;

namespace kt {

namespace {

// The hosted job whose own list a command sees, or none (the process's environment).
const Host_Job* listed_job(Tool_Ctx& cx) {
    const Host_Job* job = cx.job;
    return job && job->env_set ? job : nullptr;
}

} // namespace

std::optional<std::string> run_lookup_env(Tool_Ctx& cx, std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (const Host_Job* job = listed_job(cx)) {
        for (const std::string& e : job->env) {
            size_t eq = e.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            if (std::string_view(e).substr(0, eq) == name) return e.substr(eq + 1);
        }
        return std::nullopt;
    }
    std::string key(name);
    const char* v = std::getenv(key.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::vector<std::string> process_environ() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; e++) out.emplace_back(*e);
    return out;
}

std::function<std::string(const char* name)> run_env_text(Tool_Ctx& cx) {
    return [&cx](const char* name) { return run_lookup_env(cx, name).value_or(std::string()); };
}

std::vector<std::string> run_environ(Tool_Ctx& cx) {
    if (const Host_Job* job = listed_job(cx)) return job->env;
    return process_environ();
}

std::vector<char*> environ_pointers(std::vector<std::string>& list) {
    std::vector<char*> p;
    p.reserve(list.size() + 1);
    for (std::string& s : list) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

} // namespace kt
