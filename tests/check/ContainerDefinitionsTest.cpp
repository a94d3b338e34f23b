// Definition lookups, building a container from its definition, and making
// tags and child containers.
#include <memory>
#include <string>
#include <vector>

#include "ContainerFixture.h"
#include "check/CheckNames.h"

namespace checktest {
namespace {

using DUZIri::Container;
using DUZIri::Names;
using DUZIri::Tag;
using Ryn::PString;

// The entries are chosen for their differences. "name" is in both base and traincar, so one
// default must win; base is inherited twice; "bogey" and "plain" are both compulsory but only one
// has an element text; base and scenery have no "top-level".
const char* const kKinds = R"(
base
{
  subpossibilities
  {
    name
    {
      kind value
      type string
      default from-base
    }
    kuid
    {
      kind value
      type kuid
      compulsory 1
    }
  }
}
traincar
{
  top-level 1
  inherit
  {
    base ""
    base ""
  }
  subpossibilities
  {
    name
    {
      kind value
      type string
      default own
    }
    label
    {
      kind value
      type string
      default parent
    }
    mass
    {
      kind value
      type float
      compulsory 1
    }
    bogey
    {
      kind element
      element-type bogey
      compulsory 1
      element bogey
    }
    plain
    {
      kind value
      type string
      compulsory 1
      element ""
    }
  }
}
scenery
{
  subpossibilities
  {
  }
}
)";

// Container definitions for the lookups of nested soups: "numbered" has an entry marked numarray,
// "witharray" has an array-element instead, and "bogey" has neither, only the name it is saved
// under.
const char* const kContainers = R"(
bogey
{
  savingname bogeys
}
numbered
{
  subpossibilities
  {
    named
    {
      element-type a
    }
    list
    {
      element-type b
      numarray 1
    }
    string-table
    {
      element-type st
    }
  }
}
witharray
{
  subpossibilities
  {
    named
    {
      element-type a
    }
  }
  array-element
  {
    element-type c
  }
}
)";

class ContainerDefinitionsTest : public ContainerTest {
protected:
    // The container is destroyed before the base class tears down, so it does not outlive what the
    // fixture set up. After the reset container_ no longer refers to a live object.
    void TearDown() override {
        owned_.reset();
        ContainerTest::TearDown();
    }
    SoupPtr Definition(const char* name) { return container_.GetDefinition(PString(name)); }
    // Must stay declared above container_: members are initialised in order of declaration, and
    // the reference is bound to what this pointer holds.
    std::unique_ptr<Container> owned_ = std::make_unique<Container>();
    Container& container_ = *owned_;
};

TEST_F(ContainerDefinitionsTest, KindsAreFoundInLowerCaseAndOnlyWithTopLevel) {
    StartWithDefinitions(kKinds, kContainers);
    const SoupPtr traincar = Definition("traincar");
    ASSERT_FALSE(traincar.IsNull());
    // Comparing the roots shows that the lookup hands out the very soup of the definitions and not
    // an equal copy.
    EXPECT_EQ(Container::FindDefinitionForKind(PString("traincar")).GetRoot(), traincar.GetRoot());
    EXPECT_EQ(Container::FindDefinitionForKind(PString("Traincar")).GetRoot(), traincar.GetRoot());
    EXPECT_EQ(Container::FindDefinitionForKind(PString("TRAINCAR")).GetRoot(), traincar.GetRoot());
    EXPECT_TRUE(Container::FindDefinitionForKind(PString("scenery")).IsNull());  // no "top-level"
    EXPECT_TRUE(Container::FindDefinitionForKind(PString("bogey")).IsNull());    // a container, not a kind
    EXPECT_TRUE(Container::FindDefinitionForKind(PString("water")).IsNull());
    EXPECT_TRUE(Container::FindDefinitionForKind(PString()).IsNull());
    EXPECT_TRUE(Definition("Bogey").IsNull());  // exact names elsewhere
    EXPECT_TRUE(Findings().empty());
}

// One lookup: the definition searched, the name of the nested soup, and the element-type that
// identifies which sub-definition came back.
struct SubDefinitionCase {
    const char* definition;
    const char* nestedName;
    const char* elementType;  // of the sub-definition found; "" for none
};

