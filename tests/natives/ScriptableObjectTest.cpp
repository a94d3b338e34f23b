// Scriptable objects: the default script text, the three stages in a host
// context (attach all, then Init each once), the own script text replacing
// and giving back the asset's class, and the own text compiled through the
// user's cache with the asset's folder searched first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/SpecCache.h"
#include "core/InstallPaths.h"
#include "natives/KorvexBaseSpec.h"
#include "natives/KorvexScriptContext.h"
#include "natives/NativeClasses.h"
#include "natives/NativeSources.h"
#include "natives/ScriptableObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSThread.h"
#include "script/compiler/SourceLoader.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"
#include "soup/SoupPtr.h"
#include "support/ScriptHarness.h"
#include "support/SharedScriptInstall.h"
#include "support/TestPaths.h"

namespace {
namespace fs = std::filesystem;

// Without a spec the text falls back to "gs.gs" as the library and GameObject as the parent class.
// With a spec, its script and class names take those two places. The comparison is exact, down to
// the blank line at the end.
const char* const kDefaultWithoutSpec =
    "include \"Korvex.gs\"\n"
    "\n"
    "include \"gs.gs\"\n"
    "\n"
    "class CustomObject isclass GameObject\n"
    "{\n"
    "  public void Init(Asset self)\n"
    "  {\n"
    "    inherited(self);\n"
    "    //...\n"
    "  }\n"
    "};\n"
    "\n";

TEST(ScriptableObjectTextTest, DefaultTextWithoutASpec) {
    EXPECT_EQ(std::string(ScriptableObject::DefaultScriptText(nullptr).c_str()), kDefaultWithoutSpec);
}

// ---- In a host context, through the harness ----

// The test's classes count their Init runs and the properties they got.
const char* const kObjects =
    "include \"gs.gs\"\n"
    "include \"Korvex.gs\"\n"
    "class Counted isclass KorvexGameObject\n"
    "{\n"
    "  public int inits = 0;\n"
    "  public int properties = 0;\n"
    "  public void Init(Asset self) { inherited(self); inits++; }\n"
    "  public void SetProperties(Soup soup) { properties = soup.GetNamedTagAsInt(\"n\"); }\n"
    "  public int Inits(void) { return inits; }\n"
    "  public int Properties(void) { return properties; }\n"
    "};\n"
    "class Other isclass KorvexGameObject\n"
    "{\n"
    "  public int inits = 0;\n"
    "  public void Init(Asset self) { inits++; }\n"
    "  public int Inits(void) { return inits; }\n"
    "};\n"
    "class NotAGameObject\n"
    "{\n"
    "};\n";

// Without a spec; the class lookup answers from the harness: Counted for
// the asset's own class (no text), Other for a text "other", none else.
class TestObject : public ScriptableObject {
public:
    // The event list is shared by the objects of a test, so it records the order of stages across
    // objects and not just within one.
    TestObject(KorvexScriptContext* context, ScriptHarness& harness, std::vector<std::string>& events,
               std::string name)
        : ScriptableObject(context), harness_(harness), events_(events), name_(std::move(name)) {}
    // With no spec, GetScriptText gives the default text above when nothing is stored.
    KorvexBaseSpec* GetSpec() override { return nullptr; }
    GSRuntime::GSClass* GetScriptClass() override {
        // Counting the lookups lets a test tell whether setting a text made the object look for
        // its class again.
        ++classAsks;
        if (StoredScriptText().IsEmpty()) return harness_.Class(ownClass);
        if (StoredScriptText() == Ryn::String("other")) return harness_.Class("Other");
        return nullptr;
    }
    void RunStage2() override {
        // Recorded before the base class does the attaching, so an object whose attach fails still
        // leaves an "attach" event.
        events_.push_back(name_ + " attach");
        ScriptableObject::RunStage2();
    }
    // Marks the point just before the script's Init. An object that failed to attach leaves no
    // such event.
    void BeforeInit() override { events_.push_back(name_ + " init"); }

