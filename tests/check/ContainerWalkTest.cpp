// The configuration walk: loading a configuration, nested soups and value
// tags, missing compulsory tags, obsolete entries, the binding of container
// checks, and checks that leave the loaded definitions as they were.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ContainerFixture.h"
#include "check/CheckNames.h"
#include "check/ContainerChecks.h"

namespace checktest {
namespace {

using DUZIri::Container;
using DUZIri::Names;
using Ryn::PString;

const std::string kKinds = R"(
asset-base
{
  subpossibilities
  {)" + kHeadTagDefinitions + R"(    description
    {
      kind value
      type string
    }
    alias
    {
      kind value
      type kuid
    }
  }
  obsolete-tag
  {
    old-tag
    {
      kind value
      type string
      obsolete-version 3.0
    }
    ancient
    {
      kind value
      type string
    }
    old-soup
    {
      kind element
      element-type bogey
      obsolete-version 3.0
    }
  }
  validation
  {
    hasvalidtexturefile
    {
      from base
    }
    meshtablehasshadow
    {
      from base
    }
  }
}
traincar
{
  top-level 1
  inherit
  {
    asset-base ""
  }
  subpossibilities
  {
    mesh0
    {
      kind value
      type string
      sequence 1
    }
    mesh10
    {
      kind value
      type string
      sequence 1
    }
    ab0
    {
      kind value
      type int
      sequence 1
    }
    plain0
    {
      kind value
      type int
    }
    bogey
    {
      kind element
      element-type bogey
    }
    wheels
    {
      kind element
      element-type nothing-defined
    }
    exhaust
    {
      icon smoke
    }
    queues
    {
      container-type0 queue
      container-type1 "big-queue"
    }
    template-bad
    {
      kind widget
    }
  }
  validation
  {
    uniquenames 1
    meshtablehasshadow
    {
      from traincar
    }
  }
}
texture
{
  top-level 1
  inherit
  {
    asset-base ""
  }
  subpossibilities
  {
    kuid
    {
      kind value
      type kuid
      compulsory 1
    }
    texture
    {
      kind value
      type string
      compulsory 1
    }
  }
}
bridge
{
  top-level 1
}
double-track
{
  top-level 1
}
tunnel
{
  top-level 1
}
track
{
  top-level 1
}
scenery
{
  top-level 1
}
scenery-trackside
{
  top-level 1
}
)";

const char* const kContainers = R"(
bogey
{
  subpossibilities
  {
    rate
    {
      kind value
      type float
      compulsory 1
    }
    file
    {
      kind value
      type string
    }
    axle
    {
      kind value
      type int
      compulsory 1
      default 2
    }
  }
}
smoke
{
  savingname smoke
}
queue
{
  subpossibilities
  {
    size
    {
      kind value
      type int
    }
  }
}
big-queue
{
}
)";

const char* const kCarHead = "kuid <kuid:5:10>\nusername car\nkind traincar\n";

std::string Car(const std::string& build, const std::string& body) {
    return std::string(kCarHead) + "korvex-build " + build + "\n" + body;
}

// The soup's names and texts, nested soups in braces: equal texts, equal soups.
std::string SoupText(const SoupPtr& soup) {
    std::string out;
    for (int32_t i = 0; i < soup.CountTags(); ++i) {
        out += soup.GetIndexedTagName(i).c_str();
        const SoupPtr sub = soup.GetIndexedSoup(i);
        out += sub.IsNull() ? "=" + std::string(soup.GetIndexedTag(i).c_str()) : "{" + SoupText(sub) + "}";
        out += ";";
    }
    return out;
}

class ContainerWalkTest : public ContainerTest {
protected:
    void SetUp() override {
        ContainerTest::SetUp();
        StartWithDefinitions(kKinds, kContainers);
    }
    void TearDown() override {
        driver_.reset();
        ContainerTest::TearDown();
    }
    std::vector<std::string> Walk(const std::string& configText, bool expected = true) {
        bool loaded = false;
        driver_ = Load(configText, &loaded);
        EXPECT_EQ(loaded, expected) << configText;
        return Findings();
    }
    std::vector<std::string> Tree() {
        std::vector<std::string> out;
        Describe(*driver_, "", out, false);
        return out;
    }
    std::unique_ptr<Container> driver_;
};

