// Export of a checked container tree into a soup: which tags are written
// after a failure, kinds mapped back, children under their export names with
// their bound checks run, and a raw soup written as it is.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ContainerFixture.h"
#include "check/CheckNames.h"

namespace checktest {
namespace {

using DUZIri::Container;
using DUZIri::Tag;
using DUZIri::TagType;
using Ryn::PString;

// "name=value" per tag of the soup, "name{...}" for a nested soup.
std::string Written(const SoupPtr& soup) {
    std::string out;
    for (int32_t i = 0; i < soup.CountTags(); ++i) {
        if (!out.empty()) out += ' ';
        const PString name = soup.GetIndexedTagName(i);
        out += name.c_str();
        if (soup.GetNamedTagType(name) == kTagContainer)
            out += "{" + Written(soup.GetIndexedSoup(i)) + "}";
        else
            out += std::string("=") + soup.GetIndexedTag(i).c_str();
    }
    return out;
}

int g_checksRun = 0;
bool PassingCheck(Container&, const SoupPtr&) {
    ++g_checksRun;
    return true;
}
bool FailingCheck(Container&, const SoupPtr&) {
    ++g_checksRun;
    return false;
}

class ContainerExportTest : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        StartDataManager();
        top_ = std::make_unique<Container>();
        top_->name = PString("traincar");
        top_->wholeConfiguration = true;
        g_checksRun = 0;
        out_.EnsureSoup();
    }
    void TearDown() override {
        top_.reset();
        ContainerTest::TearDown();
    }
    static Tag& AddTag(Container& owner, const char* name, TagType type, const char* value) {
        Tag* tag = owner.CreateTag(int32_t(owner.tags.size()), owner, PString(name));
        tag->type = type;
        tag->value = value;
        owner.AddTag(tag);
        return *tag;
    }
    static Container& AddChild(Container& parent, const char* name, const char* exportName = "") {
        auto* child = new Container;
        child->name = PString(name);
        child->exportName = PString(exportName);
        child->parent = &parent;
        parent.AddChildContainer(child);
        return *child;
    }
    std::unique_ptr<Container> top_;
    SoupPtr out_;
};

TEST_F(ContainerExportTest, RemappedKindsAreWrittenAsTheKindsTheyCameFrom) {
    const char* const cases[][2] = {
        {"Tunnel", "bridge"},          {"double-track", "bridge"},        {"CHUNKY-TRACK", "track"},
        {"mesh-reducing-track", "track"}, {"obsolete-track", "track"},    {"scenery-trackside", "scenery"},
        {"Spline", "spline"},          {"TrainCar", "traincar"},          {"bridge", "bridge"},
    };
    for (const auto& [kind, written] : cases) {
        SCOPED_TRACE(kind);
        top_->tags.clear();
        Tag& tag = AddTag(*top_, "kind", TagType::kString, kind);
        SoupPtr out;
        EXPECT_TRUE(top_->ExportToSoup(out));
        EXPECT_EQ(Written(out), std::string("kind=") + written);
        EXPECT_STREQ(tag.value.c_str(), written);  // the tag keeps what was written
    }
}

// After a failed tag, plain floats and strings are no longer written; every
// other exported type still is, and a type without an export never is.
TEST_F(ContainerExportTest, AfterAFailureOnlyPlainFloatsAndStringsStopBeingWritten) {
    AddTag(*top_, "mass", TagType::kFloat, "12.5");
    AddTag(*top_, "unused", TagType::kUnused, "1");
    AddTag(*top_, "description", TagType::kString, "");  // empty: fails
    AddTag(*top_, "width", TagType::kFloat, "2");
    AddTag(*top_, "company", TagType::kString, "Brick Works");
    AddTag(*top_, "count", TagType::kInt, "3");
    AddTag(*top_, "visible", TagType::kBool, "1");
    EXPECT_FALSE(top_->ExportToSoup(out_));
    EXPECT_EQ(Written(out_), "mass=12.5 description= count=3 visible=1");
    EXPECT_EQ(Findings(), std::vector<std::string>{"E emptystringerr(description,traincar)"});
}

