#include "napi/NapiPointers.h"

#include <string>
#include <unordered_map>

namespace ostra::napi {

const char* const kFunctionNames[kSlotCount] = {
#define OSTRA_NAPI_NAME_C(kind, name, params) #name,
#define OSTRA_NAPI_NAME_CXX(kind, name, symbol, params) #name,
    OSTRA_NAPI_FUNCTIONS(OSTRA_NAPI_NAME_C, OSTRA_NAPI_NAME_CXX)
#undef OSTRA_NAPI_NAME_C
#undef OSTRA_NAPI_NAME_CXX
};

}  // namespace ostra::napi

// Zero-filled at load: every function is missing until the first PreInit.
void* gNapiPointers[ostra::napi::kSlotCount];

bool InitNapiPointers(napi_table* table) {
  std::unordered_map<std::string, void*> byName;
  for (uint64_t i = 0; i < table->count; ++i) {
    // A later entry with the same name wins.
    byName[table->entries[i].name] = table->entries[i].function;
  }
  // Every slot is rewritten, so a name the table lacks empties its slot.
  for (std::size_t slot = 0; slot < ostra::napi::kSlotCount; ++slot) {
    auto found = byName.find(ostra::napi::kFunctionNames[slot]);
    gNapiPointers[slot] = found == byName.end() ? nullptr : found->second;
  }
  return true;
}
