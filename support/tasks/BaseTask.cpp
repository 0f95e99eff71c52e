#include "support/tasks/BaseTask.h"

#include "platform/Exception.h"
#include "platform/ObjectRuntime.h"
#include "platform/SystemLog.h"
#include "support/tasks/TaskFailure.h"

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
  } catch (...) {
    reportCurrentTaskException();
  }
}

}  // namespace vesk::threading
