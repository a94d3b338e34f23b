// The script system's diagnostics hook: a process-wide printf-style function;
// null means no output.
#pragma once

namespace GSRuntime {

using LogFunction = void (*)(const char* format, ...);

void SetLogFunction(LogFunction function);
LogFunction GetLogFunction();

}  // namespace GSRuntime
