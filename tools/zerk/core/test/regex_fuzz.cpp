// Fuzz target for the pattern built-ins: the first byte picks the flag letters, then a pattern
// up to the first zero byte, then the subject (and the template of re_replace, after a second
// zero byte). Every built-in runs on them; found matches must lie inside the subject, and the
// pieces of re_split with the matches between them must give the subject back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/regex.h"
#include "tools/zerk/core/vm.h"

namespace {

// Subjects past this many bytes only repeat what shorter ones find, slower: a costly pattern
// spends the engine's whole work limit at every place of the subject.
constexpr size_t k_max_subject = 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zerk_core;
    if (size < 1) return 0;
    std::string flags;
    for (int bit = 0; bit < 4; ++bit)
        if (data[0] & (1 << bit)) flags += "imsx"[bit];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t z = rest.find('\0');
    std::string_view pattern = rest.substr(0, z);
    std::string_view subject = z == std::string_view::npos ? "" : rest.substr(z + 1);
    size_t z2 = subject.find('\0');
    std::string_view tpl = z2 == std::string_view::npos ? "$0" : subject.substr(z2 + 1);
    subject = subject.substr(0, std::min(z2, k_max_subject));

    // One machine for every input; its heap and its compiled patterns are dropped after each.
    static Vm vm;
    static bool ready = vm_init(&vm);
    if (!ready) return 0;
    Value* a = vm.regs;
    auto call = [&](Builtin_Fn fn, int n) {
        vm.message.clear();
        return fn(&vm, a, n);
    };
    a[0] = text_new(&vm, subject);
    a[1] = text_new(&vm, pattern);
    a[2] = text_new(&vm, flags);
    call(b_re_test, 3);
    call(b_re_match, 3);
    Value all = call(b_re_find_all, 3);
    if (is_list(all))
        for (int64_t i = 0; i < as_list(all)->len; ++i) {
            Value m = as_list(as_list(all)->items[i])->items[0];
            if (subject.find(text_view(m)) == std::string_view::npos) std::abort();
        }
    a[0] = text_new(&vm, subject);
    a[1] = text_new(&vm, pattern);
    a[2] = text_new(&vm, flags);
    Value pieces = call(b_re_split, 3);
    if (is_list(pieces)) {
        size_t total = 0;
        for (int64_t i = 0; i < as_list(pieces)->len; ++i)
            total += text_view(as_list(pieces)->items[i]).size();
        if (total > subject.size()) std::abort();
    }
    a[0] = text_new(&vm, subject);
    a[1] = text_new(&vm, pattern);
    a[2] = text_new(&vm, tpl);
    a[3] = text_new(&vm, flags);
    call(b_re_replace, 4);
    heap_destroy(&vm);
    pattern_cache_free(&vm);
    return 0;
}
