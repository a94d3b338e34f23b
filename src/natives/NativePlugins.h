// The host side of the native interface: the callbacks the program gives the
// native-interface library, and loading a native script plug-in from the
// installation's "bin/plugins" folder.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "kni/korvexnativeinterface.h"

// The log sink: "%s" and the string's text to the script log function.
void NativePluginLog(KNIObject message);
// The allocator: n bytes behind a header of alignof(max_align_t) bytes that
// holds n; n is added to the running total. Null when memory runs out.
void* NativePluginAlloc(size_t bytes);
// The matching free (null is ignored): subtracts the stored size.
void NativePluginFree(void* memory);
// The running total of bytes the library holds through the allocator.
size_t NativePluginBytesInUse();

// A new interface object with the three callbacks (one reference; the caller
// releases it), or 0.
KNIObject CreateNativeInterface();

// Whether the plug-in name is a bare file name: letters, digits, '_', '-'
// and '.', not empty and not starting with '.'.
bool IsNativePluginName(std::string_view name);

// Loads the plug-in `name` from `folder`: the shared object folder/name.so
// (no link), its KNIEntryPoint called with the interface object, then its
// "Init" function. The plug-in's library object (one reference, the caller
// releases it), or 0 when there is no plug-in; an accepted plug-in's shared
// object stays loaded for the life of the process.
KNIObject LoadNativePluginFrom(const std::string& folder, std::string_view name, KNIObject nativeInterface);
// The same from the installation's "bin/plugins" folder.
KNIObject LoadNativePlugin(std::string_view name, KNIObject nativeInterface);