// An entry of the exact name wins, as "named" does in witharray, and array-element then takes
// whatever else is asked for. Without one, names that begin with a nonzero number, such as 7, 12x
// and -3, and the plain "0" go to the numarray entry, but "00" and "x12" find nothing. A language
// suffix after a hyphen still finds string-table, while string-tablex does not.
TEST_F(ContainerDefinitionsTest, NestedSoupsFindTheirEntryThenArrayElementThenTheNumberedEntry) {
    StartWithDefinitions(kKinds, kContainers);
    const SubDefinitionCase cases[] = {
        {"numbered", "named", "a"},     {"numbered", "0", "b"},        {"numbered", "7", "b"},
        {"numbered", "12x", "b"},       {"numbered", "-3", "b"},       {"numbered", "x12", ""},
        {"numbered", "00", ""},         {"numbered", "list", "b"},     {"numbered", "string-table-de", "st"},
        {"numbered", "string-tablex", ""}, {"witharray", "named", "a"}, {"witharray", "7", "c"},
        {"witharray", "x12", "c"},      {"bogey", "7", ""},            {"missing", "named", ""},
    };
    for (const SubDefinitionCase& c : cases) {
        SoupPtr sub;
        const bool found = container_.FindChildDefinition(Definition(c.definition), PString(c.nestedName), container_, sub);
        EXPECT_EQ(found, *c.elementType != 0) << c.definition << " " << c.nestedName;
        // After a failed lookup `sub` is still empty and yields an empty text, which is why ""
        // stands for none in the table.
        EXPECT_STREQ(sub.GetNamedTag(Names().elementType).c_str(), c.elementType) << c.definition << " " << c.nestedName;
    }
    EXPECT_TRUE(Findings().empty());
}

// The name "smoke3" is not in "numbered"; the digit after "smoke" does not matter, and the
// definition comes from the top of the definitions, not from the one being searched.
TEST_F(ContainerDefinitionsTest, SmokeSoupsTakeTheSmokeDefinitionOrReportItsAbsence) {
    StartWithDefinitions(kKinds, std::string(kContainers) + "smoke\n{\n  icon smoke\n}\n");
    SoupPtr sub;
    ASSERT_TRUE(container_.FindChildDefinition(Definition("numbered"), PString("smoke3"), container_, sub));
    EXPECT_EQ(sub.GetRoot(), Definition("smoke").GetRoot());
    EXPECT_TRUE(Findings().empty());
}

TEST_F(ContainerDefinitionsTest, SmokeWithoutItsDefinitionIsAnErrorOnTheOwner) {
    StartWithDefinitions(kKinds, kContainers);
    SoupPtr sub;
    EXPECT_FALSE(container_.FindChildDefinition(Definition("numbered"), PString("smoke"), container_, sub));
    EXPECT_EQ(Findings(), std::vector<std::string>{"E nosmoke"});
    // The count is asserted first so that a missing finding stops the test before entry 0 is read.
    ASSERT_EQ(DUZIri::ErrorHandler::Instance()->Entries().size(), 1u);
    EXPECT_EQ(DUZIri::ErrorHandler::Instance()->Entries()[0]->ownerContainer, &container_);
}

