#pragma once

namespace vesk::krel {

class Context;

namespace detail {

// Writes the operation's name to standard error and aborts when the Context
// says the calling thread is not its JS thread.
void checkOnJsThread(const Context& context, const char* operation);

}  // namespace detail

}  // namespace vesk::krel

// At the entry of an operation that only the Context's JS thread may run: a
// debug build stops there when another thread calls it. Built on
// Context::isOnJsThread, so it needs no state of its own; release builds
// (NDEBUG) compile it out without evaluating the argument.
#ifndef NDEBUG
#define OSTRA_DCHECK_ON_JS_THREAD(context) \
  ::vesk::krel::detail::checkOnJsThread((context), __PRETTY_FUNCTION__)
#else
#define OSTRA_DCHECK_ON_JS_THREAD(context) ((void)0)
#endif
