// The host engine's extensions: the functions beside standard Node-API that the
// add-on expects from its host, and the longer host forms of three standard
// names. Each is declared from the add-on's own list, so a definition with
// other parameters fails to build instead of failing at run time.
#pragma once

#include <vector>

#include "host/HostTypes.h"
#include "napi/NapiFunctionList.h"

namespace ostra::host {

namespace ext {
#define OSTRA_HOST_DECLARE_STD(name, params)
#define OSTRA_HOST_DECLARE_HOST(name, params) napi_status name params;
#define OSTRA_HOST_DECLARE_EXT(name, params) napi_status name params;
#define OSTRA_HOST_DECLARE_C(kind, name, params) OSTRA_HOST_DECLARE_##kind(name, params)
#define OSTRA_HOST_DECLARE_CXX(kind, name, symbol, params) OSTRA_HOST_DECLARE_##kind(name, params)
OSTRA_NAPI_FUNCTIONS(OSTRA_HOST_DECLARE_C, OSTRA_HOST_DECLARE_CXX)
#undef OSTRA_HOST_DECLARE_C
#undef OSTRA_HOST_DECLARE_CXX
#undef OSTRA_HOST_DECLARE_STD
#undef OSTRA_HOST_DECLARE_HOST
#undef OSTRA_HOST_DECLARE_EXT
}  // namespace ext

// Table entries for every extension and host form, by the add-on's names.
std::vector<TableEntry> hostExtensionEntries();

}  // namespace ostra::host