    // Tests change this after making the object but before the queue runs, which works because the
    // class is not looked up until then.
    const char* ownClass = "Counted";
    int classAsks = 0;

private:
    // Held by reference: the harness and the event list must outlive the object.
    ScriptHarness& harness_;
    std::vector<std::string>& events_;
    std::string name_;
};

class ScriptableObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the context is used, because the cast at the end of SetUp is unchecked
        // and relies on this maker having built the context.
        harness_.SetContextMaker([] { return new KorvexScriptContext; });
        std::vector<ScriptHarness::Source> libraries{{"start.gs", "include \"gs.gs\"\nclass Start { };\n"}};
        for (const ScriptHarness::Source& source : ClassLibrarySources()) libraries.push_back(source);
        ASSERT_TRUE(harness_.Load(libraries)) << harness_.error;
        ASSERT_TRUE(registration_.Register());
        ASSERT_TRUE(harness_.Load({{"objects.gs", kObjects}})) << harness_.error;
        context_ = static_cast<KorvexScriptContext*>(harness_.Context());
    }
    // The objects go while the context they were made with still exists; their destruction takes
    // queued ones out of its queue.
    void TearDown() override { objects_.clear(); }

    // The fixture keeps ownership. The returned pointer is good until the entry is erased or
    // TearDown clears the list.
    TestObject* Make(const std::string& name) {
        objects_.push_back(std::make_unique<TestObject>(context_, harness_, events_, name));
        return objects_.back().get();
    }
    // Runs a script function without arguments that returns an int. The signature names the class
    // too, as in "$int@Counted::Inits()", so it has to match the class the object has at that
    // moment.
    int Ask(TestObject* object, const char* signature) {
        GSRuntime::GSWord result = 0;
        EXPECT_EQ(harness_.Run(object, signature, &result), GSRuntime::ER_Done) << signature;
        return int(result);
    }
    std::string ClassName(TestObject* object) {
        GSRuntime::GSClass* cls = object->GetGSClass();
        return cls ? cls->name : "<none>";
    }

    ScriptHarness harness_;
    NativeRegistration registration_{harness_.Machine(), harness_.Folder()};
    KorvexScriptContext* context_ = nullptr;
    std::vector<std::string> events_;
    // Declared last, so it is also destroyed before the context's owner and the event list that
    // the objects refer to.
    std::vector<std::unique_ptr<TestObject>> objects_;
};

TEST_F(ScriptableObjectTest, ObjectsMadeTogetherAreAllAttachedBeforeAnyInitRunsOnce) {
    TestObject* a = Make("a");
    TestObject* b = Make("b");
    EXPECT_TRUE(a->IsQueued());
    // Construction alone queues an object; nothing else has been called on the two yet.
    EXPECT_EQ(context_->QueueLength(), 2);
    EXPECT_EQ(a->GetGSClass(), nullptr) << "nothing runs before the queue does";
    context_->RunDelayedInit();
    // The stages run across the whole queue: both objects are attached before the first Init, so a
    // script's Init can already find the other object attached.
    EXPECT_EQ(events_, (std::vector<std::string>{"a attach", "b attach", "a init", "b init"}));
    for (TestObject* object : {a, b}) {
        EXPECT_EQ(object->InitFlags(), DelayedInitClient::kAllStagesDone);
        EXPECT_FALSE(object->HasFailed());
        EXPECT_EQ(ClassName(object), "Counted");
        EXPECT_NE(object->router, nullptr) << "attached to the context's router";
        EXPECT_EQ(Ask(object, "$int@Counted::Inits()"), 1);
    }
    // A second pass finds the queue empty, so the Init count stays at 1.
    context_->RunDelayedInit();
    EXPECT_EQ(Ask(a, "$int@Counted::Inits()"), 1);
    EXPECT_EQ(context_->QueueLength(), 0);
}

