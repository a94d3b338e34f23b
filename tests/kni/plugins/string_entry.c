/* A test plug-in whose entry point gives a string instead of a library. */
#include "korvexnativeinterface.h"

KNIObject KNIEntryPoint(KNIObject nativeInterface) { return KNIAllocString("not a library"); }
