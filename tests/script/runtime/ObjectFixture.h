// Shared by the object-model, stack and native tests: classes compiled from
// GS text and loaded, native owners that report their deletion, and the
// "#GSContext" heap's count to see what is left.
#pragma once
#include <gtest/gtest.h>

#include "ryn/PackedHeap.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/LibraryFixture.h"

// A native owner that says when it is deleted.
class TestObject : public GSRuntime::GSObject {
public:
    explicit TestObject(bool* deleted = nullptr) : deleted_(deleted) {}
    ~TestObject() override {
        if (deleted_) *deleted_ = true;
    }

private:
    bool* deleted_;
};

class ObjectTest : public LibraryTest {
protected:
    ObjectTest() : heapBlocks_(Ryn::PackedHeap::GSContext().BlocksInUse()) {}
    ~ObjectTest() override { GSRuntime::SetInitialiserRunner(nullptr); }

    // Compiles and loads name.gs; the library.
    GSRuntime::GSLibrary* Load(const std::string& name, const std::string& text) {
        CompileLibrary(name, text);
        const std::string file = name.substr(0, name.rfind('.')) + ".gsl";
        EXPECT_TRUE(machine_.AddLibrary(root_.c_str(), "", file.c_str()));
        GSRuntime::GSLibrary* library = machine_.GetLibraryByName(file.c_str());
        EXPECT_NE(library, nullptr) << LastLog();
        return library;
    }

    // A new object with an instance of cls (in context, or none); null and
    // a test failure when creation fails.
    static TestObject* Make(GSRuntime::GSClass* cls, GSRuntime::GSContext* context = nullptr,
                            bool* deleted = nullptr) {
        auto* object = new TestObject(deleted);
        if (!object->SetScriptClass(cls, context)) {
            ADD_FAILURE() << "no instance of " << cls->name;
            delete object;
            return nullptr;
        }
        return object;
    }

    static GSRuntime::GSScriptInstance* HeaderOf(GSRuntime::GSObject* object) {
        return GSRuntime::GSScriptInstance::Of(object->reference);
    }

    // The word index of a member of cls's own level, by name.
    static int32_t MemberWord(const GSRuntime::GSClass* cls, const char* name) {
        for (int32_t i = 0; i < cls->memberCount; ++i) {
            const int32_t text = GSRuntime::ImageWord(cls->members, 5 * size_t(i));
            if (std::string(cls->library->Text(size_t(text))) == name) {
                return GSRuntime::ImageWord(cls->members, 5 * size_t(i) + 4);
            }
        }
        ADD_FAILURE() << "no member " << name;
        return 0;
    }

    // "#GSContext" blocks made since the test began.
    size_t HeapBlocks() const { return Ryn::PackedHeap::GSContext().BlocksInUse() - heapBlocks_; }

    size_t heapBlocks_;
};
