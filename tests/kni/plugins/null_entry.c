/* A test plug-in whose entry point gives no object. */
#include "korvexnativeinterface.h"

KNIObject KNIEntryPoint(KNIObject nativeInterface) { return 0; }
