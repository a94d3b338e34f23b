// libFuzzer target for the script runtime: any bytes as GS source are
// compiled with gs.gs; a library that compiles is loaded, and in a fresh
// context each of its classes gets an instance (game classes as game objects
// on the context's router), each function is called with no arguments and
// the router is stepped a few times. Everything runs under a limit on the
// "#GSContext" heap, so what scripts make is bounded, and the run budget
// bounds each run. Nothing may touch memory it does not own, and the
// context's end gives the heap back whole.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ryn/PString.h"
#include "ryn/PackedHeap.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSRouter.h"
#include "support/ScriptHarness.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// What one input may make: the context heap's room, the calls run and the
// steps. A run ends within its budget, but a budget of object churn takes
// seconds under the sanitizers, so no further call or step starts once the
// input has had its time (fuzz runs stop an input after 10 s).
constexpr std::size_t kContextHeapRoom = std::size_t(256) << 10;
constexpr int kMaxCalls = 48;
constexpr int kSteps = 4;
constexpr float kStepSeconds = 0.25f;
constexpr std::chrono::milliseconds kInputTime{1500};
// A step runs every thread for up to a budget each: more threads than this
// could outlast the input's time, so such a world is not stepped.
constexpr std::size_t kMostSteppedThreads = 2;

using Clock = std::chrono::steady_clock;

using namespace GSRuntime;

// Each function of cls with no parameters, run on the instance's block of
// its declaring class; the others refuse the empty argument list. The
// initialiser ("::Name()", last) ran when the instance was made.
void CallEach(GSClass* cls, GSScriptInstance* instance, int& calls, Clock::time_point end) {
    for (int32_t f = 0; f < cls->FunctionCount() && calls < kMaxCalls && Clock::now() < end; ++f) {
        const char* signature = cls->functions[std::size_t(f)].name;
        if (!signature || !instance->cls) return;
        if (signature[0] == ':') continue;
        int32_t blockOffset = 0, index = -1;
        GSClass* declaring = instance->cls->FindFunction(signature, &blockOffset, nullptr, &index);
        if (!declaring || index < 0) continue;
        ++calls;
        RunOnMainThread(declaring->functions[std::size_t(index)], instance->FirstBlock() + blockOffset);
    }
}

}  // namespace

// Freed blocks wait in quarantine before reuse; scripts that churn objects
// and strings would otherwise hold the default 256 MB of it against the
// 512 MB the script targets run under.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ryn::PackedHeap& heap = Ryn::PackedHeap::GSContext();
    const std::size_t before = heap.BytesInUse();
    {
        ScriptHarness harness;
        if (!harness.Load({{"fuzz.gs", std::string(reinterpret_cast<const char*>(data), size)}})) return 0;
        GSLibrary* library = harness.Library();
        GSContext* context = harness.Context();
        Require(context && context->GetRouter());
        heap.SetLimit(heap.BytesInUse() + kContextHeapRoom);
        const Clock::time_point end = Clock::now() + kInputTime;

        std::vector<std::unique_ptr<GSGameObject>> gameObjects;
        int calls = 0;
        for (std::size_t c = 0; c < library->ClassCount(); ++c) {
            GSClass* cls = &library->Class(c);
            GSObject* object = nullptr;
            if (cls->IsA("GameObject")) {
                auto gameObject = std::make_unique<GSGameObject>();
                if (!gameObject->SetScriptClass(cls, context)) continue;
                Require(context->GetRouter()->AddNode(gameObject.get()));
                object = gameObject.get();
                gameObjects.push_back(std::move(gameObject));
            } else {
                // The context's sweep ends it.
                auto* plain = new GSObject;
                if (!plain->SetScriptClass(cls, context)) {
                    delete plain;
                    continue;
                }
                object = plain;
            }
            CallEach(cls, GSScriptInstance::Of(object->reference), calls, end);
        }
        auto threads = [&gameObjects] {
            std::size_t count = 0;
            for (const auto& gameObject : gameObjects) count += gameObject->ThreadCount();
            return count;
        };
        for (int i = 0; i < kSteps && Clock::now() < end && threads() <= kMostSteppedThreads; ++i)
            context->GetRouter()->Step(kStepSeconds);

        harness.EndContext();
        heap.SetLimit(0);
        gameObjects.clear();
    }
    Require(heap.BytesInUse() == before);
    Ryn::PString::cache.CollectGarbage();
    return 0;
}