TEST_F(ContainerWalkTest, KindsAreRemappedByWhatTheConfigurationHolds) {
    const struct {
        const char* body;
        const char* type;
    } cases[] = {
        {"kind bridge\nheight -0.0005\n", "double-track"},
        {"kind bridge\nheight 0.001\n", "double-track"},
        {"kind bridge\nheight -0.001\n", "double-track"},
        {"kind bridge\nheight 0.0011\n", "tunnel"},
        {"kind bridge\nheight -0.002\n", "bridge"},
        {"kind bridge\n", "double-track"},
        {"kind track\nunit_mesh x\n", "track"},  // the track remap is for builds the upgrade handles
        {"kind scenery\ntrackside 2\n", "scenery-trackside"},
        {"kind scenery\n", "scenery"},
    };
    for (const auto& c : cases) {
        bool loaded = false;
        driver_ = Load(std::string("korvex-build 2.9\n") + c.body, &loaded);
        EXPECT_TRUE(loaded) << c.body;
        EXPECT_STREQ(driver_->type.c_str(), c.type) << c.body;
        EXPECT_STREQ(driver_->name.c_str(), c.type) << c.body;
        EXPECT_TRUE(driver_->wholeConfiguration);
        EXPECT_EQ(driver_->position, 0);
        driver_.reset();
        DUZIri::ErrorHandler::Instance()->Clear();
    }
}

// Configurations before build 2.9 are rewritten into the current form before
// the walk, in the caller's soup; the build they declared still picks the
// remap of an old track.
TEST_F(ContainerWalkTest, ConfigurationsBeforeBuild29AreUpgradedFirst) {
    for (const char* build : {"", "korvex-build 2.89\n", "korvex-build 1.3\n", "korvex-build 2\n"}) {
        bool loaded = true;
        driver_ = Load(std::string("kuid <kuid:5:10>\nname car\n") + build + "kind track\nunit_mesh x\n", &loaded);
        EXPECT_FALSE(loaded) << build;
        EXPECT_EQ(Findings(), std::vector<std::string>{"E nokindspecification"}) << build;
        EXPECT_EQ(config_.GetNamedTagAsFloat(Ryn::PString("korvex-build"), 0.0f), 2.9f) << build;
        EXPECT_EQ(config_.GetNamedTagText(Ryn::PString("username")).Std(), "car") << build;
        EXPECT_FALSE(config_.HasNamedTag(Ryn::PString("name"))) << build;
        driver_.reset();
        DUZIri::ErrorHandler::Instance()->Clear();
    }
    // The walk sees the tags the upgrade wrote (these small definitions know none of them).
    EXPECT_EQ(Walk(Car("2.5", "")),
              (std::vector<std::string>{"E nodefinition(bogeys,traincar)", "E nodefinition(category-era,traincar)",
                                        "E nodefinition(category-class,traincar)",
                                        "E nodefinition(category-region,traincar)"}));
    EXPECT_EQ(config_.GetNamedTagAsFloat(Ryn::PString("korvex-build"), 0.0f), 2.9f);
}

