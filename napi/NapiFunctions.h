// Declarations of the forwarding functions the library exports for every
// Node-API name. Library code calls these; each one jumps to the host's
// function in its slot.
#pragma once

#include "napi/NapiFunctionList.h"
#include "napi/NapiTypes.h"

#define OSTRA_DECLARE_C_NAPI(kind, name, params) napi_status name params;
#define OSTRA_DECLARE_CXX_NAPI(kind, name, symbol, params) napi_status name params;
#define OSTRA_SKIP_NAPI(...)

extern "C" {
OSTRA_NAPI_FUNCTIONS(OSTRA_DECLARE_C_NAPI, OSTRA_SKIP_NAPI)
}
OSTRA_NAPI_FUNCTIONS(OSTRA_SKIP_NAPI, OSTRA_DECLARE_CXX_NAPI)

#undef OSTRA_DECLARE_C_NAPI
#undef OSTRA_DECLARE_CXX_NAPI
#undef OSTRA_SKIP_NAPI
