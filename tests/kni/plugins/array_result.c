/* A test plug-in whose functions return an array, not a string. */
#include "korvexnativeinterface.h"

static KNIObject Call(KNIObject library, KNIObject functionName, KNIObject arguments) { return KNIAllocArray(1); }

KNIObject KNIEntryPoint(KNIObject nativeInterface) { return KNIAllocLibrary(Call); }