// A failure of a type written whatever came before still makes the export fail.
TEST_F(ContainerExportTest, AFailedIntFailsTheExportWithoutStoppingLaterTags) {
    Tag& count = AddTag(*top_, "count", TagType::kInt, "0");
    count.rules.push_back([](Tag&, const SoupPtr&) { return false; });
    count.ruleArguments.emplace_back();
    AddTag(*top_, "mass", TagType::kFloat, "1");
    AddTag(*top_, "after", TagType::kInt, "7");
    EXPECT_FALSE(top_->ExportToSoup(out_));
    EXPECT_EQ(Written(out_), "count=0 after=7");
}

// Children go under their export name (else their own), replacing what the
// output held under it; each child's bound checks run even when its export
// failed, the top container's own do not.
TEST_F(ContainerExportTest, ChildrenAreWrittenUnderTheirExportNamesWithTheirChecksRun) {
    out_.SetNamedTag(PString("mesh-table"), int32_t(5));
    top_->AddValidator(&FailingCheck, SoupPtr());
    Container& table = AddChild(*top_, "meshes", "mesh-table");
    Container& body = AddChild(table, "default");
    AddTag(body, "mesh", TagType::kUnknown, "body.im");
    body.AddValidator(&PassingCheck, SoupPtr());
    Container& lights = AddChild(*top_, "lights");
    AddTag(lights, "name", TagType::kString, "");
    lights.AddValidator(&PassingCheck, SoupPtr());
    EXPECT_FALSE(top_->ExportToSoup(out_));
    EXPECT_EQ(Written(out_), "mesh-table{default{mesh=body.im}} lights{name=}");
    EXPECT_EQ(g_checksRun, 2);

    DUZIri::ErrorHandler::Instance()->Clear();
    g_checksRun = 0;
    delete &lights;
    AddChild(*top_, "smoke").AddValidator(&FailingCheck, SoupPtr());
    SoupPtr again;
    EXPECT_FALSE(top_->ExportToSoup(again));  // only the child's check failed
    EXPECT_EQ(Written(again), "mesh-table{default{mesh=body.im}} smoke{}");
    EXPECT_EQ(g_checksRun, 2);
    EXPECT_EQ(Findings(), std::vector<std::string>{});
}

// A container holding a raw soup writes it as "extensions" and nothing else.
TEST_F(ContainerExportTest, ARawSoupIsWrittenAsExtensionsAndNothingElse) {
    AddTag(*top_, "count", TagType::kInt, "1");
    AddChild(*top_, "child");
    SoupPtr raw = SoupFromText("anything \"goes\"\ninner\n{\n  deep 1\n}\n");
    top_->SetRawSoup(raw);
    raw.SetNamedTag(PString("later"), int32_t(2));  // the container holds its own copy
    out_.SetNamedTag(PString("extensions"), "old");
    out_.SetNamedTag(PString("other"), int32_t(1));
    EXPECT_TRUE(top_->ExportToSoup(out_));
    EXPECT_EQ(Written(out_), "other=1 extensions{anything=goes inner{deep=1}}");
}

