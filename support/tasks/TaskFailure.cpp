/*
 * Rethrows the exception a task let escape, to sort it by type into one of two error reports.
 */
#include "support/tasks/TaskFailure.h"

#include <exception>
#include <string>
#include <typeinfo>

#include "support/diagnostics/ZavAssert.h"

namespace vesk::threading {

void reportCurrentTaskException() {
  try {
    // With no exception being handled, this rethrow would end in std::terminate.
    throw;
  } catch (const std::exception& error) {
    utils::ZavAssert::instance()->showError("Uncaught", std::string(typeid(error).name()),
                                            "while executing ZAV TaskQueue item:", error.what());
  } catch (...) {
    utils::ZavAssert::instance()->showErrorMessage("Error while executing Task Queue Item.");
  }
}

}  // namespace vesk::threading
