// What the evaluator, the built-ins and the command share beyond jq.h: bindings, paths, the
// value operations behind indexing and updates, operators and formats.
// Covered by tools/cmd/test/jq_test.cpp.
#pragma once

#include <functional>

#include "tools/cmd/kt/jq/jq.h"

namespace kt {
struct Tool_Ctx;
}

namespace kt::jq {

// Alias: a module's definition made visible under another name (`env` is its Def binding).
enum class Bind : uint8_t { Var, Def, Closure, Value, Label, Alias };

struct Frame {
    Env next;
    Bind kind = Bind::Var;
    std::string name;
    int64_t arity = 0;
    Jv value;
    Node* node = nullptr;
    Env env;
    int64_t label_id = 0;
};

std::string type_and(const Jv& v);
Path path_push(const Path& p, Jv component);
Path result_path(const Path& p);

bool jq_index(Tool_Ctx& cx, const Jv& v, const Jv& k, Jv* out);
bool jq_slice(Tool_Ctx& cx, const Jv& v, const Jv& from, const Jv& to, Jv* out);
bool jq_setpath(Tool_Ctx& cx, const Jv& v, const std::vector<Jv>& p, size_t at, const Jv& x,
                Jv* out);
bool jq_getpath(Tool_Ctx& cx, const Jv& v, const std::vector<Jv>& p, Jv* out);
bool jq_delpaths(Tool_Ctx& cx, const Jv& v, const Jv& paths, Jv* out);
bool jq_paths_of(Tool_Ctx& cx, Node* f, const Env& env, const Jv& input,
                 std::vector<std::vector<Jv>>& paths);
// The operator number a Binop node caches, from its name.
int jq_op_code(const std::string& op);
bool jq_binop(Tool_Ctx& cx, int op, const Jv& a, const Jv& b, Jv* out);
bool jq_add(Tool_Ctx& cx, const Jv& a, const Jv& b, Jv* out);
std::vector<Jv> jq_split(const std::string& s, const std::string& sep);
bool jq_format(Tool_Ctx& cx, const std::string& name, const Jv& v, std::string* out);

// Binds a pattern to a value (computed keys run on `base`) and calls `k` with the environment of
// each complete binding.
using Bind_Cont = bool (*)(Tool_Ctx& cx, void*, const Env&);
bool jq_bind_pattern(Tool_Ctx& cx, Node* pat, const Jv& value, const Env& env, const Jv& base,
                     void* data, Bind_Cont k);
// reduce and foreach (fold.cpp).
bool jq_eval_fold(Tool_Ctx& cx, Node* n, const Env& env, const Jv& input, const Path& path,
                  Out out);

// Built-ins written in C++ (builtins.cpp).
bool jq_native(Tool_Ctx& cx, Node* call, const Env& env, const Jv& input, const Path& path,
               Out out);
Jv jq_env_object(Tool_Ctx& cx);
// The streaming form (stream.cpp): the events of a value, in order, until `cb` answers false;
// the events of the reader's next value, with a fault as `msg` or, `with_errors`, as a last
// event (false when no value is left); tostream, fromstream and truncate_stream.
bool jq_tostream_walk(const Jv& v, std::vector<Jv>& path, const std::function<bool(const Jv&)>& cb);
bool jq_stream_next(Tool_Ctx& cx, Reader& r, bool with_errors, std::vector<Jv>& events,
                    std::string* msg);
bool jq_stream_native(Tool_Ctx& cx, Node* call, const Env& env, const Jv& input, const Path& path,
                      Out out);
// The regular-expression natives (re.cpp): _match_impl/3, _split_re/2 and _capobj/0 on
// values, sub/3 with its filter arguments.
bool jq_regex_value(Tool_Ctx& cx, const std::string& key, const Jv& input,
                    const std::vector<Jv>& args, Jv* result);
bool jq_regex_sub(Tool_Ctx& cx, Node* call, const Env& env, const Jv& input, const Path& path,
                  Out out);
// gmtime, localtime, mktime, strftime, strflocaltime and strptime (dates.cpp).
bool jq_date_value(Tool_Ctx& cx, const std::string& key, const Jv& input,
                   const std::vector<Jv>& args, Jv* r);
// get_search_list, modulemeta, get_jq_origin and get_prog_origin (modules.cpp).
bool jq_module_native(Tool_Ctx& cx, Node* call, const Jv& input, const Path& path, Out out);
// Writes error text (debug, stderr, halt_error) after the buffered output.
void jq_write_err(Tool_Ctx& cx, const std::string& text);

} // namespace kt::jq
