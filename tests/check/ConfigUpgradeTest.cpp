// The upgrade of configurations before build 2.9: configuration text in,
// the rewritten soup printed out.
#include <string>
#include <vector>

#include "check/CheckFixture.h"
#include "check/ConfigUpgrade.h"

namespace checktest {
namespace {

namespace Upgrade = DUZIri::ConfigUpgrade;

// Two top-level definitions and one that is not: only the first two make names known.
const char* const kDefinitions = R"(
asset-base
{
  top-level 1
  subpossibilities
  {
    kuid { kind value }
    username { kind value }
    kind { kind value }
    description { kind value }
    category-class { kind value }
    category-era { kind value }
    category-region { kind value }
    asset-known { kind value }
  }
}
scenery
{
  top-level 1
  subpossibilities
  {
    trackside { kind value }
  }
}
mesh-entry
{
  subpossibilities
  {
    mesh { kind value }
    asset-inner { kind value }
  }
}
)";

// The definition file is written before the data manager starts, so the known tag names are in
// place by the time a test runs an upgrade.
class ConfigUpgradeTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        WriteDefinitionFile("kind.txt", kDefinitions);
        StartDataManager();
    }
    // Calls Run directly, not UpgradeIfOld, so the build number plays no part and no
    // "korvex-build" stamp shows up in the expected texts. Run changes the soup in place, and the
    // same pointer is printed afterwards.
    std::string Upgraded(const std::string& text) {
        SoupPtr config = SoupFromText(text);
        Upgrade::Run(config);
        return Printed(config);
    }
};

// One row of a table: `what` labels a failure, `config` is source text with one tag per line, and
// `expected` is the printed soup, where a tag reads name=value; and a nested soup name{...}. Rows
// pass `expected` through WithDefaults first.
struct Case {
    const char* what;
    const char* config;
    const char* expected;
};

// The tags the defaults step appends when a configuration has none.
constexpr const char* kDefaults = "category-era=1800s;category-class=ZX;category-region=00;";

// "*" stands for the defaults; without one they come last. A leading '!'
// takes the text as it stands.
std::string WithDefaults(std::string expected) {
    // Tested before the star, for rows whose configuration already gives a region or an era. There
    // only some of the defaults are appended, so the full block would be wrong.
    if (expected.starts_with("!")) return expected.substr(1);
    const size_t star = expected.find('*');
    // An empty expected text therefore means the defaults alone: whatever tags the row gave were
    // removed.
    if (star == std::string::npos) return expected + kDefaults;
    // A leading star marks tags written after the defaults step. "*author=b;" becomes
    // "category-era=1800s;category-class=ZX;category-region=00;author=b;".
    return expected.replace(star, 1, kDefaults);
}

