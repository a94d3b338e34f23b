#include "script/runtime/GSLog.h"

#include <atomic>

namespace GSRuntime {
namespace {
std::atomic<LogFunction> g_logFunction{nullptr};
}

void SetLogFunction(LogFunction function) { g_logFunction.store(function); }
LogFunction GetLogFunction() { return g_logFunction.load(); }

}  // namespace GSRuntime