// On the whole road the upgrade removes "rem" and the numbered regions before
// the tags are set up; "!" stays, and so does a region left after a gap.
TEST_F(ContainerWalkTest, CommentsAndNumberedRegionsOfOldConfigurations) {
    const struct {
        const char* build;
        std::vector<std::string> findings;
    } cases[] = {
        {"2.4", {"W obsoletetag(category-region-2,traincar)"}},
        {"2.5", {"E nodefinition(!,traincar)", "W obsoletetag(category-region-2,traincar)"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> about;
        for (const std::string& finding :
             Walk(Car(c.build, "rem x\n! y\ncategory-region-0 au\ncategory-region-2 nz\n")))
            if (finding.find("(!,") != std::string::npos || finding.find("(rem,") != std::string::npos ||
                finding.find("category-region-") != std::string::npos)
                about.push_back(finding);
        EXPECT_EQ(about, c.findings) << c.build;
        EXPECT_FALSE(config_.HasNamedTag(Ryn::PString("rem")));
        EXPECT_EQ(config_.GetNamedTagText(Ryn::PString("category-region")).Std(), "AU");
        driver_.reset();
        DUZIri::ErrorHandler::Instance()->Clear();
    }
}

TEST_F(ContainerWalkTest, NoKindOrAKindWithoutDefinitionStops) {
    EXPECT_EQ(Walk("korvex-build 3.3\nusername x\n", false), std::vector<std::string>{"E nokindtag"});
    EXPECT_TRUE(driver_->tags.empty() && driver_->keyTags.empty());
    DUZIri::ErrorHandler::Instance()->Clear();
    EXPECT_EQ(Walk("korvex-build 3.3\nkind water\n", false), std::vector<std::string>{"E nokindspecification"});
    EXPECT_TRUE(driver_->name.IsEmpty());
}

TEST_F(ContainerWalkTest, ACleanConfigurationGivesNoFindingsAndKeyTagsComeFirst) {
    EXPECT_TRUE(Walk(Car("3.3", "description \"A car\"\nmesh0 body.im\n")).empty());
    EXPECT_EQ(Tree(), (std::vector<std::string>{"traincar/kuid:14=<kuid:5:10>", "traincar/username:1=car",
                                                "traincar/kind:1=traincar", "traincar/korvex-build:0=3.3",
                                                "traincar/description:1=A car", "traincar/mesh0:1=body.im"}));
    EXPECT_TRUE(driver_->keyTags.empty());
}

TEST_F(ContainerWalkTest, NumberedAndLanguageTagsUseTheirBaseDefinition) {
    const auto findings =
        Walk(Car("3.3", "description-fr \"Wagon\"\nusername-de Wagen\nmesh12 a\nmesh123 b\nab7 3\nplain03 4\nx7 5\n"));
    EXPECT_EQ(findings, (std::vector<std::string>{"E nodefinition(plain03,traincar)", "E nodefinition(x7,traincar)"}));
    EXPECT_EQ(Tree(), (std::vector<std::string>{
                          "traincar/kuid:14=<kuid:5:10>", "traincar/username:1=car", "traincar/kind:1=traincar",
                          "traincar/korvex-build:0=3.3", "traincar/description-fr:1=Wagon",
                          "traincar/username-de:1=Wagen", "traincar/mesh12:1=a", "traincar/mesh123:1=b",
                          "traincar/ab7:3=3", "traincar/plain03:20=4", "traincar/x7:20=5"}));
    EXPECT_EQ(driver_->tags[6]->definition.GetRoot(),
              driver_->GetDefinition(PString("traincar")).GetNamedSoup(Names().subpossibilities).GetNamedSoup(PString("mesh0")).GetRoot());
    EXPECT_EQ(driver_->tags[7]->definition.GetRoot(),
              driver_->GetDefinition(PString("traincar")).GetNamedSoup(Names().subpossibilities).GetNamedSoup(PString("mesh10")).GetRoot());
}

TEST_F(ContainerWalkTest, NestedSoupsBecomeChildrenByEntryTypeAndSmoke) {
    const auto findings = Walk(Car("3.3", R"(
bogey
{
  rate 1.5
  axle 4
}
exhaust
{
  rate 2
}
queues
{
  kind big-queue
}
front
{
  rate 1
}
)"));
    // The smoke child is checked against the entry itself, and big-queue
    // defines nothing: their tags have no definition.
    EXPECT_EQ(findings, (std::vector<std::string>{"E nodefinition(rate,exhaust)", "E nodefinition(kind,queues)",
                                                  "E nodefinition(front,traincar)"}));
    ASSERT_EQ(driver_->children.size(), 3u);
    const struct {
        const char* name;
        const char* type;
        const char* exportName;
    } expected[] = {{"bogey", "bogey", ""}, {"exhaust", "smoke", "smoke"}, {"queues", "big-queue", ""}};
    for (size_t i = 0; i < 3; ++i) {
        const Container& child = *driver_->children[i];
        EXPECT_STREQ(child.name.c_str(), expected[i].name);
        EXPECT_STREQ(child.type.c_str(), expected[i].type);
        EXPECT_STREQ(child.exportName.c_str(), expected[i].exportName);
        EXPECT_EQ(child.position, static_cast<int32_t>(i));
        EXPECT_EQ(child.parent, driver_.get());
        EXPECT_EQ(child.config.GetRoot(), config_.GetRoot());  // the configuration of the walk that made it
    }
    EXPECT_EQ(Tree(), (std::vector<std::string>{"traincar/kuid:14=<kuid:5:10>", "traincar/username:1=car",
                                                "traincar/kind:1=traincar", "traincar/korvex-build:0=3.3",
                                                "traincar/bogey/rate:0=1.5", "traincar/bogey/axle:3=4",
                                                "traincar/exhaust/rate:20=2", "traincar/queues/kind:20=big-queue"}));
    // Only children chosen by container type are known by their parent's name.
    const auto& data = *DUZIri::DataManager::Instance();
    EXPECT_TRUE(data.IsKnownAttachmentName("queues", PString("traincar")));
    EXPECT_FALSE(data.IsKnownAttachmentName("bogey", PString("traincar")));
}

TEST_F(ContainerWalkTest, TheTreeBorrowsItsNamesFromTheConfigurationItHolds) {
    // Names no definition holds: only the configuration's entries count them.
    const PString inner("zq-inner-name");
    const PString outer("zq-outer-name");
    const int32_t innerBefore = inner.Node()->refs.load();
    const int32_t outerBefore = outer.Node()->refs.load();
    Walk(Car("3.3", "bogey\n{\n  zq-inner-name 1\n}\nzq-outer-name 2\n"));
    const auto tree = Tree();
    ASSERT_NE(std::find(tree.begin(), tree.end(), "traincar/bogey/zq-inner-name:20=1"), tree.end());
    ASSERT_NE(std::find(tree.begin(), tree.end(), "traincar/zq-outer-name:20=2"), tree.end());
    // One count each, the entry's: the tags took none.
    EXPECT_EQ(inner.Node()->refs.load(), innerBefore + 1);
    EXPECT_EQ(outer.Node()->refs.load(), outerBefore + 1);
    // The caller lets go of the configuration; the tree still holds it.
    config_ = SoupPtr();
    Ryn::PString::cache.CollectGarbage();
    EXPECT_EQ(Tree(), tree);
    driver_.reset();
    EXPECT_EQ(inner.Node()->refs.load(), innerBefore);
    EXPECT_EQ(outer.Node()->refs.load(), outerBefore);
}

TEST_F(ContainerWalkTest, UnacceptedNestedSoupsAreReportedAndSkipped) {
    const auto findings = Walk(Car("3.3", ".cache\n{\n}\nancient\n{\n}\nold-soup\n{\n}\ntemplate-bad\n{\n}\n"));
    EXPECT_EQ(findings, (std::vector<std::string>{"E nodefinition(.cache,traincar)", "E oldcontainer",
                                                  "W obsoletetag(ancient,traincar)", "W obsoletetag(old-soup,traincar)",
                                                  "E errorintemplate(widget)"}));
    EXPECT_TRUE(driver_->children.empty());
}

TEST_F(ContainerWalkTest, MissingCompulsoryTagsAreReportedWithTheirDefault) {
    const auto findings = Walk("korvex-build 3.3\nkind traincar\nbogey\n{\n}\nbogey2\n{\n  file a.pfx\n}\n");
    // bogey2 is no entry name: it has no definition; the first bogey misses rate and axle.
    EXPECT_EQ(findings, (std::vector<std::string>{"W missingtag(rate)", "W missingtag(axle)",
                                                  "E nodefinition(bogey2,traincar)", "W missingtag(kuid)",
                                                  "W missingtag(username)"}));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"traincar/kuid:14=<NULL>", "traincar/username:1=",
                                                "traincar/korvex-build:0=3.3", "traincar/kind:1=traincar",
                                                "traincar/bogey/rate:0=", "traincar/bogey/axle:3=2"}));
}

