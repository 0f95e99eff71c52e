/*
 * Asks CPUID whether the tick rate is constant, and answers false whenever the processor cannot
 * say.
 */
#include "platform/CpuTicks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ostra::platform {

bool cpuTicksInvariant() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  // Leaf 0x80000000 puts the highest extended leaf in eax; with 0x80000004 there, for example, the
  // leaf read below does not exist.
  if (__get_cpuid(0x80000000U, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007U) {
    return false;
  }
  if (__get_cpuid(0x80000007U, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  return (edx & (1U << 8)) != 0;
#else
  return false;
#endif
}

}  // namespace ostra::platform