TEST_F(ScriptableObjectTest, PropertiesPendingReachTheScriptAfterInit) {
    TestObject* a = Make("a");
    SoupPtr soup;
    soup.SetNamedTag(Ryn::PString("n"), int32_t(42));
    a->SetPendingProperties(soup);
    // Takes this one object through its stages without RunDelayedInit, and takes it off the queue.
    // The soup's n of 42 goes through the script's SetProperties into the member that is read back
    // below.
    a->Complete(*context_);
    EXPECT_FALSE(a->IsQueued());
    EXPECT_EQ(context_->QueueLength(), 0);
    EXPECT_FALSE(a->PropertiesPending());
    EXPECT_EQ(Ask(a, "$int@Counted::Properties()"), 42);
}

// No class, or one that is not a game object, leaves the object failed:
// no Init runs and no error is raised.
TEST_F(ScriptableObjectTest, WithoutAUsableClassTheObjectStaysFailed) {
    // Two ways to fail: "Missing" names a class the harness was not given, while "NotAGameObject"
    // exists but does not derive from a game object. Both must end with no class attached.
    TestObject* none = Make("none");
    none->ownClass = "Missing";
    TestObject* plain = Make("plain");
    plain->ownClass = "NotAGameObject";
    context_->RunDelayedInit();
    for (TestObject* object : {none, plain}) {
        EXPECT_TRUE(object->HasFailed());
        EXPECT_EQ(object->GetGSClass(), nullptr);
    }
    // Both attaches were tried, and no "init" event follows either of them.
    EXPECT_EQ(events_, (std::vector<std::string>{"none attach", "plain attach"}));
}

TEST_F(ScriptableObjectTest, BlankTextStoresNothingAndGivesBackTheAssetsClass) {
    TestObject* a = Make("a");
    a->SetScriptText(Ryn::String("other"));
    // The stored text takes effect when the queue runs: the first lookup then already answers with
    // Other, and Counted is not attached in between.
    EXPECT_EQ(a->classAsks, 0) << "before Init a text is only stored";
    context_->RunDelayedInit();
    EXPECT_EQ(ClassName(a), "Other");
    EXPECT_EQ(Ask(a, "$int@Other::Inits()"), 1);

    // Text made of white space alone counts as no text. The stored "other" is cleared and, as Init
    // has already run, the object changes class at once without another queue pass. The new
    // Counted instance gets its own Init, so its count is 1.
    a->SetScriptText(Ryn::String("  \n"));
    EXPECT_TRUE(a->StoredScriptText().IsEmpty());
    EXPECT_EQ(ClassName(a), "Counted");
    EXPECT_FALSE(a->HasFailed());
    EXPECT_EQ(Ask(a, "$int@Counted::Inits()"), 1);
    EXPECT_EQ(std::string(a->GetScriptText().c_str()), kDefaultWithoutSpec);
}

// Nothing is stored, so GetScriptText gives the default text, and setting that is the same as
// setting none. Neither it nor the blank text may cause a new lookup or a new instance.
TEST_F(ScriptableObjectTest, SettingTheDefaultTextChangesNothing) {
    TestObject* a = Make("a");
    context_->RunDelayedInit();
    // The instance itself is compared because the Init count could not show a replacement: a fresh
    // Counted would also report 1.
    const GSRuntime::GSReference instance = a->reference;
    const int asks = a->classAsks;
    a->SetScriptText(a->GetScriptText());
    a->SetScriptText(Ryn::String(" \t\r\n"));
    EXPECT_TRUE(a->StoredScriptText().IsEmpty());
    EXPECT_EQ(a->classAsks, asks);
    EXPECT_EQ(a->reference, instance);
    EXPECT_EQ(Ask(a, "$int@Counted::Inits()"), 1);
}

