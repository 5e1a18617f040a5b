// The general paths of the interpreter's operations, which the loop (interp.cpp) calls when
// its inline fast paths don't apply. Defined in interp_paths.cpp; covered by
// tools/zerk/core/test/interp_test.cpp.
#pragma once

#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// The overflow error of whole-number arithmetic.
void overflow(Vm* vm);
// -v, or nil with an error pending.
Value neg_value(Vm* vm, Value v);
// Whether a value can be a map's key; false with an error pending.
bool key_ok(Vm* vm, Value key);
// obj[place], or nil with an error pending.
Value index_value(Vm* vm, Value obj, Value place);
// obj[place] = v; an error pending when it can't be.
void set_index(Vm* vm, Value obj, Value place, Value v);
// One step of FORLIST: false when the collection is done; error pending on a wrong kind.
bool for_step(Vm* vm, Value* r);

} // namespace zerk_core
