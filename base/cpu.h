// The processor's optional features, asked on first use. The compiler's own feature check
// links a start-up constructor into every program, which runs CPUID (slow under a hypervisor)
// at each process start, whether or not the program ever searches anything.
#pragma once

namespace base {

// True when the processor has AVX2 and the system saves its registers.
bool cpu_has_avx2();

// True when the processor has the bit-manipulation instructions BMI2 and LZCNT.
bool cpu_has_bmi2();

// The processors this process may run on, read from its affinity mask through a 1,024-byte mask
// (8,192 processors); 0 when the system does not say.
int cpus_allowed();

} // namespace base
