/* A test plug-in whose entry point gives back the interface it was lent. */
#include "korvexnativeinterface.h"

KNIObject KNIEntryPoint(KNIObject nativeInterface) { return nativeInterface; }
