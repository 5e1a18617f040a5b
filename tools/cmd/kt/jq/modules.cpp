// jq modules: the -L folders and the default search list, finding a module or data file for an
// import or include, loading and caching modules, linking their definitions into a program's
// bindings with a nesting limit, and the natives get_search_list and modulemeta.
// Covered by tools/cmd/test/jq_test.cpp.
#include <unistd.h>

#include "tools/cmd/kt/jq/eval.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/run.h"

namespace kt::jq {

namespace {

// A module importing itself, directly or through others, is loaded again and again: this
// many loads in progress end the linking.
constexpr int64_t Max_Module_Nesting = 64;

// A path that cannot be examined counts as not being of the kind, so callers need no separate
// error case.
bool is_kind(Tool_Ctx& cx, const std::string& path, File_Kind k) {
    auto st = fs_stat(cx, path, true);
    return st && st->kind == k;
}

// Returns an empty Error on success, so callers test the result directly as "failed". `out` is
// written only after the whole file was read.
Error read_text(Tool_Ctx& cx, const std::string& path, std::string* out) {
    auto f = fs_open(cx, path, Open_Read, 0);
    if (!f) return f.error();
    auto r = read_whole(cx, f->stream(), base::Allocator{});
    if (!r) return r.error();
    out->assign(*r);
    // The bytes were allocated through this allocator by read_whole and are already copied into
    // `out`, so they are released here with the same allocator and the size it reported.
    base::mem_free(base::Allocator{}, const_cast<char*>(r->data()), r->size());
    return Error{};
}

// Adds a slash only where `a` does not already end in a separator: "/" and "x" give "/x", "lib"
// and "x" give "lib/x". An empty `a` leaves `b` relative.
std::string join2(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/' || a.back() == '\\') return a + b;
    return a + "/" + b;
}

std::string expand_dir(Tool_Ctx& cx, const std::string& d) {
    // Only a bare "~" or a "~/" prefix is replaced; "~name/x" stays as written. An empty HOME
    // counts as unset and falls through to USERPROFILE.
    if (d == "~" || d.starts_with("~/")) {
        std::string home;
        if (auto h = run_lookup_env(cx, "HOME"); h && !h->empty()) home = *h;
        else if (auto u = run_lookup_env(cx, "USERPROFILE"); u) home = *u;
        return home + d.substr(1);
    }
    // "$ORIGIN" is 7 characters, so the rest keeps its slash: "$ORIGIN/../lib" becomes the origin
    // folder followed by "/../lib".
    if (d == "$ORIGIN" || d.starts_with("$ORIGIN/")) return rs(cx).origin + d.substr(7);
    return d;
}

std::vector<std::string> search_list(Tool_Ctx& cx) {
    const Run_State& s = rs(cx);
    // A single added folder replaces the whole default list. Entries are returned unexpanded;
    // find_module expands them when it searches.
    if (s.lib_dirs_set) return s.lib_dirs;
    return {"~/.jq", "$ORIGIN/../lib/jq", "$ORIGIN/../lib"};
}

std::vector<std::string> import_dirs(Tool_Ctx& cx, const Import& im) {
    // A string or array under "search" in the directive's metadata replaces both the current
    // folder and the search list. Elements that are not strings are dropped, and an empty array
    // leaves no folder, so the import is not found. Any other kind falls through to the usual
    // folders.
    if (im.has_meta) {
        Jv search = obj_get(im.meta, "search");
        if (search.kind == Kind::String) return {*search.text};
        if (search.kind == Kind::Array) {
            std::vector<std::string> dirs;
            for (const Jv& d : search.arr->items)
                if (d.kind == Kind::String) dirs.push_back(*d.text);
            return dirs;
        }
    }
    std::vector<std::string> dirs = {"."};
    for (std::string& d : search_list(cx)) dirs.push_back(std::move(d));
    return dirs;
}

// The file of a directive's path in the first folder that has it; an error text (ending in a
// line feed) otherwise. A ".." part is refused, so a path never climbs out of the folders.
bool find_module(Tool_Ctx& cx, const std::string& rel, const std::vector<std::string>& dirs,
                 bool is_data, std::string* found) {
    // Compares whole parts between slashes: "a/../b" is refused at its second part, while "a..b"
    // passes as an ordinary name.
    for (size_t at = 0;;) {
        size_t slash = rel.find('/', at);
        if (rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at) == "..") {
            *found =
                "Relative paths to modules may not traverse to parent directories (" + rel + ")\n";
            return false;
        }
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    std::string ext = is_data ? ".json" : ".jq";
    size_t slash = rel.rfind('/');
    std::string base = slash == std::string::npos ? rel : rel.substr(slash + 1);
    // A file reached through a symbolic link must still lie inside one of the folders
    // searched, so a link in a module folder cannot hand out files from elsewhere.
    std::vector<std::string> roots;
    // Each root ends in a slash so that the prefix test stops at a folder boundary: root "/lib/"
    // does not match "/library/x.jq". A folder that does not resolve gives no root.
    for (const std::string& d : dirs)
        if (auto r = fs_realpath(cx, expand_dir(cx, d)))
            roots.push_back(*r == "/" ? "/" : *r + "/");
    auto inside = [&](const std::string& real) {
        for (const std::string& r : roots)
            if (real.starts_with(r)) return true;
        return false;
    };
    for (const std::string& d : dirs) {
        std::string e = expand_dir(cx, d);
        // Two forms are tried per folder: for "x/y", first "x/y.jq", then "x/y/y.jq". Both are
        // tried before the next folder, so folder order outranks form.
        for (const std::string& c : {join2(e, rel + ext), join2(join2(e, rel), base + ext)}) {
            if (!is_kind(cx, c, File_Kind::Regular)) continue;
            auto real = fs_realpath(cx, c);
            // A candidate whose real path lies outside every root is passed over and the search
            // goes on. The real path is what callers get, so load_module caches a file once
            // however it was reached.
            if (!real || !inside(*real)) continue;
            *found = *real;
            return true;
        }
    }
    *found = "module not found: " + rel + "\n";
    return false;
}

std::string first_line(const std::string& t) { return t.substr(0, t.find('\n')); }

std::string load_module(Tool_Ctx& cx, const std::string& path, std::shared_ptr<Module>* out);

Env push_frame(const Env& env, Bind kind, const std::string& name, int64_t arity, Node* node,
               Env target = {}) {
    // The new frame points at `env` and leaves it unchanged, so other chains may go on sharing the
    // same tail.
    auto f = std::make_shared<Frame>();
    f->next = env;
    f->kind = kind;
    f->name = name;
    f->arity = arity;
    f->node = node;
    f->env = std::move(target);
    return f;
}

// Loads (or takes from the cache) one module file and binds its definitions.
std::string load_module(Tool_Ctx& cx, const std::string& path, std::shared_ptr<Module>* out) {
    Run_State& s = rs(cx);
    if (auto it = s.modules.find(path); it != s.modules.end()) {
        *out = it->second;
        return "";
    }
    auto m = std::make_shared<Module>();
    m->path = path;
    // The text is read into the module itself, so it lives as long as the module's program does.
    if (read_text(cx, path, &m->text)) return "jq: error: could not read " + path + "\n";
    std::string err = jq_parse_library(cx, m->prog, m->text);
    if (!err.empty())
        return "jq: error: " + err + " at " + path + ", line 1:\n" + first_line(m->text) + "\n";
    if (m->prog.lib_has_main)
        return "jq: error: jq: error: library should only have function definitions, not a "
               "main expression\n<unknown location>\n";
    // With 64 loads in progress the next one is refused. The cache is filled only after linking,
    // so an import cycle does not find itself there and must be stopped by this count.
    if (s.module_depth + 1 > Max_Module_Nesting)
        return "jq: error: module imports nested too deeply\n";
    s.module_depth++;
    Env env;
    // Linking starts from the global bindings, not the importer's, so a module sees its own
    // imports but nothing of the program that loads it. The failure path below must undo the depth
    // count too.
    err = jq_link(cx, m->prog.imports, s.global_env, &env);
    if (!err.empty()) {
        s.module_depth--;
        return err;
    }
    for (Node* d : m->prog.defs) {
        // Each definition goes in front of the earlier ones, so its chain holds those before it
        // and the module's imports.
        env = push_frame(env, Bind::Def, d->name, int64_t(d->params.size()), d);
        m->frames.push_back(env);
        // The key is a bare frame address. It stays valid because the module holds the frame and
        // the cache holds the module.
        s.def_modules[env.get()] = m.get();
    }
    s.modules[path] = m;
    s.module_depth--;
    *out = m;
    return "";
}

} // namespace

void jq_add_lib_dir(Tool_Ctx& cx, const std::string& dir) {
    Run_State& s = rs(cx);
    auto real = fs_realpath(cx, dir);
    // A folder that does not resolve is kept as written, which leaves a leading "~" or "$ORIGIN"
    // for expand_dir.
    s.lib_dirs.push_back(real && is_kind(cx, *real, File_Kind::Directory) ? *real : dir);
    s.lib_dirs_set = true;
}

std::string jq_link(Tool_Ctx& cx, const std::vector<Import>& imports, const Env& base, Env* out) {
    Env env = base;
    *out = nullptr;
    // Later imports are bound in front of earlier ones. `out` stays null until all have succeeded,
    // so a failure hands back no partial chain.
    for (const Import& im : imports) {
        bool data = im.kind == Import_Kind::Data;
        std::string path;
        if (!find_module(cx, im.path, import_dirs(cx, im), data, &path))
            return "jq: error: " + path + "\n";
        if (data) {
            std::string text;
            if (Error e = read_text(cx, path, &text))
                return "jq: error loading data file " + path + ": " + std::string(err_text(e)) +
                       "\n\n";
            Reader r;
            r.text = text;
            // Skips a UTF-8 byte order mark by moving the position, not cutting the text, so
            // offsets still count from the file's start.
            if (r.text.starts_with("\xEF\xBB\xBF")) r.pos = 3;
            std::vector<Jv> vals;
            for (;;) {
                Jv v;
                bool end = false;
                if (jv_parse_next(r, v, &end)) {
                    vals.push_back(std::move(v));
                    continue;
                }
                if (end) break;
                return "jq: error loading data file " + path + ": " + jv_parse_error_text(r) +
                       "\n\n";
            }
            // A data file binds an array of all its values, even for a single one: "1 2" gives
            // [1,2] and a file without values gives [].
            Jv all = jv_arr(std::move(vals));
            // The array is reachable under two names: alias "d" binds both "d" and "d::d".
            env = env_push_var(env, im.alias, all);
            env = env_push_var(env, im.alias + "::" + im.alias, all);
            continue;
        }
        std::shared_ptr<Module> m;
        if (std::string err = load_module(cx, path, &m); !err.empty()) return err;
        for (const Env& f : m->frames) {
            std::string name = im.kind == Import_Kind::Module ? im.alias + "::" + f->name : f->name;
            // The alias carries the definition's own frame as its target, so the module's bindings
            // stay reachable without entering the importer's chain. Definition "f" imported as "m"
            // is named "m::f"; an include keeps "f".
            env = push_frame(env, Bind::Alias, name, f->arity, nullptr, f);
        }
    }
    *out = env;
    return "";
}

bool jq_module_native(Tool_Ctx& cx, Node* n, const Jv& input, const Path& path, Out out) {
    Path rp = result_path(path);
    if (n->key == "get_search_list/0") {
        std::vector<Jv> dirs;
        for (const std::string& d : search_list(cx)) dirs.push_back(jv_str(d));
        return out(jv_arr(std::move(dirs)), rp);
    }
    if (n->key == "get_jq_origin/0") return out(jv_str(rs(cx).origin), rp);
    if (n->key == "get_prog_origin/0") return out(jv_str(rs(cx).prog_origin), rp);
    // modulemeta/0
    if (input.kind != Kind::String)
        return jq_raise(cx, "modulemeta input module name must be a string");
    std::string found;
    // On failure `found` holds the error text, whose closing line feed is removed before it is
    // raised as a value.
    if (!find_module(cx, *input.text, search_list(cx), false, &found)) {
        while (!found.empty() && found.back() == '\n') found.pop_back();
        return jq_raise(cx, found);
    }
    std::string text;
    if (read_text(cx, found, &text)) return jq_raise(cx, "could not read " + found);
    // The module is only parsed here, neither linked nor cached, so its own imports need not exist
    // for their description to be returned.
    Program p;
    std::string err = jq_parse_library(cx, p, text);
    if (!err.empty()) return jq_raise(cx, err);
    std::vector<Jv> deps, defs;
    for (const Import& im : p.imports) {
        // Starts from the directive's metadata, then sets the described fields over it: importing
        // "x" as m without metadata gives as "m", is_data false and relpath "x". An include has no
        // "as".
        Jv d = im.has_meta ? im.meta : jv_obj(Obj{});
        if (im.kind != Import_Kind::Include) d = obj_set(d, "as", jv_str(im.alias));
        d = obj_set(d, "is_data", jv_bool(im.kind == Import_Kind::Data));
        deps.push_back(obj_set(d, "relpath", jv_str(im.path)));
    }
    // Name and parameter count, so "f" with two parameters is listed as "f/2".
    for (Node* d : p.defs) defs.push_back(jv_str(d->name + "/" + std::to_string(d->params.size())));
    Jv meta = p.has_meta ? p.meta : jv_obj(Obj{});
    meta = obj_set(meta, "deps", jv_arr(std::move(deps)));
    meta = obj_set(meta, "defs", jv_arr(std::move(defs)));
    return out(meta, rp);
}

} // namespace kt::jq
