/*
 * Answers true unconditionally; no build macro is consulted here.
 */
#include "support/diagnostics/BuildConfig.h"

bool vesk_is_compiled_with_debug_config() {
  return true;
}