TEST_F(ContainerWalkTest, RatesGoUnreportedBesideAFile) {
    EXPECT_EQ(Walk(Car("3.3", "bogey\n{\n  file a.pfx\n}\n")), (std::vector<std::string>{"W missingtag(axle)"}));
}

// "kuid" is compulsory in the kind and in its parent: present once, it is
// not missing.
TEST_F(ContainerWalkTest, AKeyTagListedCompulsoryTwiceIsNotMissing) {
    EXPECT_TRUE(Walk("kuid <kuid:5:10>\nusername brick\nkind texture\nkorvex-build 3.3\ntexture a.texture\n").empty());
    EXPECT_EQ(driver_->tags.size(), 5u);
}

TEST_F(ContainerWalkTest, ObsoleteEntriesAreCurrentBeforeTheirVersionAndObsoleteFromIt) {
    EXPECT_TRUE(Walk(Car("2.9", "old-tag x\nold-soup\n{\n  rate 1\n  axle 2\n}\n")).empty());
    EXPECT_EQ(driver_->children.size(), 1u);
    driver_.reset();
    EXPECT_EQ(Walk(Car("3.0", "old-tag x\n")), std::vector<std::string>{"E obsoletetag(old-tag,traincar)"});
    EXPECT_EQ(driver_->obsoleteNames.size(), 3u);
    driver_.reset();
    DUZIri::ErrorHandler::Instance()->Clear();
    // Below build 2.9 an obsolete tag would be a warning; category names are obsolete whatever the build.
    EXPECT_EQ(Walk(Car("3.3", "category-region-0 AU\ncategory-era-1 1900s\n")),
              (std::vector<std::string>{"E obsoletetag(category-region-0,traincar)",
                                        "E obsoletetag(category-era-1,traincar)"}));
}

