// The add-on's own declarations that code built against Node's headers can
// share: the host engine's object types, which Node has none of, and the two
// tables handed to PreInit.
#pragma once

#include <node_api.h>

#include "napi/EntryTables.h"
#include "napi/NapiHostTypes.h"

namespace ostra::host {

using TableEntry = napi_table_entry;
using NapiTable = napi_table;
using CallbackTable = callback_table;

}  // namespace ostra::host