// An own entry comes first, so "a" gives d-a although p2 has one too. The parents come before the
// own tagarray: "z" gives p2-array with both parents, and d-array only when p1 is the sole parent,
// since p1 has no tagarray.
TEST_F(ContainerDefinitionsTest, TagDefinitionsComeFromTheEntryThenEachParentThenTheOwnTagArray) {
    StartWithDefinitions(R"(
d
{
  subpossibilities
  {
    a
    {
      type d-a
    }
  }
  tagarray
  {
    type d-array
  }
}
p1
{
  subpossibilities
  {
    b
    {
      type p1-b
    }
  }
}
p2
{
  subpossibilities
  {
    a
    {
      type p2-a
    }
    c
    {
      type p2-c
    }
  }
  tagarray
  {
    type p2-array
  }
}
)");
    const SoupPtr d = Definition("d");
    const std::vector<SoupPtr> both = {Definition("p1"), Definition("p2")};
    const std::vector<SoupPtr> first = {Definition("p1")};
    // The rows hold pointers to the two parent lists above, which therefore have to outlive the
    // table.
    const struct {
        const std::vector<SoupPtr>* parents;
        const char* tag;
        const char* type;
    } cases[] = {
        {&both, "a", "d-a"}, {&both, "b", "p1-b"}, {&both, "c", "p2-c"}, {&both, "z", "p2-array"},
        {&first, "c", "d-array"}, {&first, "z", "d-array"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(container_.FindTagDefinition(d, *c.parents, PString(c.tag)).GetNamedTag(Names().type).c_str(),
                     c.type)
            << c.tag;
    // With no entry, no parents and no tagarray there is nothing to fall back on, and the result
    // is null.
    EXPECT_TRUE(container_.FindTagDefinition(Definition("p1"), {}, PString("z")).IsNull());
}

// "traincar" is in types 0 and 1 and "bogey" in types 1 and 2; in both cases the lower number
// wins. A kind that none of them holds, or an empty one, falls back to type 0. The "gap"
// definition has no type 1, and "second" is still found at number 2, so a missing number does not
// end the search.
TEST_F(ContainerDefinitionsTest, ContainerTypeIsTheFirstNumberedTypeHoldingTheKind) {
    StartWithDefinitions(R"(
sub
{
  container-type0 traincar
  container-type1 "traincar, bogey"
  container-type2 "steam bogey"
}
gap
{
  container-type0 first
  other 1
  container-type2 "second"
}
)");
    const struct {
        const char* sub;
        const char* kind;
        const char* type;
    } cases[] = {
        {"sub", "bogey", "traincar, bogey"}, {"sub", "traincar", "traincar"}, {"sub", "steam", "steam bogey"},
        {"sub", "diesel", "traincar"},       {"sub", "", "traincar"},          {"gap", "second", "second"},
        {"gap", "third", "first"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(container_.SelectContainerType(Definition(c.sub), PString(c.kind)).c_str(), c.type) << c.kind;
}

// Of traincar's three compulsory entries, "bogey" names an element and is left out, while the
// empty element text of "plain" counts as none. The compulsory kuid of base is not listed, so the
// list covers the definition's own entries and not the inherited ones.
TEST_F(ContainerDefinitionsTest, CompulsoryNamesLeaveOutEntriesWithAnElementText) {
    StartWithDefinitions(kKinds, kContainers);
    std::vector<std::string> names;
    for (const PString& name : container_.ListCompulsoryTags(Definition("traincar"))) names.push_back(name.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"mass", "plain"}));
    EXPECT_TRUE(container_.ListCompulsoryTags(Definition("missing")).empty());
}

TEST_F(ContainerDefinitionsTest, BuildingMakesDefaultTagsOwnEntriesWinningOverParents) {
    StartWithDefinitions(kKinds, kContainers);
    container_.name = PString("bogey");
    // The flag says that a configuration supplies the tags, so the build makes default tags only.
    // Compulsory entries such as mass and kuid are not made up here, which is why keyTags stays
    // empty below.
    container_.BuildFromDefinition(Definition("traincar"), true);
    std::vector<std::string> described;
    Describe(container_, "", described);
    // Parents first, each entry once however often its parent is listed;
    // "parent" is the container's own name.
    EXPECT_EQ(described, (std::vector<std::string>{"bogey/(default)name=own", "bogey/(default)label=bogey"}));
    EXPECT_TRUE(container_.keyTags.empty());
    EXPECT_TRUE(Findings().empty());
}

// Without a configuration the compulsory tags have to be made, here with empty values. The number
// after the colon goes with the value type and is not a running position: in this file floats show
// 0, strings 1 and bools 4.
TEST_F(ContainerDefinitionsTest, BuildingNotFromAConfigurationAddsTheCompulsoryTags) {
    StartWithDefinitions(kKinds, kContainers);
    container_.name = PString("car");
    container_.BuildFromDefinition(Definition("traincar"), false);
    std::vector<std::string> described;
    Describe(container_, "", described);
    EXPECT_EQ(described, (std::vector<std::string>{"car/mass:0=", "car/plain:1=", "car/(default)name=own",
                                                   "car/(default)label=car"}));
    // The inherited kuid is compulsory too, but it is kept with the key tags, and so it is absent
    // from the description above. Having no value yet, it reads "<NULL>".
    ASSERT_EQ(container_.keyTags.size(), 1u);
    EXPECT_STREQ(container_.keyTags[0]->value.c_str(), "<NULL>");
}

TEST_F(ContainerDefinitionsTest, BuildingStopsAtANameTheContainerAlreadyHolds) {
    StartWithDefinitions(kKinds, kContainers);
    container_.name = PString("car");
    // "mass" stands in the middle of traincar's entries, so the test sees both what is made before
    // the held name and what is left out after it.
    container_.AddTag(container_.CreateTag(0, container_, PString("mass")));
    container_.BuildFromDefinition(Definition("traincar"), false);
    // kuid (from the parent), name and label were made; mass was held, so
    // the build ended there and "plain" never came.
    EXPECT_EQ(container_.tags.size(), 1u);
    EXPECT_EQ(container_.keyTags.size(), 1u);
    EXPECT_EQ(container_.defaultTags.size(), 2u);
    EXPECT_EQ(container_.FindTag(PString("plain")), nullptr);
}

TEST_F(ContainerDefinitionsTest, TagValuesComeFromTheConfigurationElseTheDefault) {
    StartWithDefinitions(kKinds, kContainers);
    container_.name = PString("bogey");
    const SoupPtr possibilities = Definition("traincar").GetNamedSoup(Names().subpossibilities);
    // One name is given with an empty text and one with a real value, to separate "the tag is
    // given" from "its value is used".
    const SoupPtr config = SoupFromText("name \"\"\nlabel \"set\"\n");
    container_.BuildFromDefinition(Definition("traincar"), true);
    ASSERT_EQ(container_.defaultTags.size(), 2u);

    // An optional tag that the configuration gives replaces its default tag,
    // an empty text included.
    Tag* name = container_.CreateTagFromDefinition(container_, PString("name"), possibilities.GetNamedSoup(PString("name")), &config);
    ASSERT_NE(name, nullptr);
    // The empty text makes a real tag, but its value is filled from the definition's default,
    // "own".
    EXPECT_STREQ(name->value.c_str(), "own");
    // CreateTagFromDefinition only returns the tag; the caller has to add it to the container.
    container_.AddTag(name);
    Tag* label =
        container_.CreateTagFromDefinition(container_, PString("label"), possibilities.GetNamedSoup(PString("label")), &config);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label->value.c_str(), "set");
    // The index matches the number that string tags show in the printed descriptions.
    EXPECT_EQ(label->index, 1);
    container_.AddTag(label);
    // The two defaults from the build have given way to the two real tags, so neither name is held
    // twice.
    EXPECT_TRUE(container_.defaultTags.empty());
    EXPECT_EQ(label->owner, &container_);
    // The tag refers to the definition entry itself, not to a copy of it.
    EXPECT_EQ(label->definition.GetRoot(), possibilities.GetNamedSoup(PString("label")).GetRoot());
}

// A walk leaves the default tags a build from the definition would, in the
// definition's order, at every level: none for a name the configuration
// gives, and the findings of a default's set-up go with its tag.
TEST_F(ContainerDefinitionsTest, TheWalkLeavesTheDefaultsOfNamesTheConfigurationDoesNotGive) {
    // "flag" and "other-flag" share a default that is no boolean, and the configuration gives only
    // the first of them, so the warnings show which default was kept. "flag" also stands before
    // "size" here but after it in the configuration.
    const std::string kinds = R"(
wagon
{
  top-level 1
  subpossibilities
  {)" + kHeadTagDefinitions + R"(
    colour
    {
      kind value
      type string
      default red
    }
    flag
    {
      kind value
      type bool
      default 2
    }
    size
    {
      kind value
      type float
      default 1.5
    }
    other-flag
    {
      kind value
      type bool
      default 2
    }
    owner
    {
      kind value
      type string
      default parent
    }
    axle
    {
      kind element
      element-type axle
    }
  }
}
)";
    // The nested level repeats the pattern: gauge is given, tint has a bad default, and the
    // "parent" default of label must yield the name "axle", not "wagon".
    const char* const containers = R"(
axle
{
  subpossibilities
  {
    gauge
    {
      kind value
      type float
      default 1
    }
    tint
    {
      kind value
      type bool
      default 3
    }
    label
    {
      kind value
      type string
      default parent
    }
  }
}
)";
    StartWithDefinitions(kinds, containers);
    // Findings come first, then the outcome of the load, then the tags. Tags that were given
    // follow the order of the configuration, so size precedes flag, while the defaults follow the
    // order of the definition. The given size is 2, and its default of 1.5 appears nowhere.
    const std::vector<std::string> expected = {
        "W notboolean(other-flag,wagon)",  // flag's went with its default
        "W notboolean(tint,axle)",
        "loaded",
        "wagon/kuid:14=<kuid:5:1>",
        "wagon/username:1=w",
        "wagon/kind:1=wagon",
        "wagon/korvex-build:0=3.5",
        "wagon/size:0=2",
        "wagon/flag:4=1",
        "wagon/(default)colour=red",
        "wagon/(default)other-flag=2",
        "wagon/(default)owner=wagon",
        "wagon/axle/gauge:0=3",
        "wagon/axle/(default)tint=3",
        "wagon/axle/(default)label=axle",
    };
    EXPECT_EQ(CheckOnce("kuid <kuid:5:1>\nusername \"w\"\nkind \"wagon\"\nkorvex-build 3.5\nsize 2\nflag 1\n"
                        "axle\n{\n  gauge 3\n}\n"),
              expected);
}

