/* The native interface: the C calls through which the program and its native
 * script plug-ins hand each other arrays, strings and callable libraries.
 * Objects live in the library's table and are named by 32-bit handles; a
 * handle that was released or never given out is refused, never followed. */
#ifndef KORVEXNATIVEINTERFACE_H
#define KORVEXNATIVEINTERFACE_H

#include <stddef.h>
#include <stdint.h>

#if defined(KORVEX_KNI_BUILDING)
#define KNI_API __attribute__((visibility("default")))
#else
#define KNI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An object handle: the table slot in the low KNI_SLOT_BITS bits, the slot's
 * generation above them. 0 is no object; no live object has handle 0. */
typedef uint32_t KNIObject;

#define KNI_SLOT_BITS 20u
#define KNI_SLOT_MASK ((1u << KNI_SLOT_BITS) - 1u)
#define KNI_GENERATION_BITS (32u - KNI_SLOT_BITS)

/* Object classes, as KNIGetObjectClass answers; 0 for no (valid) object. */
#define KNI_CLASS_NONE 0u
#define KNI_CLASS_ARRAY 1u
#define KNI_CLASS_STRING 2u
#define KNI_CLASS_LIBRARY 3u
#define KNI_CLASS_INTERFACE 4u

/* Bounds: a larger request is refused with a logged error. */
#define KNI_MAX_ARRAY_COUNT (1u << 20)
#define KNI_MAX_STRING_BYTES ((size_t)1 << 26)

/* The host's callbacks, given to KNICreateInterface. The log sink receives a
 * string object that is valid for the call only. The allocator and the free
 * come as a pair; the library takes its objects' memory from them. */
typedef void (*KNILogSink)(KNIObject message);
typedef void* (*KNIAllocator)(size_t bytes);
typedef void (*KNIFree)(void* memory);

/* A plug-in's call function, wrapped by KNIAllocLibrary: called with the
 * library object, the function name (a string) and the arguments (an array,
 * or 0). It returns an object the caller owns one reference of, or 0. */
typedef KNIObject (*KNILibraryFunction)(KNIObject library, KNIObject functionName, KNIObject arguments);

/* A new array of `count` empty elements, one reference; 0 on failure. */
KNI_API KNIObject KNIAllocArray(uint32_t count);
/* A new string holding a copy of the text, one reference; 0 for a null text
 * or on failure. */
KNI_API KNIObject KNIAllocString(const char* text);
/* Stores the element (0 empties the place) at the index: the array takes a
 * reference of the new element and gives back the one it held. An array is
 * never an element. 1 on success, 0 when refused. */
KNI_API int KNISetArrayElement(KNIObject array, uint32_t index, KNIObject element);
/* Gives back one reference; the last one frees the object. 0 is ignored. */
KNI_API void KNIRelease(KNIObject object);
/* Calls the library's function of that name with the arguments (an array or
 * 0). The result belongs to the caller (one reference), or is 0. */
KNI_API KNIObject KNICallLibraryFunction(KNIObject library, KNIObject functionName, KNIObject arguments);
/* The object's class, KNI_CLASS_NONE for 0 and for a handle refused. */
KNI_API uint32_t KNIGetObjectClass(KNIObject object);
/* The string's text, valid while the string lives; null when the object is
 * no string. */
KNI_API const char* KNIGetStringText(KNIObject string);
/* A new interface object holding the host's callbacks, one reference. Errors
 * are logged through the sink of the newest live interface; objects take
 * their memory from its allocator (the C heap when there is none). The
 * allocator and the free are both given or both null. */
KNI_API KNIObject KNICreateInterface(KNILogSink logSink, KNIAllocator allocator, KNIFree freeMemory);
/* A new library object calling `function`, one reference; 0 for a null one. */
KNI_API KNIObject KNIAllocLibrary(KNILibraryFunction function);

/* What every plug-in exports under this name: given the host's interface
 * object, it returns its library object (one reference), or 0. */
#define KNI_ENTRY_POINT_NAME "KNIEntryPoint"
typedef KNIObject (*KNIEntryPointFunction)(KNIObject nativeInterface);
#ifndef KORVEX_KNI_BUILDING
__attribute__((visibility("default"))) KNIObject KNIEntryPoint(KNIObject nativeInterface);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KORVEXNATIVEINTERFACE_H */