// The validate road drops the soup, so it runs the export's checks without
// one: the same result, findings, container checks run, and tags left as the
// export leaves them (kinds mapped back, string-KUID names lowered).
TEST_F(ContainerExportTest, CheckingWithoutTheSoupDoesWhatTheExportDoes) {
    auto build = [](Container& top) {
        AddTag(top, "kind", TagType::kString, "Tunnel");
        Tag& count = AddTag(top, "count", TagType::kInt, "0");
        count.rules.push_back([](Tag&, const SoupPtr&) { return false; });
        count.ruleArguments.emplace_back();
        AddTag(top, "description", TagType::kString, "");
        AddTag(top, "mass", TagType::kFloat, "1");
        AddTag(top, "Loco", TagType::kStringKUID, "<kuid:5:10>");
        AddTag(top, "size", TagType::kVector3, "1,2");
        top.AddValidator(&FailingCheck, SoupPtr());
        Container& table = AddChild(top, "meshes", "mesh-table");
        AddTag(AddChild(table, "default"), "mesh", TagType::kString, "");
        table.AddValidator(&FailingCheck, SoupPtr());
        Container& raw = AddChild(top, "extra");
        raw.SetRawSoup(SoupFromText("anything 1\n"));
        raw.AddValidator(&PassingCheck, SoupPtr());
    };
    build(*top_);
    const bool exported = top_->ExportToSoup(out_);
    const std::vector<std::string> exportFindings = Findings();
    const int exportChecks = g_checksRun;
    std::vector<std::string> exportTree;
    Describe(*top_, "", exportTree);
    EXPECT_FALSE(exported);
    // The failed count stops the description; the vector and the child's string still file.
    EXPECT_EQ(exportFindings,
              (std::vector<std::string>{"E $tet_val_arraywrongsize", "E emptystringerr(mesh,default)"}));

    DUZIri::ErrorHandler::Instance()->Clear();
    g_checksRun = 0;
    Container checked;
    checked.name = PString("traincar");
    checked.wholeConfiguration = true;
    build(checked);
    EXPECT_EQ(checked.CheckExport(), exported);
    EXPECT_EQ(Findings(), exportFindings);
    EXPECT_EQ(g_checksRun, exportChecks);
    std::vector<std::string> checkedTree;
    Describe(checked, "", checkedTree);
    EXPECT_EQ(checkedTree, exportTree);
    EXPECT_NE(std::find(checkedTree.begin(), checkedTree.end(), "traincar/loco:17=<kuid:5:10>"), checkedTree.end());
}

// A configuration checked and written back: the kind the walk chose by the
// bridge's height is written as "bridge", a nested soup under the name its
// definition saves it by, tags in the soup types of their definitions.
TEST_F(ContainerExportTest, ACheckedConfigurationIsWrittenAsTheCheckerUnderstoodIt) {
    top_.reset();
    const std::string kinds = R"(
asset-base
{
  top-level 1
  subpossibilities
  {)" + kHeadTagDefinitions + R"(    height
    {
      kind value
      type float
    }
    span
    {
      kind value
      type int
    }
    parts
    {
      kind element
      element-type part
    }
  }
}
tunnel
{
  top-level 1
  inherit
  {
    asset-base ""
  }
}
)";
    const char* const containers = R"(
part
{
  savingname "mesh-table"
  subpossibilities
  {
    mesh
    {
      kind value
      type string
    }
  }
}
)";
    DUZIri::DataManager::Shutdown();  // started over these definitions
    StartWithDefinitions(kinds, containers);
    auto driver = Load("kuid <kuid:5:10>\nusername Arch\nkind bridge\nkorvex-build 3.3\nheight 5\nspan 12\n"
                       "parts\n{\n  mesh \"arch.im\"\n}\n");
    ASSERT_EQ(Findings(), std::vector<std::string>{});
    SoupPtr out;
    out.EnsureSoup();
    EXPECT_TRUE(driver->ExportToSoup(out));
    EXPECT_EQ(Findings(), std::vector<std::string>{});
    EXPECT_EQ(out.GetNamedTagType(PString("span")), kTagInts);
    EXPECT_EQ(out.GetNamedTagType(PString("height")), kTagFloats);
    EXPECT_EQ(Written(out),
              "kuid=<kuid:5:10> username=Arch kind=bridge korvex-build=3.3 height=5 span=12 mesh-table{mesh=arch.im}");
}

}  // namespace
}  // namespace checktest
