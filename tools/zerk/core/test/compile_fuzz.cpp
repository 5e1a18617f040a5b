// Fuzz target: any bytes as a script, lexed and compiled (never run). Nothing may crash, read
// out of bounds or loop; errors are data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/zerk/core/compile.h"
#include "tools/zerk/core/ops.h"
#include "tools/zerk/core/vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zerk_core;
    static Vm* vm = [] {
        Vm* v = new Vm;
        vm_init(v);
        return v;
    }();
    // A fresh machine's compile state each time, keeping the reservations.
    Vm fresh;
    fresh.regs = vm->regs;
    fresh.frames = vm->frames;
    fresh.globals = vm->globals;
    std::string_view src(reinterpret_cast<const char*>(data), size);
    Proto* top = nullptr;
    std::vector<Compile_Error> errors = compile(&fresh, src, "fuzz.zk", &top);
    if (errors.empty()) {
        for (Proto* p : fresh.functions) (void)dump_proto(&fresh, p);
    }
    fresh.regs = fresh.globals = nullptr;
    fresh.frames = nullptr;
    vm_free(&fresh);
    return 0;
}
