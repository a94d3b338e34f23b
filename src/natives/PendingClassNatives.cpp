// Stand-ins until the KUID, KUIDList and Soup classes land: their own files
// define these, and this file goes. Until then those classes have no
// natives and their constructors make nothing.
#include "natives/ConstructorsBase.h"
#include "natives/NativeClasses.h"

void RegisterKUIDNatives(GSRuntime::GSMachine&) {}
void RegisterSoupNatives(GSRuntime::GSMachine&) {}
void RegisterKUIDListNatives(GSRuntime::GSMachine&) {}

GSRuntime::GSObject* MakeEmptySoupObject(GSRuntime::GSContext*) { return nullptr; }
GSRuntime::GSObject* MakeEmptyKUIDListObject(GSRuntime::GSContext*) { return nullptr; }
