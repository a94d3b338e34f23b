// The natives the runtime itself provides, and the registration that gives
// a machine them in the machine table's order.
#pragma once

namespace GSRuntime {

class GSContext;
class GSGameObject;
class GSMachine;
class GSStack;

// "$string@GSObject::GetGSClassName()": me's class name, "void" for none.
void GetGSClassNameNative(GSContext* context, GSStack* stack);
// "$void@GameObject::Sleep(float)": the current thread waits that long,
// unless it is the main thread or the time is too short to count.
void SleepNative(GSGameObject& object, GSStack* stack);
// "$void@GameObject::Exception(string)": reports the text (empty for null)
// on the current thread, which goes on.
void ExceptionNative(GSGameObject& object, GSStack* stack);

// The bodies of the two above, for any caller of a thread's stack.
void Sleep(GSStack* stack);
void RaiseScriptException(GSStack* stack);

// The core natives in the machine table's order: GSObject's, GameObject's
// (RouterNatives.h for the router's), then Router's.
void RegisterRuntimeNatives(GSMachine& machine);

}  // namespace GSRuntime
