// The exported forwarding functions. Each is a few instructions of assembly: load
// its slot, and if the host supplied a function, jump to it with the caller's
// registers and stack untouched, so the host's function returns straight to the
// caller. A compiler-generated wrapper could not promise that for every
// signature (variadic-free but with floating-point and stack arguments) in every
// build mode.

#include <cstdio>

#include "napi/NapiFunctions.h"
#include "napi/NapiPointers.h"

// Writes the missing function's name and answers napi_generic_failure. Reached by
// a tail jump from a forwarder, so its answer goes straight to the caller.
// Forwarders run on any thread: the line goes out in one call, which holds the
// stream's lock for all of it (and formats an unbuffered stream's line whole).
extern "C" __attribute__((visibility("hidden"), used)) napi_status ostraNapiMissing(
    const char* name) {
  std::fprintf(stderr, "%s not defined\n", name);
  std::fflush(stderr);
  return napi_generic_failure;
}

#define OSTRA_FORWARDER(symbol, name)                               \
  asm volatile(                                                     \
      ".pushsection .rodata.ostra_napi_names,\"aMS\",@progbits,1\n" \
      ".Lostra_name_" #name                                         \
      ":\n"                                                         \
      "  .asciz \"" #name                                           \
      "\"\n"                                                        \
      ".popsection\n"                                               \
      ".pushsection .text.ostra_napi_forwarders,\"ax\",@progbits\n" \
      "  .globl " symbol                                            \
      "\n"                                                          \
      "  .type " symbol                                             \
      ", @function\n"                                               \
      "  .p2align 4\n" symbol                                       \
      ":\n"                                                         \
      "  movq gNapiPointers+%c0(%%rip), %%rax\n"                    \
      "  testq %%rax, %%rax\n"                                      \
      "  jz 1f\n"                                                   \
      "  jmp *%%rax\n"                                              \
      "1:\n"                                                        \
      "  leaq .Lostra_name_" #name                                  \
      "(%%rip), %%rdi\n"                                            \
      "  jmp ostraNapiMissing\n"                                    \
      "  .size " symbol ", .-" symbol                               \
      "\n"                                                          \
      ".popsection\n" ::"i"(ostra::napi::Slot::name * sizeof(void*)));

#define OSTRA_FORWARDER_C(kind, name, params) OSTRA_FORWARDER(#name, name)
#define OSTRA_FORWARDER_CXX(kind, name, symbol, params) OSTRA_FORWARDER(symbol, name)

// Never called: its body only carries the forwarders' assembly, which needs the
// slot offsets as operands.
__attribute__((used)) static void emitNapiForwarders() {
  OSTRA_NAPI_FUNCTIONS(OSTRA_FORWARDER_C, OSTRA_FORWARDER_CXX)
}
