// The host's table of Node-API functions and the record of resolved slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "napi/EntryTables.h"
#include "napi/NapiFunctionList.h"

namespace ostra::napi {

// Slot numbers, in the order of the function list.
enum Slot : std::size_t {
#define OSTRA_NAPI_SLOT_C(kind, name, params) name,
#define OSTRA_NAPI_SLOT_CXX(kind, name, symbol, params) name,
  OSTRA_NAPI_FUNCTIONS(OSTRA_NAPI_SLOT_C, OSTRA_NAPI_SLOT_CXX)
#undef OSTRA_NAPI_SLOT_C
#undef OSTRA_NAPI_SLOT_CXX
      kSlotCount
};
static_assert(kSlotCount == 196);

// The names, indexed by slot.
extern const char* const kFunctionNames[kSlotCount];

}  // namespace ostra::napi

// The resolved host functions, one per slot; null where the host gave none.
// Read by the forwarders on every call, written only by InitNapiPointers.
extern "C" __attribute__((visibility("hidden"))) void* gNapiPointers[ostra::napi::kSlotCount];

// Resolves every name of the function list in the host's table. Always true.
bool InitNapiPointers(napi_table* table);
