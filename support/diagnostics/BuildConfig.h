#pragma once

// Whether the library was built in its debug configuration.
bool vesk_is_compiled_with_debug_config();