// The position of a tag in the output shows when it was written, so a change in the order of the
// upgrade steps fails here even if the same tags come out.
TEST_F(ConfigUpgradeTest, RewritesOldVocabulary) {
    // Numbered regions may start at 0 or 1, but the first gap after that ends the walk: with 0 and
    // 2 given, only AU is joined and category-region-2 stays as it was. In
    // "category-era=1950s;1960s;" the first semicolon belongs to the joined value, the last one to
    // the printer. A "World Trees" region ends up as 00 in last place, where the defaults step
    // puts it, so the old tag is dropped and not edited where it stood.
    const Case cases[] = {
        {"name becomes username", "name \"Old Shed\"\n", "username=Old Shed;"},
        {"username kept, name removed later", "username a\nname b\n", "username=a;"},
        {"asset-filename names the user and is removed", "asset-filename shed\n", "username=shed;"},
        {"regions from index 1 joined upper-cased", "category-region-1 au\ncategory-region-2 nz\n",
         "!category-region=AU;NZ;category-era=1800s;category-class=ZX;"},
        {"a gap after index 0 stops the walk", "category-region-0 au\ncategory-region-2 nz\n",
         "!category-region-2=nz;category-region=AU;category-era=1800s;category-class=ZX;"},
        {"eras get their s", "category-era-0 1950\ncategory-era-1 1960s\n",
         "!category-era=1950s;1960s;category-class=ZX;category-region=00;"},
        {"short rgb removed", "rgb 255,0\n", ""},
        {"full rgb stays", "rgb 255,0,0\n", "rgb=255,0,0;"},
        {"empty license removed", "license \"\"\n", ""},
        {"libraries renamed", "scriptlibrary lib\nclasslibrary Lib\n", "script=lib;class=Lib;"},
        {"world region becomes 00", "category-region \"World Trees\"\n", ""},
        {"empty region becomes 00", "category-region \"\"\n", ""},
        {"comments and debris removed", "rem x\nversion 3\nname-de y\norigin z\nlicence w\n", ""},
        {"auteur overwrites author", "author a\nauteur b\n", "*author=b;"},
        {"organization does not overwrite", "organisation a\norganization b\n", "organisation=a;"},
        {"description: fills description", "description: d\n", "*description=d;"},
        {"stray names removed", "2004 x\n___ y\n'q z\nfoo\"bar w\na_1 v\n", "a_1=v;"},
        {"free-text words removed", "the a\ncopyright b\n// c\n", ""},
        {"icon becomes a thumbnail", "icon-texture t.tga\n",
         "*thumbnails{0{image=t.tga;width=64;height=64;}}"},
        {"cache tags removed", "thumbnail x\n.cache y\n__filename z\n__dir w\n", ""},
        {"region removed outside maps", "kind scenery\nregion au\n", "kind=scenery;"},
        {"function removed on trackside", "kind scenery\ntrackside 2\nfunction f\n", "kind=scenery;trackside=2;"},
        {"function kept on a signal", "kind mosignal\ntrackside 2\nfunction f\n", "kind=mosignal;trackside=2;function=f;"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(Upgraded(c.config), WithDefaults(c.expected)) << c.what;
}

TEST_F(ConfigUpgradeTest, KindRulesIgnoreCaseExceptTheMapRegion) {
    // "Texture", "Scenery" and "Bogey" trigger their rules in spite of the capital, while "Map"
    // with a text region keeps it. The bridge row shows the order of output: height was there from
    // the start, username is appended after it. The behavior row has no star because its
    // thumbnails come before the defaults, unlike the plain icon row of the first table.
    const Case cases[] = {
        {"a map's null region goes", "kind map\nregion \"\"\n", "kind=map;"},
        {"a map keeps a KUID region", "kind map\nregion <kuid:1:2>\n", "kind=map;region=<kuid:1:2>;"},
        {"Map keeps a text region", "kind Map\nregion somewhere\n", "kind=Map;region=somewhere;"},
        {"Texture gets its file", "kind Texture\nasset-filename grass\nrgb 1,2,3\nlight 1\n",
         "kind=Texture;username=grass;texture=grass.texture;"},
        {"Scenery loses bendy", "kind Scenery\nbendy 1\n", "kind=Scenery;"},
        {"track with a file loses height and mini", "kind track\nasset-filename t\nheight 1\nmini 2\n",
         "kind=track;username=t;"},
        {"bridge loses only mini", "kind bridge\nasset-filename b\nheight 1\nmini 2\n",
         "kind=bridge;height=1;username=b;"},
        {"mocrossing loses track and road", "kind mocrossing\ntrack 1\nroad 2\n", "kind=mocrossing;"},
        {"mospeedboard loses function", "kind mospeedboard\nfunction f\n", "kind=mospeedboard;"},
        {"bogey and mesh lose light", "kind Bogey\nlight 1\n", "kind=Bogey;"},
        {"a behavior's thumbnail comes before the defaults", "kind behavior\nicon-texture i.tga\n",
         "kind=behavior;thumbnails{0{image=i.tga;width=64;height=64;}}"},
        {"thumbnails already there keep the icon", "icon-texture i.tga\nthumbnails\n{\n}\n",
         "icon-texture=i.tga;thumbnails{}"},
        {"night stays without a mesh table", "night n\n", "night=n;"},
        {"a sound that is no soup stays", "soundscript\n{\ns\n{\nsound x\n}\n}\n", "soundscript{s{sound=x;}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(Upgraded(c.config), WithDefaults(c.expected)) << c.what;
}

// These rewrites reach inside nested soups or create them, so the expected texts are spelled out
// with the defaults added by hand.
TEST_F(ConfigUpgradeTest, NestedSoupsAreRewritten) {
    // The camera value gets ",0,0" appended, so 1,2,3 turns into 1,2,3,0,0. With no list there,
    // one is made starting at camera0, and cameradefault=0 is added.
    EXPECT_EQ(Upgraded("kind interior\ncamera 1,2,3\n"),
              std::string("kind=interior;cameralist{camera0=1,2,3,0,0;}cameradefault=0;") + kDefaults);
    // An existing list is extended: camera0 is taken, so the old camera becomes camera1, and "1"
    // plus ",0,0" gives 1,0,0. The cameradefault of 2 is kept.
    EXPECT_EQ(Upgraded("kind interior\ncameralist\n{\ncamera0 9\n}\ncamera 1\ncameradefault 2\n"),
              std::string("kind=interior;cameralist{camera0=9;camera1=1,0,0;}cameradefault=2;") + kDefaults);
    // A line with a name and no value, a.wav, turns into a value under the number 0. The line that
    // already has both parts stays.
    EXPECT_EQ(Upgraded("soundscript\n{\ns\n{\nsound\n{\na.wav\nb x.wav\n}\n}\n}\n"),
              std::string("soundscript{s{sound{0=a.wav;b=x.wav;}}}") + kDefaults);
    // An effect of kind "name" gains a name tag holding the name of its own soup, "sign". The
    // night tag goes because a mesh-table is present; without one it stays, as a row of the kind
    // table shows.
    EXPECT_EQ(Upgraded("mesh-table\n{\ndefault\n{\neffects\n{\nsign\n{\nkind name\n}\n}\n}\n}\nnight n\n"),
              std::string("mesh-table{default{effects{sign{kind=name;name=sign;}}}}") + kDefaults);
    // A running-numbers soup is dropped, and the traincar gets an empty bogeys soup.
    EXPECT_EQ(Upgraded("kind traincar\nrunning-numbers\n{\n}\n"), std::string("kind=traincar;bogeys{}") + kDefaults);
    // As plain text, running-numbers survives, and bogeys is still added.
    EXPECT_EQ(Upgraded("kind traincar\nrunning-numbers 5\n"),
              std::string("kind=traincar;running-numbers=5;bogeys{}") + kDefaults);
}

TEST_F(ConfigUpgradeTest, DescriptionSpillStopsAtKnownTagOrSoup) {
    // The spill is the run of unknown tags right after the description. "later" is unknown too but
    // stays, because "kind" ended the run before it. For the asset- tags, asset-known is listed in
    // a top-level definition and stays, while asset-inner is listed only in mesh-entry, which is
    // not top-level, and goes.
    const Case cases[] = {
        {"unknown lines go up to a known tag", "description first\nsecond x\nthird y\nkind scenery\nlater z\n",
         "description=first;kind=scenery;later=z;"},
        {"a soup ends the spill", "description d\nline x\nsub\n{\n}\nafter y\n", "description=d;sub{}after=y;"},
        {"a known tag right after keeps all", "description d\nusername u\n", "description=d;username=u;"},
        {"asset- tags: unknown go, known stay", "asset x\nasset-a 1\nasset-known 2\nasset-inner 3\n",
         "asset-known=2;"},
    };
    for (const Case& c : cases) EXPECT_EQ(Upgraded(c.config), WithDefaults(c.expected)) << c.what;
}

// A name repeated in one soup (a binary file can hold that): each spilled
// line takes the first tag of its name, even one before the description.
TEST_F(ConfigUpgradeTest, DescriptionSpillTakesTheFirstTagOfEachName) {
    SoupPtr config = SoupFromText("line a\ndescription d\n");
    // The text reader keeps one tag per name, so the repeats come from soups of their own.
    for (const char* text : {"line b\n", "kind scenery\n", "line c\n"}) {
        const SoupPtr one = SoupFromText(text);
        Ryn::PString name;
        MPPtr<ACSChunk> node;
        // Index 0 is the only tag of the one-line soup; its name and node come back through the
        // two out parameters.
        one.GetRoot()->GetTagAt(0, name, node);
        // AddTag appends even when the name is already there, which is how the repeats get in.
        config.GetRoot()->AddTag(name, node);
    }
    // Confirms that the repeats really are in the soup; without them the final comparison would
    // say nothing about which one is taken.
    ASSERT_EQ(Printed(config), "line=a;description=d;line=b;kind=scenery;line=c;");
    // The step is called on its own, so no defaults are added. The walk meets the unknown "line"
    // after the description and removes by name, which hits line=a at the front; "kind" then ends
    // the walk with line=b and line=c still there.
    Upgrade::RemoveDescriptionSpill(config);
    EXPECT_EQ(Printed(config), "description=d;line=b;kind=scenery;line=c;");
}

// Repeated names through the whole rewrite: each removal or look-up by
// name takes the first tag of the name still there, and a number written
// with a leading zero is no numbered tag.
TEST_F(ConfigUpgradeTest, RepeatedNamesAreTakenFirstOneFirst) {
    // Both "name" tags go: the first supplies username=a, and the later removal of "name" takes
    // the second. "licence" is removed once, so y is left.
    SoupPtr config = SoupFromText("name a\nlicence x\ncategory-era-0 1950\n");
    for (const char* text : {"name b\n", "licence y\n", "category-era-0 1960\n", "category-era-1 1970s\n",
                             "category-era-01 1980\n"}) {
        const SoupPtr one = SoupFromText(text);
        Ryn::PString name;
        MPPtr<ACSChunk> node;
        one.GetRoot()->GetTagAt(0, name, node);
        config.GetRoot()->AddTag(name, node);
    }
    Upgrade::Run(config);
    // The era walk takes the first category-era-0, 1950, then category-era-1, and joins them to
    // 1950s;1970s. The second category-era-0 and category-era-01 are not part of the walk and
    // stay.
    EXPECT_EQ(Printed(config),
              "licence=y;category-era-0=1960;category-era-01=1980;username=a;category-era=1950s;1970s;"
              "category-class=ZX;category-region=00;");
}

TEST_F(ConfigUpgradeTest, KnownTopLevelTagsComeFromTopLevelDefinitionsOnly) {
    EXPECT_TRUE(Upgrade::IsKnownTopLevelTag(Ryn::PString("username")));
    EXPECT_TRUE(Upgrade::IsKnownTopLevelTag(Ryn::PString("trackside")));
    EXPECT_FALSE(Upgrade::IsKnownTopLevelTag(Ryn::PString("mesh")));
    // "top-level" is a tag of the definition itself and not an entry under its subpossibilities,
    // so it makes no name known.
    EXPECT_FALSE(Upgrade::IsKnownTopLevelTag(Ryn::PString("top-level")));
}

// The configuration text carries no build of its own; the data manager's currentBuild decides.
// Below 2.9 the soup is rewritten and stamped after the defaults. Above it the old "name" stays
// and nothing is added, not even the defaults.
TEST_F(ConfigUpgradeTest, UpgradesOnlyBelowBuild29AndStamps) {
    DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
    struct Build {
        float currentBuild;
        const char* expected;
    } builds[] = {
        {2.851f, "username=n;category-era=1800s;category-class=ZX;category-region=00;korvex-build=2.9;"},
        {2.901f, "name=n;"},
    };
    for (const Build& b : builds) {
        data.currentBuild = b.currentBuild;
        SoupPtr config = SoupFromText("name n\n");
        Upgrade::UpgradeIfOld(config);
        EXPECT_EQ(Printed(config), b.expected) << b.currentBuild;
        // The stamp goes into the configuration only; the manager's own build must come through
        // unchanged.
        EXPECT_FLOAT_EQ(data.currentBuild, b.currentBuild);
    }
}

}  // namespace
}  // namespace checktest
