/* A test plug-in: every function returns its own name as a string, but
 * "InitCount", which answers how often "Init" was called. */
#include <stdio.h>
#include <string.h>

#include "korvexnativeinterface.h"

static int g_inits;

static KNIObject Call(KNIObject library, KNIObject functionName, KNIObject arguments) {
    const char* name = KNIGetStringText(functionName);
    if (!name) return 0;
    if (strcmp(name, "Init") == 0) ++g_inits;
    if (strcmp(name, "InitCount") == 0) {
        char count[16];
        snprintf(count, sizeof count, "%d", g_inits);
        return KNIAllocString(count);
    }
    return KNIAllocString(name);
}

KNIObject KNIEntryPoint(KNIObject nativeInterface) { return KNIAllocLibrary(Call); }
