#pragma once

namespace vesk::threading {

// Reports the exception being handled (call it only inside a catch block) to the error
// reporter the way task queues do: a std::exception as "Uncaught", its type name,
// "while executing ZAV TaskQueue item:" and its message; anything else as "Error while
// executing Task Queue Item.". A failure of the reporter itself leaves this function.
void reportCurrentTaskException();

}  // namespace vesk::threading
