#include "support/tasks/BaseTask.h"

#include <exception>
#include <string>
#include <typeinfo>

#include "platform/Exception.h"
#include "platform/ObjectRuntime.h"
#include "platform/SystemLog.h"
#include "support/diagnostics/ZavAssert.h"

namespace vesk::threading {

void BaseTask::execute() {
  // Objects the task autoreleases go when it ends; the pool is popped on the way out
  // also when a failure while reporting escapes.
  ostra::platform::AutoreleasePool pool;
  try {
    safeExecute();
  } catch (ostra::platform::NSException* exception) {
    // Raised while reporting; caught inside the pool, which still holds the exception.
    ostra::platform::NSLog("Error during task execution: %@", exception);
  }
}

void BaseTask::safeExecute() {
  try {
    internalExecute();
  } catch (const std::exception& error) {
    utils::ZavAssert::instance()->showError("Uncaught", std::string(typeid(error).name()),
                                            "while executing ZAV TaskQueue item:", error.what());
  } catch (...) {
    utils::ZavAssert::instance()->showErrorMessage("Error while executing Task Queue Item.");
  }
}

}  // namespace vesk::threading
