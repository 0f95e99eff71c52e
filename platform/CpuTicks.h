#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace ostra::platform {

// True when the processor's time-stamp counter runs at one constant rate in every power state
// (CPUID 0x80000007, EDX bit 8): only then can its ticks stand for time. False on processors
// without one.
bool cpuTicksInvariant();

// The time-stamp counter, read once every earlier instruction has completed (LFENCE, then
// RDTSC): a stamp taken after a thread saw another thread's work is not earlier than that
// work's stamp. Where LFENCE holds back later instructions, as on Intel processors and on AMD
// ones under Linux, which sets it so, this orders the read as RDTSCP does and costs less here
// (15.5 ns against 17.8). An unordered read (RDTSC alone) costs 9 ns, but was seen here to run
// up to two microseconds ahead of the load that saw another core's hand-off. 0 where there is
// none.
inline uint64_t readCpuTicks() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_lfence();
  return __rdtsc();
#else
  return 0;
#endif
}

}  // namespace ostra::platform
