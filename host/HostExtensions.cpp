/*
 * Expands the add-on's function list into table rows in list order: each function's kind selects a
 * macro that appends its name and address, or nothing for STD.
 */
#include "host/HostExtensions.h"

namespace ostra::host {

std::vector<TableEntry> hostExtensionEntries() {
  std::vector<TableEntry> entries;
  // The cast to the declared type picks the declaration made from the add-on's
  // parameter list.
#define OSTRA_HOST_ENTRY_STD(name, params)
#define OSTRA_HOST_ENTRY_HOST(name, params) \
  entries.push_back(                        \
      {#name, reinterpret_cast<void*>(static_cast<napi_status(*) params>(&ext::name))});
#define OSTRA_HOST_ENTRY_EXT(name, params) OSTRA_HOST_ENTRY_HOST(name, params)
#define OSTRA_HOST_ENTRY_C(kind, name, params) OSTRA_HOST_ENTRY_##kind(name, params)
// The symbol is dropped, so a C++ function's row carries its plain name, just as a C one's does.
#define OSTRA_HOST_ENTRY_CXX(kind, name, symbol, params) OSTRA_HOST_ENTRY_##kind(name, params)
  OSTRA_NAPI_FUNCTIONS(OSTRA_HOST_ENTRY_C, OSTRA_HOST_ENTRY_CXX)
#undef OSTRA_HOST_ENTRY_C
#undef OSTRA_HOST_ENTRY_CXX
#undef OSTRA_HOST_ENTRY_STD
#undef OSTRA_HOST_ENTRY_HOST
#undef OSTRA_HOST_ENTRY_EXT
  return entries;
}

}  // namespace ostra::host