// A name the container holds gives no second tag, key tags included: a
// "kuid" listed compulsory twice is made once.
TEST_F(ContainerDefinitionsTest, NoSecondTagOfAHeldNameKeyTagsIncluded) {
    StartWithDefinitions(kKinds, kContainers);
    const SoupPtr kuidDefinition = Definition("base").GetNamedSoup(Names().subpossibilities).GetNamedSoup(Names().kuid);
    // The null last argument means there is no configuration to take a value from.
    Tag* kuid = container_.CreateTagFromDefinition(container_, Names().kuid, kuidDefinition, nullptr);
    ASSERT_NE(kuid, nullptr);
    container_.AddTag(kuid);
    ASSERT_EQ(container_.keyTags.size(), 1u);
    // Null here means the name is already held, so a caller has to test the result before using
    // it.
    EXPECT_EQ(container_.CreateTagFromDefinition(container_, Names().kuid, kuidDefinition, nullptr), nullptr);
    // Asked again after the move, because a held name has to be found wherever the key tags are
    // kept at that moment.
    container_.MoveKeyTagsToFront();
    EXPECT_EQ(container_.CreateTagFromDefinition(container_, Names().kuid, kuidDefinition, nullptr), nullptr);
}

// Definitions are data: one that inherits itself, directly or through
// another, merges each definition once per path and ends.
TEST_F(ContainerDefinitionsTest, InheritanceLoopsEnd) {
    // "loop" lists itself and "other", and "other" lists both again. A definition already on the
    // current path is not entered a second time, so the merge goes from loop to other and stops
    // there. Listing "other" twice adds nothing, because its entry "b" is already merged.
    StartWithDefinitions(R"(
loop
{
  top-level 1
  inherit
  {
    loop ""
    other ""
    other ""
  }
  subpossibilities
  {
    a
    {
      kind value
      type int
      default 1
    }
  }
}
other
{
  inherit
  {
    loop ""
    other ""
  }
  subpossibilities
  {
    b
    {
      kind value
      type int
      default 2
    }
  }
}
)");
    container_.name = PString("x");
    container_.BuildFromDefinition(Definition("loop"), true);
    std::vector<std::string> described;
    Describe(container_, "", described);
    // The inherited entry comes before the own one, so b precedes a.
    EXPECT_EQ(described, (std::vector<std::string>{"x/(default)b=2", "x/(default)a=1"}));
    EXPECT_TRUE(Findings().empty());
}

