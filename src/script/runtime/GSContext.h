// One world of running scripts: the registry of everything made in it, the
// static objects of the classes its scripts use (one library context per
// library), its message router and the shared flag; and the ways native
// code runs a script function synchronously.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "script/runtime/GSObject.h"
#include "script/runtime/GSTrackedObject.h"
#include "script/utils/HashTable.h"

namespace GSRuntime {

class GSClass;
class GSLibrary;
class GSRouter;
struct GSFunctionRecord;

class GSContext {
public:
    // The static objects of one library's classes in one context.
    class GSLibraryContext {
    public:
        explicit GSLibraryContext(GSLibrary* library);
        // Releases the static objects' instances, the last class first.
        virtual ~GSLibraryContext();
        GSLibraryContext(const GSLibraryContext&) = delete;
        GSLibraryContext& operator=(const GSLibraryContext&) = delete;

        int32_t count = 0;
        GSObject** statics = nullptr;  // by class index; null until made
        GSLibrary* library;
        GSLibraryContext* nextSameId1 = nullptr;  // ascending id2
        GSLibraryContext* nextMade = nullptr;      // every one, for teardown
    };

    // Enters the process-wide set of contexts.
    GSContext();
    // In order: the library contexts, the router, the set, the table, then
    // whatever its scripts made and still hold (cycles included).
    virtual ~GSContext();
    GSContext(const GSContext&) = delete;
    GSContext& operator=(const GSContext&) = delete;

    // Made on first request with no static objects; null without memory.
    GSLibraryContext* GetLibraryContext(GSLibrary* library);
    // The one object of a static class in this context, made on first use;
    // null for a class that is not static or whose instance cannot be made.
    GSObject* GetStaticObject(GSClass* cls);
    GSRouter* GetRouter() const { return router; }

    // Whether context is live (a member of the process-wide set).
    static bool IsLive(const GSContext* context);
    // The live contexts in address order: the first above after (null for
    // the first of all), or null past the last.
    static GSContext* NextLive(const GSContext* after);

    GSTrackedObjectRegistry registry{this};
    Utils::HashTable<GSLibraryContext*> libraryContexts{61};  // keyed by id1
    // Made with the context, shut down before its sweep.
    GSRouter* router = nullptr;
    // Clear: references to its instances cannot be stored into instances of
    // another context. The host decides when it makes the context.
    uint8_t shared = 0;

private:
    GSLibraryContext* made_ = nullptr;
};

// An argument of a script call, as the script stack holds it. A reference
// argument is counted for the call: the callee's frame releases that count
// and the caller keeps its own.
struct GSArgument {
    static GSArgument Int(int32_t value);
    static GSArgument Bool(bool value) { return Int(value ? 1 : 0); }
    static GSArgument Float(float value);
    static GSArgument Reference(GSReference reference);

    GSWord word = 0;
    bool isReference = false;
};

// Runs function on the machine's main thread with me and the arguments
// (each reference counted for the call). The interpreter's code, 0 on
// success; when result is given and the function returns a value, the
// result word (a reference's count moves to the caller). A reference result
// not asked for is released. Arguments that do not match the function's
// parameters in number give ER_NoStackFrame, nothing run.
int RunOnMainThread(const GSFunctionRecord& function, GSReference me, const GSArgument* arguments = nullptr,
                    std::size_t count = 0, GSWord* result = nullptr);

// Calls the function of that signature declared by cls or its nearest base,
// as the instance's own class resolves it (an override runs through the
// base). The arguments must match the function's parameters in number.
// A thread function instead starts a thread of the instance's game object,
// run at its next update. False when the context or its router is missing,
// the function is not found, the arguments do not match, no thread can be
// made, or the run fails. A value result goes to result when given, else it
// is dropped (a reference released).
bool CallScriptFunction(GSContext* context, GSClass* cls, GSScriptInstance* instance, const char* signature,
                        GSWord* result, std::initializer_list<GSArgument> arguments);

}  // namespace GSRuntime
