// The ConstructorsBase natives, and how native objects are made: bound to
// their class record in the making context, nothing without a record, gone
// when their script instance ends.
#include <gtest/gtest.h>

#include <string>

#include "natives/NativeClasses.h"
#include "natives/NativeObject.h"
#include "natives/NativeSources.h"
#include "script/runtime/GSThread.h"

namespace {

using namespace GSRuntime;

const char* const kRunner = R"GS(include "gs.gs"
include "probe.gs"

class Soup { public int unused; };
class KUIDList { public int unused; };
class Image { public int unused; };

static class ConstructorsBase
{
  public native Soup NewSoup(void);
  public native KUIDList NewKUIDList(void);
  public native Image NewImage(void);
};

class Runner
{
  bool NullImage(void) { return ConstructorsBase.NewImage() == null; }
  bool NullSoup(void) { return ConstructorsBase.NewSoup() == null; }
  bool NullList(void) { return ConstructorsBase.NewKUIDList() == null; }
};
)GS";

// No registration has found the classes: the constructors give null and the
// script goes on.
TEST(ConstructorsBaseTest, WithoutClassRecordsConstructorsGiveNull) {
    ScriptHarness harness;
    RegisterConstructorsBaseNatives(harness.Machine());
    ASSERT_TRUE(harness.Load({{"runner.gs", kRunner}})) << harness.error;
    GSObject* runner = harness.Make("Runner");
    ASSERT_NE(runner, nullptr) << harness.error;
    ASSERT_EQ(GetScriptClassRecord(ScriptClassRecord::Soup), nullptr);
    for (const char* signature : {"$bool@Runner::NullSoup()", "$bool@Runner::NullList()", "$bool@Runner::NullImage()"}) {
        GSWord result = 0;
        EXPECT_EQ(harness.Run(runner, signature, &result), ER_Done) << signature;
        EXPECT_EQ(WordInt(result), 1) << signature;
    }
    EXPECT_TRUE(harness.log.empty()) << harness.log.front();
}

// A native class of the tests', counting its ends.
int g_ended = 0;
class Counted final : public GSONativeObject {
public:
    explicit Counted(int tag) : tag(tag) {}
    ~Counted() override { ++g_ended; }
    int tag;
};

TEST(ConstructorsBaseTest, NativeObjectsAreBoundToTheirClassRecord) {
    EXPECT_EQ(MakeNativeObject<Counted>(ScriptClassRecord::Soup, nullptr, 1), nullptr);

    ScriptHarness harness;
    ASSERT_TRUE(harness.Load(ClassLibrarySources())) << harness.error;
    NativeRegistration registration(harness.Machine(), harness.Folder());
    ASSERT_TRUE(registration.Register());
    GSClass* soup = GetScriptClassRecord(ScriptClassRecord::Soup);
    ASSERT_NE(soup, nullptr);

    g_ended = 0;
    const std::size_t blocks = Ryn::PackedHeap::GSContext().BlocksInUse();
    Counted* object = MakeNativeObject<Counted>(ScriptClassRecord::Soup, harness.Context(), 7);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->tag, 7);
    EXPECT_EQ(object->GetGSClass(), soup);
    EXPECT_EQ(object->context, harness.Context());
    // The object and its instance.
    EXPECT_EQ(Ryn::PackedHeap::GSContext().BlocksInUse(), blocks + 2) << "not made in the #GSContext heap";
    // Its one count given up: the object goes with its instance.
    Release(object->GetScriptReference());
    EXPECT_EQ(g_ended, 1);
    EXPECT_EQ(Ryn::PackedHeap::GSContext().BlocksInUse(), blocks);
}

}  // namespace
