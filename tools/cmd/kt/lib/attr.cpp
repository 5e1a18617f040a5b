// The options and steps chmod, chown and chgrp share (tools/cmd/kt/lib/attr.h). Covered by
// tools/cmd/test/owner_test.cpp.
#include "tools/cmd/kt/lib/attr.h"

#include "tools/cmd/kt/lib/canon.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

// Folds the parsed options one at a time into an Attr_Opts, which the other functions then read
// while the command runs. Opposite options clear each other as they are taken, so the last one
// given wins. Unreadable folders and refused operands set status to 1 and the run goes on, while a
// bad reference file is told by the return value and leaves status alone.
bool attr_opt_take(Attr_Opts& o, const Opt_Found& f) {
    switch (f.id) {
    case Attr_Changes: o.changes = true, o.verbose = false; return true;
    case Attr_Verbose: o.verbose = true, o.changes = false; return true;
    case Attr_Silent: o.silent = true; return true;
    case Attr_Deref: o.dereference = true, o.no_dereference = false; return true;
    case Attr_No_Deref: o.no_dereference = true, o.dereference = false; return true;
    case Attr_Preserve: o.preserve = true; return true;
    case Attr_No_Preserve: o.preserve = false; return true;
    case Attr_Recursive: o.recursive = true; return true;
    case Attr_Reference:
        o.reference = std::string(f.value);
        // Tells an empty value from an option that was not given.
        o.has_reference = true;
        return true;
    case Attr_H: o.traversal = 'H'; return true;
    case Attr_L: o.traversal = 'L'; return true;
    case Attr_P: o.traversal = 'P'; return true;
    }
    return false;
}

bool attr_reference_stat(Tool_Ctx& cx, const Attr_Opts& o, Stat_Info* out) {
    auto st = fs_stat_at(fs_dir_fd(cx), o.reference, true);
    if (!st) {
        fail(cx, "failed to get attributes of %s: %s", quote(o.reference).data(),
             err_text(st.error()).data());
        // `out` is left untouched here.
        return false;
    }
    *out = *st;
    return true;
}

void attr_walk_failed(Tool_Ctx& cx, Attr_Opts& o, const std::string& path, int err) {
    // Silent drops the message but not the failing status.
    if (!o.silent)
        fail(cx, "cannot read directory %s: %s", quote(path).data(), err_text(sys_err(err)).data());
    o.status = 1;
}

void attr_each_file(Tool_Ctx& cx, Attr_Opts& o, std::span<const std::string_view> operands,
                    size_t first, const std::function<void(const std::string& path)>& one) {
    for (size_t i = first; i < operands.size(); i++) {
        std::string path(operands[i]);
        // The guard needs both options. A refused operand is skipped and the ones after it are
        // still handled.
        if (o.recursive && o.preserve && preserve_root_refuses(cx, path)) {
            o.status = 1;
            continue;
        }
        one(path);
    }
}

} // namespace kt
