// The script system's diagnostics hooks: a process-wide printf-style log
// function, and the hook that hears every script exception; null means no
// output.
#pragma once

namespace GSRuntime {

class GSGameObject;
class GSStack;

using LogFunction = void (*)(const char* format, ...);

void SetLogFunction(LogFunction function);
LogFunction GetLogFunction();

// The report, the raising thread's stack, the game object concerned (or
// null) and whether the script goes on.
using ExceptionFunction = void (*)(const char* report, GSStack* stack, GSGameObject* gameObject, bool continues);

void SetExceptionFunction(ExceptionFunction function);
ExceptionFunction GetExceptionFunction();

}  // namespace GSRuntime