// The text streams as an ANSI string; a changed one read back re-attaches.
TEST_F(ScriptableObjectTest, TextStreamsAndAReadTextReattaches) {
    TestObject* a = Make("a");
    context_->RunDelayedInit();
    Ryn::DynamicBuffer buffer;
    {
        TBuffer stream(&buffer, false);
        stream.WriteAnsiString(Ryn::String("other"));
        // The writing left the position at the end, so it goes back to the start for Read to find
        // the text just written.
        stream.Rewind();
        a->Read(stream);
    }
    EXPECT_EQ(ClassName(a), "Other");
    Ryn::DynamicBuffer out;
    {
        TBuffer stream(&out, false);
        a->Write(stream);
    }
    // Four bytes of length, lowest first, then the five characters with no terminator: 9 bytes in
    // all. The length is passed explicitly because the zero bytes would otherwise end the expected
    // string after "\5".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), out.DataLength()), std::string("\5\0\0\0other", 9));
}

TEST_F(ScriptableObjectTest, DeletedWhileQueuedLeavesTheQueue) {
    Make("a");
    Make("b");
    // Erasing the pointer deletes the first object while it is still queued. Its destruction must
    // remove the entry, or the pass below would run stages on a deleted object.
    objects_.erase(objects_.begin());
    EXPECT_EQ(context_->QueueLength(), 1);
    context_->RunDelayedInit();
    EXPECT_EQ(events_, (std::vector<std::string>{"b attach", "b init"}));
}

// ---- With a spec, in an installation ----

class SpecObject : public ScriptableObject {
public:
    // Made without a context, and GetScriptClass is not overridden, so these tests use the real
    // lookup and compile the text when they ask for the class.
    explicit SpecObject(KorvexBaseSpec* spec) : ScriptableObject(nullptr), spec_(spec) {}
    KorvexBaseSpec* GetSpec() override {
        // Each call adds a reference for its caller, so the one the fixture holds is still there
        // to be released in TearDown.
        spec_->AddReference();
        return spec_;
    }

private:
    KorvexBaseSpec* spec_;
};

class ScriptableSpecTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = SharedScriptInstall();
        ASSERT_TRUE(UseSharedScriptInstall());
        // The installation is shared between tests, so scripts left in the asset's folder by an
        // earlier one are removed first.
        fs::remove_all(AssetFolder());
        fs::create_directories(AssetFolder());
        cache_ = new SpecCache;
    }
    void TearDown() override {
        PlovendrikSpec* held = spec_;
        // The spec is released before the cache that created it is deleted, and the content
        // folders are shut down last.
        ReleaseAssetSpec(held);
        delete cache_;
        ShutdownContentFolders();
    }

    // The folder name has to agree with the name and the KUID that NewSpec passes, 5 and 31, for
    // the asset's scripts to be found here.
    fs::path AssetFolder() const { return root_ / "UserData/local/kuid_5_31"; }
    fs::path CacheFolder() const { return root_ / "UserData/cache"; }

    // Creates the spec through the cache from a configuration built in memory, with the given
    // library as "script" and the given class as "class". The reference is kept in spec_ until
    // TearDown.
    KorvexBaseSpec* NewSpec(const char* script, const char* cls) {
        SoupPtr config;
        config.EnsureSoup();
        config.SetNamedTag(Ryn::PString("kuid"), KUID(5, 31, 0));
        config.SetNamedTag(Ryn::PString("kind"), "behavior");
        config.SetNamedTag(Ryn::PString("korvex-build"), 3.3f);
        config.SetNamedTag(Ryn::PString("script"), script);
        config.SetNamedTag(Ryn::PString("class"), cls);
        QelScript_KorvexBaseSpecFactory factory;
        cache_->SetDefaultFactory(&factory);
        // The cast relies on the default factory set just above, which makes specs of this type.
        spec_ = static_cast<KorvexBaseSpec*>(
            cache_->CreateSpec(Ryn::PString("local"), Ryn::String(), Ryn::String("kuid_5_31"), KUID(5, 31, 0), config));
        // The factory is a local of this function, so the cache must let go of it before the
        // return or it would keep a pointer to a dead object.
        cache_->SetDefaultFactory(nullptr);
        return spec_;
    }

    fs::path root_;
    SpecCache* cache_ = nullptr;
    KorvexBaseSpec* spec_ = nullptr;
};

