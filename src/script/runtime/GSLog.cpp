/*
 * Holds the two process-wide hooks in atomics, so one thread may replace a hook while another
 * fetches it; both start null until a setter is called.
 */
#include "script/runtime/GSLog.h"

#include <atomic>

namespace GSRuntime {
namespace {
std::atomic<LogFunction> g_logFunction{nullptr};
std::atomic<ExceptionFunction> g_exceptionFunction{nullptr};
}  // namespace

void SetLogFunction(LogFunction function) { g_logFunction.store(function); }
LogFunction GetLogFunction() { return g_logFunction.load(); }

void SetExceptionFunction(ExceptionFunction function) { g_exceptionFunction.store(function); }
ExceptionFunction GetExceptionFunction() { return g_exceptionFunction.load(); }

}  // namespace GSRuntime
