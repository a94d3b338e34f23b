/* A test plug-in without an entry point. */
#include "korvexnativeinterface.h"

__attribute__((visibility("default"))) KNIObject SomethingElse(KNIObject nativeInterface) { return 0; }
