/* A test plug-in whose entry point gives a library handle it has released. */
#include "korvexnativeinterface.h"

static KNIObject Call(KNIObject library, KNIObject functionName, KNIObject arguments) { return 0; }

KNIObject KNIEntryPoint(KNIObject nativeInterface) {
    const KNIObject library = KNIAllocLibrary(Call);
    KNIRelease(library);
    return library;
}