// The arguments are the name, the parent, the type, the position and the configuration. The type
// decides which definition is looked up, and the finding names that type, not the child's name.
TEST_F(ContainerDefinitionsTest, ChildContainersNeedADefinitionOfTheirType) {
    StartWithDefinitions(kKinds, kContainers);
    container_.name = PString("car");
    const SoupPtr config = SoupFromText("x 1\n");
    EXPECT_EQ(container_.CreateChildContainer(PString("w"), &container_, PString("wagon"), 0, config), nullptr);
    EXPECT_EQ(Findings(), std::vector<std::string>{"E nocontainerdefinition(wagon)"});
    EXPECT_EQ(DUZIri::ErrorHandler::Instance()->Entries()[0]->ownerContainer, &container_);

    Container* child = container_.CreateChildContainer(PString("front"), &container_, PString("bogey"), 3, config);
    ASSERT_NE(child, nullptr);
    // The child is made with its parent set, but it joins the parent only through this separate
    // call.
    container_.AddChildContainer(child);
    EXPECT_STREQ(child->name.c_str(), "front");
    EXPECT_STREQ(child->type.c_str(), "bogey");
    // Comes from the savingname of the bogey definition, which differs from both the child's name
    // and its type.
    EXPECT_STREQ(child->exportName.c_str(), "bogeys");
    EXPECT_EQ(child->position, 3);
    EXPECT_EQ(child->parent, &container_);
    // The child shares the configuration soup it was given, and further down the manager's
    // definitions, rather than holding copies.
    EXPECT_EQ(child->config.GetRoot(), config.GetRoot());
    EXPECT_EQ(child->definitions.GetRoot(), DUZIri::DataManager::Instance()->definitions.GetRoot());
    EXPECT_FALSE(child->wholeConfiguration);
    // The fixture's container and this child: the failed attempt for "wagon" left no container
    // behind.
    EXPECT_EQ(Container::LiveCount(), 2);
}

}  // namespace
}  // namespace checktest