TEST_F(ScriptableSpecTest, DefaultTextIncludesTheSpecsLibraryAndDerivesItsClass) {
    // No L.gs is written anywhere in this test: the default text is put together from the two
    // names and nothing is compiled.
    ASSERT_NE(NewSpec("L.gs", "C"), nullptr);
    SpecObject object(spec_);
    EXPECT_EQ(std::string(object.GetScriptText().c_str()),
              "include \"Korvex.gs\"\n"
              "\n"
              "include \"L.gs\"\n"
              "\n"
              "class CustomObject isclass C\n"
              "{\n"
              "  public void Init(Asset self)\n"
              "  {\n"
              "    inherited(self);\n"
              "    //...\n"
              "  }\n"
              "};\n"
              "\n");
    EXPECT_EQ(object.GetAssetKUID(), KUID(5, 31, 0));
}

// The own text is compiled from the cache folder against the asset's cached
// libraries, with the asset's folder searched before the cache (whose
// helper.gs would not compile) and the installed scripts last; both
// temporary files go again, and so does a failed compile's.
TEST_F(ScriptableSpecTest, OwnTextCompilesIntoCustomObjectThroughTheCache) {
    ASSERT_NE(NewSpec("rule.gs", "Rule"), nullptr);
    // Both folders get a helper.gs, and this is the one that compiles. If the cache were searched
    // first, the broken copy would be taken and GetScriptClass would give null.
    std::ofstream(AssetFolder() / "helper.gs") << "class Helper\n{\n  public int Two(void) { return 2; }\n};\n";
    std::ofstream(AssetFolder() / "rule.gs") << "include \"Korvex.gs\"\ninclude \"helper.gs\"\n"
                                                "class Rule isclass KorvexGameObject\n{\n};\n";
    // SetUp creates the asset's folder but not this one, and the file below needs it to exist.
    fs::create_directories(CacheFolder());
    std::ofstream(CacheFolder() / "helper.gs") << "this does not compile\n";
    // Taken before the compile, which adds folders to the search list for its own use; the size is
    // compared again afterwards.
    const std::size_t searched = GSCompiler::SearchPathList::Entries().size();
    SpecObject object(spec_);
    // The text names the asset's library, its helper and the installed Korvex.gs, so compiling it
    // needs each of the places searched.
    object.SetScriptText(Ryn::String(
        "include \"Korvex.gs\"\ninclude \"rule.gs\"\ninclude \"helper.gs\"\n"
        "class CustomObject isclass Rule\n{\n  public int Two(void) { Helper h = new Helper(); "
        "return h.Two(); }\n};\n"));
    GSRuntime::GSClass* cls = object.GetScriptClass();
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->name, "CustomObject");
    // Being a Rule shows that the class was linked against the asset's own library and not just
    // compiled.
    EXPECT_TRUE(cls->IsA("Rule"));
    EXPECT_FALSE(fs::exists(CacheFolder() / "temp_object.gs"));
    EXPECT_FALSE(fs::exists(CacheFolder() / "temp_object.gsl"));
    EXPECT_EQ(GSCompiler::SearchPathList::Entries().size(), searched) << "the search list is given back";

    // The parent class does not exist, so this compile fails. The result must be null rather than
    // the class from the earlier text, and the temporary files must go on this path as well.
    object.SetScriptText(Ryn::String("class CustomObject isclass Missing { };\n"));
    EXPECT_EQ(object.GetScriptClass(), nullptr);
    EXPECT_FALSE(fs::exists(CacheFolder() / "temp_object.gs"));
    EXPECT_FALSE(fs::exists(CacheFolder() / "temp_object.gsl"));
}

}  // namespace
