// Game objects of harness classes in the harness's context and router, and
// messages posted to them from C++ as a script's PostMessage would.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSMessage.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSThread.h"
#include "support/ScriptHarness.h"

class WorldTest : public ::testing::Test {
protected:
    using Lines = std::vector<std::string>;

    void Load(const char* text) {
        ASSERT_TRUE(harness_.Load({{"world.gs", text}})) << harness_.error;
        router_ = harness_.Context()->GetRouter();
        ASSERT_NE(router_, nullptr);
    }

    // A new game object of the class, attached unless told otherwise. The
    // router or the context's end deletes what the test does not.
    GSRuntime::GSGameObject* Make(const char* className, bool attach = true) {
        auto* object = new GSRuntime::GSGameObject();
        if (!object->SetScriptClass(harness_.Class(className), harness_.Context())) {
            delete object;
            ADD_FAILURE() << "no " << className;
            return nullptr;
        }
        if (attach && !router_->AddNode(object)) ADD_FAILURE() << "not attached";
        return object;
    }

    // Starts a thread function of the object; it runs at the next step.
    void Start(GSRuntime::GSGameObject* object, const char* signature) {
        ASSERT_TRUE(harness_.Call(object, signature)) << signature;
    }

    // A message requested by source and posted: delay 0 is delivered at the
    // next step.
    bool Post(GSRuntime::GSNode* source, int32_t destination, const char* major, const char* minor,
              uint32_t delayMs = 0) {
        GSRuntime::GSMessage* message = source->RequestMessage(major, minor, destination, delayMs);
        return message && router_->PostMessage(message);
    }

    // Delivered at once, as a script's SendMessage does: no thread runs.
    void Send(GSRuntime::GSNode* source, int32_t destination, const char* major, const char* minor) {
        GSRuntime::GSMessage* message = source->RequestMessage(major, minor, destination, 0);
        ASSERT_NE(message, nullptr);
        router_->DeliverMessage(message);
    }

    void Step(float seconds = 0.1f) { ASSERT_TRUE(harness_.Step(seconds)); }

    GSRuntime::GSThread* FirstThread(GSRuntime::GSGameObject* object) {
        return object->ThreadCount() ? static_cast<GSRuntime::GSThread*>(object->Threads().Begin()) : nullptr;
    }

    ScriptHarness harness_;
    GSRuntime::GSRouter* router_ = nullptr;
};
