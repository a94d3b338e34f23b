// The stand-in plug-in kernel: the module's export asked once per render
// kernel, resource types and material kinds registered where they belong,
// and material replacements followed by the material manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ryn/Material.h"
#include "ryn/MaterialPlugin.h"
#include "ryn/Plugin.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"

namespace {

// Create gives no resource: the tests that use this type look types up by name and do not ask one
// for a resource.
class TestType : public Ryn::ResourceTypeBase {
public:
    using ResourceTypeBase::ResourceTypeBase;
    Ryn::Resource* Create(const Ryn::PString&, Ryn::ResourceDatabase*) override { return nullptr; }
};

// A kind drawn only while the display has the capability; else the replacement.
class TestPlugin : public Ryn::MaterialPlugin {
public:
    TestPlugin(const char* kind, int capability, const char* replacement)
        : MaterialPlugin(kind, "11111111-2222-3333-4444-555555555555"), capability_(capability),
          replacement_(replacement) {}
    // The replacement is written only together with a false answer; when the kind is supported,
    // the caller's string is left as it was.
    bool IsSupported(Ryn::Display& display, Ryn::PString* replacement) override {
        if (display.HasCapability(capability_)) return true;
        *replacement = Ryn::PString(replacement_);
        return false;
    }
    Ryn::Material* CreateMaterial(Ryn::MaterialManager& manager, Ryn::RenderKernel*) override {
        // Counts the materials made here, which lets a test tell them from replacements: the count
        // stays 0 while "fancy" is answered with "onetex".
        ++made;
        auto* material = new Ryn::Material(&manager, Ryn::PString(GetKind()));
        material->GetPluginInstance().Assign(this);
        return material;
    }
    int made = 0;

private:
    int capability_;
    // Not owned: the text must outlive the plug-in. The string literals passed in GetTestPlugins
    // do.
    const char* replacement_;
};

int g_calls = 0;

// The list is static because its address is returned. Each call fills it with five new objects, so
// whoever needs the pointers of an earlier call must have copied them by then.
Ryn::PluginList* GetTestPlugins() {
    ++g_calls;
    static Ryn::PluginList list;
    // "test.abc" is found by its kind as the extension, while "korvex.x" names its own, ".x".
    // "ping" and "pong" need the same capability and name each other, so without capability 41
    // neither leads to a material.
    list = {new TestType("test.abc", "11111111-2222-3333-4444-555555555556"),
            new TestType("korvex.x", "11111111-2222-3333-4444-555555555557", ".x"),
            new TestPlugin("fancy", 40, "onetex"), new TestPlugin("ping", 41, "pong"),
            new TestPlugin("pong", 41, "ping")};
    return &list;
}

class PluginKernelTest : public ::testing::Test {
protected:
    void SetUp() override { g_calls = 0; }
    // Stop takes back what Start set, so that the next test again begins without an export. It
    // runs while resources_, which Start was given, still exists.
    void TearDown() override { Ryn::PluginKernel::Stop(); }
    Ryn::ResourceSystem resources_;
};

TEST_F(PluginKernelTest, EachRenderKernelAsksTheExportOnceAndKeepsThePluginsInOrder) {
    // This kernel is made before Start: it has no plug-ins, and it gains none later either.
    Ryn::RenderKernel before(nullptr, 1.0f);
    EXPECT_EQ(g_calls, 0);
    EXPECT_TRUE(before.GetPlugins().empty());

    Ryn::PluginKernel::Start(&GetTestPlugins, &resources_);
    auto first = std::make_unique<Ryn::RenderKernel>(nullptr, 1.0f);
    EXPECT_EQ(g_calls, 1);
    ASSERT_EQ(first->GetPlugins().size(), 5u);
    const char* kinds[] = {"test.abc", "korvex.x", "fancy", "ping", "pong"};
    for (size_t i = 0; i < 5; ++i) EXPECT_STREQ(first->GetPlugins()[i]->GetKind(), kinds[i]);
    EXPECT_EQ(resources_.FindType("a/b.test.abc"), first->GetPlugins()[0]);
    EXPECT_EQ(resources_.FindType("a/b.x"), first->GetPlugins()[1]);
    // The whole kind "test.abc" is the extension; its last part alone finds nothing.
    EXPECT_EQ(resources_.FindType("a/b.abc"), nullptr);
    EXPECT_TRUE(first->GetMaterialManager()->HasKind("FANCY"));

    // A second kernel gets plug-ins of its own.
    Ryn::RenderKernel second(nullptr, 1.0f);
    EXPECT_EQ(g_calls, 2);
    ASSERT_EQ(second.GetPlugins().size(), 5u);
    EXPECT_NE(second.GetPlugins()[2], first->GetPlugins()[2]);
    EXPECT_TRUE(second.GetMaterialManager()->HasKind("ping"));
    EXPECT_FALSE(before.GetMaterialManager()->HasKind("ping"));
}

TEST_F(PluginKernelTest, TheManagerMakesTheReplacementWhileTheDisplayCannotDrawAKind) {
    Ryn::PluginKernel::Start(&GetTestPlugins, &resources_);
    Ryn::RenderKernel kernel(nullptr, 1.0f);
    // Index 2 is "fancy" in the order of the export. The cast gives access to the count in made.
    auto* fancy = dynamic_cast<TestPlugin*>(kernel.GetPlugins()[2]);
    ASSERT_NE(fancy, nullptr);
    Ryn::MaterialManager& manager = *kernel.GetMaterialManager();

    Ryn::Material* material = nullptr;
    ASSERT_EQ(manager.Lookup("a.m.fancy", &material), Ryn::kMaterialOk);
    EXPECT_EQ(material->GetKind().View(), "onetex");
    EXPECT_EQ(fancy->made, 0);
    material->ReleaseReference();

    // The plug-in is asked again at the next lookup, so a capability switched on after the kernel
    // was made counts from then on.
    kernel.GetDisplay()->SetCapability(40, true);
    ASSERT_EQ(manager.Lookup("b.m.fancy", &material), Ryn::kMaterialOk);
    EXPECT_EQ(material->GetKind().View(), "fancy");
    EXPECT_EQ(material->GetPluginInstance().Get(), fancy);
    EXPECT_EQ(fancy->made, 1);
    // A clone is made by the plug-in too.
    Ryn::Material* copy = material->Clone();
    EXPECT_EQ(fancy->made, 2);
    EXPECT_TRUE(copy->Equals(*material));
    copy->ReleaseReference();
    material->ReleaseReference();
}

TEST_F(PluginKernelTest, ReplacementsThatNameEachOtherEndWithNoMaterial) {
    Ryn::PluginKernel::Start(&GetTestPlugins, &resources_);
    Ryn::RenderKernel kernel(nullptr, 1.0f);
    Ryn::Material* material = nullptr;
    // Lookup goes from ping to pong and back to ping; the circle must end in an answer instead of
    // an endless loop, with the out pointer still null.
    EXPECT_EQ(kernel.GetMaterialManager()->Lookup("a.m.ping", &material), Ryn::kMaterialUnknown);
    EXPECT_EQ(material, nullptr);
    EXPECT_EQ(kernel.GetMaterialManager()->CreateInstance("pong"), nullptr);
}

}  // namespace