// A second check in the same process gives exactly what a fresh one gives,
// and the loaded definitions are as they were read: y's build keeps old-tag
// current, which must not make old-tag a possibility when x is checked again.
TEST_F(ContainerWalkTest, ChecksLeaveTheDefinitionsAsLoaded) {
    const std::string before = SoupText(DUZIri::DataManager::Instance()->definitions);
    const std::string x = Car("3.3", "old-tag x\nbogey\n{\n  rate 1\n}\n");
    const std::string y = Car("2.9", "old-tag y\nold-soup\n{\n  rate 1\n  axle 2\n}\n");
    const auto first = CheckOnce(x);
    EXPECT_EQ(first.front(), "E obsoletetag(old-tag,traincar)");
    const auto other = CheckOnce(y);
    EXPECT_EQ(other.front(), "loaded");
    EXPECT_EQ(CheckOnce(x), first);
    EXPECT_EQ(SoupText(DUZIri::DataManager::Instance()->definitions), before);
}

// The copy of a definition with obsolete entries still current is made once
// for those entries and shared by later checks: no check changes it, and a
// check at another build neither reads it nor leaves anything in it.
TEST_F(ContainerWalkTest, ChecksAtAnOldBuildShareACopyNoCheckChanges) {
    const std::string before = SoupText(DUZIri::DataManager::Instance()->definitions);
    // "ancient" is current only before 2.6, the others before 3.0.
    const std::string w = Car("2.5", "ancient w\nold-tag w\n");
    const std::string y = Car("2.9", "ancient y\nold-tag y\nold-soup\n{\n  rate 1\n  axle 2\n}\n");
    const std::string x = Car("3.3", "old-tag x\nold-soup\n{\n  rate 1\n}\n");
    const auto oldest = CheckOnce(w);  // upgraded first: its own findings
    const auto old = CheckOnce(y);
    EXPECT_EQ(old.front(), "E obsoletetag(ancient,traincar)");
    const auto current = CheckOnce(x);
    EXPECT_EQ(current.front(), "E obsoletetag(old-tag,traincar)");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(CheckOnce(y), old);
        EXPECT_EQ(CheckOnce(w), oldest);
        EXPECT_EQ(CheckOnce(x), current);
    }
    EXPECT_NE(std::find(oldest.begin(), oldest.end(), "traincar/ancient:1=w"), oldest.end());
    EXPECT_EQ(SoupText(DUZIri::DataManager::Instance()->definitions), before);
}

TEST_F(ContainerWalkTest, AFailingNestedContainerEndsTheWalk) {
    const auto findings = Walk("kind traincar\nkorvex-build 3.3\nwheels\n{\n}\ndescription d\nnothing 1\n", false);
    EXPECT_EQ(findings, std::vector<std::string>{"E nocontainerdefinition(nothing-defined)"});
    EXPECT_EQ(Tree(), (std::vector<std::string>{"traincar/kind:1=traincar", "traincar/korvex-build:0=3.3"}));
    EXPECT_TRUE(driver_->children.empty());
}

TEST_F(ContainerWalkTest, AnAliasIsAWarningAndNoted) {
    EXPECT_EQ(Walk(Car("3.3", "alias <kuid:5:11>\n")), std::vector<std::string>{"W alias"});
    EXPECT_TRUE(DUZIri::DataManager::Instance()->aliasSeen);
}

// The definition's own checks, then its parents', an inherited entry
// replacing the own one of that name.
TEST_F(ContainerWalkTest, ContainerChecksAreBoundFromTheDefinitionAndItsParents) {
    EXPECT_TRUE(Walk(Car("3.3", "")).empty());
    const auto& table = DUZIri::ContainerCheckTable();
    ASSERT_EQ(driver_->validators.size(), 3u);
    EXPECT_EQ(driver_->validators[0], table[0].function);  // uniquenames
    EXPECT_EQ(driver_->validators[1], table[1].function);  // hasvalidtexturefile
    EXPECT_EQ(driver_->validators[2], table[2].function);  // meshtablehasshadow
    EXPECT_TRUE(driver_->validatorArguments[0].IsNull());
    EXPECT_STREQ(driver_->validatorArguments[1].GetNamedTag(PString("from")).c_str(), "base");
    EXPECT_STREQ(driver_->validatorArguments[2].GetNamedTag(PString("from")).c_str(), "base");
}

}  // namespace
}  // namespace checktest
