/* A test plug-in whose entry point gives a handle the library never gave out. */
#include "korvexnativeinterface.h"

KNIObject KNIEntryPoint(KNIObject nativeInterface) { return 0x7FF12345u; }
