// Tag types: what the set-up of each type does when a tag is made, and how
// each type's export checks the value and writes it.
#include <cstring>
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
using DUZIri::TagType;
using Ryn::PString;

// Each test makes a tag with Make, which runs the type's set-up, then calls that type's export
// alone with Export rather than exporting the whole container. Findings pile up in the shared
// error handler across both steps, so a test that wants the findings of one step calls Clear in
// between.
class ContainerTagsTest : public ContainerTest {
protected:
    // The list files are written before the data manager starts, so they are in place whenever it
    // reads them.
    void SetUp() override {
        ContainerTest::SetUp();
        WriteDefinitionFile("colours.txt", "red Red\nGreen Green\nblue\n");
        WriteDefinitionFile("numbers.txt", "1 one\n2 two\n");
        data_ = &StartDataManager();
        // As a float, 3.3 lies slightly below the double 3.3. The extra thousandth keeps the build
        // on the upper side of a "from this build on" comparison.
        data_->currentBuild = 3.3f + 0.001f;
        // The name is what the messages show as their last parameter, as in
        // "notboolean(flag-2,car)". Name and type are set apart because some tests change just one
        // of them.
        owned_->name = PString("car");
        owned_->type = PString("car");
    }
    // As a member, the container would otherwise live until the fixture is destroyed, which is
    // after TearDown. It has to go while what the base fixture set up is still there.
    void TearDown() override {
        owned_.reset();
        ContainerTest::TearDown();
    }

    // A tag of the container made from a definition written as text; the
    // configuration holds the value unless `fromConfig` is false (a default tag).
    Tag& Make(const std::string& tagName, const std::string& definitionText, const std::string& value,
              bool fromConfig = true) {
        const SoupPtr definition = SoupFromText(definitionText);
        SoupPtr config;
        config.EnsureSoup();
        // The value always enters as text, whatever the type, so the conversion to the soup type
        // of the tag is left to the export.
        config.SetNamedTag(PString(tagName), std::string_view(value));
        // With `fromConfig` false the configuration pointer is null and `value` goes nowhere: the
        // tag gets what set-up gives a default tag.
        Tag* tag = owned_->CreateTagFromDefinition(*owned_, PString(tagName), definition, fromConfig ? &config : nullptr);
        // The fatal ASSERT_NE cannot be used here, because it returns without a value and this
        // method returns a reference.
        EXPECT_NE(tag, nullptr);
        tag->ReadDefinition(definition);
        // From here the container holds the tag, and the reference stays good for the rest of the
        // test. Tests that make a tag without adding it delete it themselves. Several tags end up
        // in the same container, so each call needs a name of its own.
        owned_->AddTag(tag);
        return *tag;
    }
    // The export of the tag by its type; `written` receives the output's
    // text of the tag's (possibly new) name.
    bool Export(Tag& tag, std::string* written = nullptr) {
        // A new soup for each call, so nothing written by an earlier export can satisfy a later
        // expectation.
        SoupPtr out;
        out.EnsureSoup();
        const Container::ExportOperation operation = Container::ExportOperationOf(tag.type);
        EXPECT_NE(operation, nullptr);
        // The operation is a pointer to a member function, picked by the tag's type code and
        // called on the owning container.
        const bool result = (owned_.get()->*operation)(tag, out);
        // The name is read after the operation has run, since some exports rename the tag: "Name"
        // of type stringkuid is found here as "name".
        if (written) *written = out.HasNamedTag(tag.name) ? out.GetNamedTag(tag.name).c_str() : "(none)";
        // Kept so that a test can look at the soup type and the typed value as well as the text.
        out_ = out;
        return result;
    }
    void Clear() { DUZIri::ErrorHandler::Instance()->Clear(); }

    // Not owned; set by SetUp once the manager has started.
    DUZIri::DataManager* data_ = nullptr;
    std::unique_ptr<Container> owned_ = std::make_unique<Container>();
    SoupPtr out_;
};

// Type names are matched with their case: "Float" gives kUnknown just as an empty name does. "rgb"
// is a second name for kVector3.
TEST_F(ContainerTagsTest, TypeNamesGiveTheirCodeAndSetUpResult) {
    const struct {
        const char* type;
        TagType code;
        // What SetUpTag returns. False does not mean that no tag can be made: Make gets a usable
        // tag for "stringkuid", "doublestring" and "stringkuidbrowser", the three rows that have
        // it.
        bool result;
    } cases[] = {
        {"float", TagType::kFloat, true},         {"string", TagType::kString, true},
        {"int", TagType::kInt, true},             {"bool", TagType::kBool, true},
        {"vector2", TagType::kVector2, true},     {"vector3", TagType::kVector3, true},
        {"rgb", TagType::kVector3, true},         {"vector4", TagType::kVector4, true},
        {"vector5", TagType::kVector5, true},     {"floatlist", TagType::kFloatList, true},
        {"combobox", TagType::kComboBox, true},   {"intcombobox", TagType::kIntComboBox, true},
        {"listbox", TagType::kListBox, true},     {"doublestring", TagType::kDoubleString, false},
        {"kuid", TagType::kKUID, true},           {"filepath", TagType::kFilePath, true},
        {"filepathedit", TagType::kFilePathEdit, true}, {"stringkuid", TagType::kStringKUID, false},
        {"kuidbrowser", TagType::kKUIDBrowser, true}, {"stringkuidbrowser", TagType::kStringKUIDBrowser, false},
        {"Float", TagType::kUnknown, true},       {"", TagType::kUnknown, true},
    };
    const SoupPtr config = SoupFromText("mesh-asset <kuid:1:2>\n");  // no mesh loads
    for (const auto& c : cases) {
        Tag* tag = owned_->CreateTag(0, *owned_, PString("t"));
        const SoupPtr definition = SoupFromText(std::string("type \"") + c.type + "\"\n");
        EXPECT_EQ(owned_->SetUpTag(*tag, definition, &config, *owned_), c.result) << c.type;
        EXPECT_EQ(tag->type, c.code) << c.type;
        // The tag has to refer to the very soup passed in, not to another one with equal contents.
        EXPECT_EQ(tag->definition.GetRoot(), definition.GetRoot());
        // Never added to the container, so nothing else frees it.
        delete tag;
    }
    // Export operations by code: code 2 and codes out of range have none.
    EXPECT_EQ(Container::ExportOperationOf(TagType::kFloat), &Container::ExportFloat);
    EXPECT_EQ(Container::ExportOperationOf(TagType::kUnused), nullptr);
    EXPECT_EQ(Container::ExportOperationOf(TagType::kStringKUID), &Container::ExportStringKUID);
    EXPECT_EQ(Container::ExportOperationOf(TagType::kKUIDBrowser), &Container::ExportKUIDBrowser);
    EXPECT_EQ(Container::ExportOperationOf(TagType::kUnknown), &Container::ExportUnknown);
    EXPECT_EQ(Container::ExportOperationOf(static_cast<TagType>(21)), nullptr);
    EXPECT_EQ(Container::ExportOperationOf(static_cast<TagType>(-1)), nullptr);
}

// Only "1" is written as 1. "true" and "2" are warned about and become 0, while an empty value
// becomes 0 without a warning. The export succeeds in each case.
TEST_F(ContainerTagsTest, BoolsWarnAtSetUpOnAnythingButZeroAndOne) {
    const struct {
        const char* value;
        const char* written;
        bool warned;
    } cases[] = {{"true", "0", true}, {"1", "1", false}, {"0", "0", false}, {"", "0", false}, {"2", "0", true}};
    for (const auto& c : cases) {
        Clear();
        // The value is part of the name, which keeps the five tags apart in the one container.
        Tag& tag = Make(std::string("flag-") + c.value, "type bool\n", c.value);
        const std::string warning = "W notboolean(" + std::string(tag.name.c_str()) + ",car)";
        // Looked at before the export runs, which shows that the warning comes from set-up.
        EXPECT_EQ(Findings(), c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{}) << c.value;
        std::string written;
        EXPECT_TRUE(Export(tag, &written));
        EXPECT_EQ(written, c.written) << c.value;
        EXPECT_EQ(out_.GetNamedTagType(tag.name), kTagInts);
    }
}

// A value that its list does not hold is emptied at set-up, and the export
// reports the empty value without failing.
TEST_F(ContainerTagsTest, ListedValuesAreKeptOthersEmptiedAndReportedAtExport) {
    // A listbox value is split at the semicolons and kept whole if one entry is listed:
    // "pink;BLUE" stays because BLUE matches "blue" without regard to case, "pink;grey" is
    // emptied. A combobox value is looked up as one name, so "red;green" is not found although
    // both colours are listed. A source file that does not exist lists nothing, so its values are
    // emptied too.
    const struct {
        const char* definition;
        const char* value;
        const char* kept;
        const char* emptyMessage;
    } cases[] = {
        {"type listbox\nsource colours.txt\n", "red;green", "red;green", nullptr},
        {"type listbox\nsource colours.txt\n", "pink;BLUE", "pink;BLUE", nullptr},
        {"type listbox\nsource colours.txt\n", "pink;grey", "", "E emptylistbox(c2,car)"},
        {"type listbox\nsource missing.txt\n", "red", "", "E emptylistbox(c3,car)"},
        {"type combobox\nsource colours.txt\n", "GREEN", "GREEN", nullptr},
        {"type combobox\nsource colours.txt\n", "red;green", "", "E emptycombobox(c5,car)"},
        {"type combobox\nsource colours.txt\n", "", "", "E emptycombobox(c6,car)"},
        {"type intcombobox\nsource numbers.txt\n", "2", "2", nullptr},
        {"type intcombobox\nsource numbers.txt\n", "3", "", "E emptycombobox(c8,car)"},
    };
    int i = 0;
    for (const auto& c : cases) {
        Clear();
        // The tag is named after its row, c0 to c8, and the expected messages contain that name. A
        // row put in the middle shifts the names of the rows below it.
        Tag& tag = Make("c" + std::to_string(i++), c.definition, c.value);
        EXPECT_STREQ(tag.value.c_str(), c.kept) << c.definition << c.value;
        // Emptying the value is silent; the message comes only with the export.
        EXPECT_TRUE(Findings().empty());
        std::string written;
        EXPECT_TRUE(Export(tag, &written)) << c.definition << c.value;
        EXPECT_EQ(Findings(), c.emptyMessage ? std::vector<std::string>{c.emptyMessage} : std::vector<std::string>{});
        // An intcombobox is written as a number, so its emptied value comes out as "0", where the
        // other types write an empty text.
        EXPECT_EQ(written, tag.type == TagType::kIntComboBox && !*c.kept ? "0" : c.kept);
    }
}

// Names of registered containers and attachment points: a value naming
// none fails unless a mesh problem or an alias explains it.
TEST_F(ContainerTagsTest, RegisteredSourcesNeedAKnownName) {
    // Registered through a plain pointer and not added to `owned_`, so this test has to keep it
    // alive while the exports look names up.
    auto child = std::make_unique<Container>();
    child->name = PString("body");
    data_->RegisterContainerByName(PString("mesh-table"), child.get());

    Tag& known = Make("mesh", "type combobox\nsource mesh-table\n", "body");
    // The source names a table of registered containers instead of a list file, and set-up marks
    // the tag accordingly.
    EXPECT_TRUE(known.sourceRegistered);
    EXPECT_TRUE(Export(known));
    EXPECT_TRUE(Findings().empty());

    // Unlike a value missing from a list file, an unknown registered name is not emptied at
    // set-up: the message still shows "wheel". The same tag is then exported again with one flag
    // changed at a time.
    Tag& unknown = Make("other", "type combobox\nsource mesh-table\n", "wheel");
    EXPECT_FALSE(Export(unknown));
    EXPECT_EQ(Findings(), std::vector<std::string>{"E notavalidpossibility2(other,wheel,)"});
    Clear();
    data_->aliasSeen = true;
    EXPECT_TRUE(Export(unknown));
    EXPECT_TRUE(Findings().empty());
    // Reset first, so that the next export passes because of the mesh problem alone.
    data_->aliasSeen = false;
    data_->meshProblemReported = true;
    EXPECT_TRUE(Export(unknown));
    data_->meshProblemReported = false;

    // An attachment of a mesh element needs the element's "att-parent".
    owned_->type = Names().meshElement;
    // The container now has the type of a mesh element but no "att-parent" tag. The message
    // therefore names the container alone, not the tag or its value.
    Tag& attachment = Make("att", "type combobox\nsource attachment\n", "a.point");
    EXPECT_FALSE(Export(attachment));
    EXPECT_EQ(Findings(), std::vector<std::string>{"E noattparent(car)"});
    child.reset();
}

// Both conditions are needed: the build must be below 3.1 and the container must be called
// "sound". At 3.0 "sound" passes and "car" fails; at 3.1 "sound" fails as well.
TEST_F(ContainerTagsTest, EmptyStringsFailExceptInSoundContainersBeforeBuild31) {
    const struct {
        float build;
        const char* container;
        bool passes;
    } cases[] = {{3.0f, "sound", true}, {3.1f, "sound", false}, {3.0f, "car", false}, {2.9f, "sound", true}};
    for (const auto& c : cases) {
        Clear();
        data_->currentBuild = c.build + 0.001f;
        // Only the name changes and the type stays "car", so the exception depends on the
        // container's name.
        owned_->name = PString(c.container);
        // Build and container together make the name unique: 3.0 gives "s30sound" and "s30car".
        Tag& tag = Make("s" + std::to_string(static_cast<int>(c.build * 10)) + c.container, "type string\n", "");
        std::string written;
        EXPECT_EQ(Export(tag, &written), c.passes) << c.build << c.container;
        EXPECT_EQ(written, "");
        // The pass must also be silent, and a failure files exactly one message.
        EXPECT_EQ(Findings().size(), c.passes ? 0u : 1u);
    }
}

// The ".txt" goes before the extension is judged: "body.lm.txt" becomes "body.lm" and passes,
// "body.txt" becomes "body" and has no mesh extension left. Case does not matter, so ".IM" is
// accepted, but a dot is needed, so "tga" alone is not a picture. Forward slashes are written as
// backslashes. "filepathedit" strips the ".txt" too but files no extension message.
TEST_F(ContainerTagsTest, FilePathsCheckTheirExtensionAndLoseATxtOne) {
    const struct {
        const char* type;
        const char* datatype;
        const char* value;
        const char* written;
        const char* message;  // the extension message, or null
    } cases[] = {
        {"filepath", "meshes", "body.lm.txt", "body.lm", nullptr},
        {"filepathedit", "meshes", "body.lm.txt", "body.lm", nullptr},
        {"filepath", "meshes", "body.txt", "body", "nomeshext"},
        {"filepathedit", "meshes", "body.txt", "body", nullptr},
        {"filepath", "meshes", "sub/body.IM", "sub\\body.IM", nullptr},
        {"filepath", "meshes", "body.png", "body.png", "nomeshext"},
        {"filepath", "image", "Tex/a.bmp", "Tex\\a.bmp", nullptr},
        {"filepath", "image", "a.texture.txt", "a.texture", nullptr},
        {"filepath", "image", "a.png", "a.png", "nopictureext"},
        {"filepath", "image", "tga", "tga", "nopictureext"},
        {"filepath", "animation", "walk.kin", "walk.kin", nullptr},
        {"filepath", "animation", "walk.anim", "walk.anim", "noanimationext"},
        {"filepath", "sound", "horn.wav", "horn.wav", nullptr},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string tagName = "f" + std::to_string(i++);
        Tag& tag = Make(tagName, std::string("type ") + c.type + "\ndatatype " + c.datatype + "\n", c.value);
        // Set-up of a mesh path may already have filed a failed load, as the next test shows.
        // Dropping that leaves the export's own findings.
        Clear();
        std::string written;
        EXPECT_TRUE(Export(tag, &written)) << c.value;  // a wrong extension is filed, not failed
        EXPECT_EQ(written, c.written);
        const std::vector<std::string> expected =
            c.message ? std::vector<std::string>{"E " + std::string(c.message) + "(" + tagName + ",car)"}
                      : std::vector<std::string>{};
        EXPECT_EQ(Findings(), expected) << c.value;
    }
    Tag& empty = Make("e", "type filepath\ndatatype image\n", "");
    Clear();
    // An empty path fails the export, where a wrong extension is merely filed. The extension check
    // still runs on the empty value, which gives two messages.
    EXPECT_FALSE(Export(empty));
    EXPECT_EQ(Findings(), (std::vector<std::string>{"E emptystringwarn(e,car)", "E nopictureext(e,car)"}));
}

TEST_F(ContainerTagsTest, FilePathsLoadTheirMeshUnlessTheConfigurationNamesAMeshAsset) {
    // Make's configuration holds nothing but the tag itself, so no "mesh-asset" keeps these two
    // from loading. "script" has no mesh datatype and adds no finding.
    data_->assetFolder = "/assets/kuid_5_10";
    Make("mesh", "type filepath\ndatatype meshes\n", "body.im");
    Make("script", "type filepath\n", "car.gs");
    // No such file: the load reports it missing, named inside the asset folder.
    EXPECT_EQ(Findings(), std::vector<std::string>{"E mesh_load_mesh(body.im)"});
    // This is the flag that lets an unknown registered name pass at export: a mesh that did not
    // load explains the missing name.
    EXPECT_TRUE(data_->meshProblemReported);
    EXPECT_FALSE(data_->aliasSeen);
    Clear();

    const SoupPtr definition = SoupFromText("type filepath\ndatatype meshes\n");
    // Built by hand because Make cannot put a second tag into the configuration. With "mesh-asset"
    // present the load of lod.lm is left out, so there is no finding, and the alias flag is set
    // instead.
    const SoupPtr config = SoupFromText("mesh-asset <kuid:1:2>\nlod lod.lm\n");
    Tag* tag = owned_->CreateTagFromDefinition(*owned_, PString("lod"), definition, &config);
    ASSERT_NE(tag, nullptr);
    owned_->AddTag(tag);
    EXPECT_TRUE(Findings().empty());
    EXPECT_TRUE(data_->aliasSeen);
    // ReadDefinition was not called for this tag, so creating it is enough to set the file
    // reference and the datatype.
    EXPECT_TRUE(tag->fileReference);
    EXPECT_STREQ(tag->datatype.c_str(), "meshes");
}

// Comment names are passed over below build 2.5 and reported from 2.5 on. The obsolete category
// tags are a warning below 2.9 and an error from 2.9. They need the hyphen and number after the
// word: "category-regionx" counts as an ordinary unknown tag.
TEST_F(ContainerTagsTest, TagsWithoutDefinitionAreReportedUnlessComments) {
    const struct {
        float build;
        const char* tagName;
        const char* finding;  // null: none
    } cases[] = {
        {2.4f, "rem", nullptr},
        {2.4f, ";", nullptr},
        {2.5f, "rem", "E nodefinition(rem,car)"},
        {3.3f, "!", "E nodefinition(!,car)"},
        {2.9f, "category-region-0", "E obsoletetag(category-region-0,car)"},
        {2.8f, "category-region-0", "W obsoletetag(category-region-0,car)"},
        {2.8f, "category-era-1", "W obsoletetag(category-era-1,car)"},
        {2.8f, "category-regionx", "E nodefinition(category-regionx,car)"},
        {3.3f, "colour", "E nodefinition(colour,car)"},
    };
    for (const auto& c : cases) {
        Clear();
        data_->currentBuild = c.build + 0.001f;
        // Neither a definition nor a configuration is given, and a tag of unknown type still comes
        // back, so the caller has something to export.
        Tag* tag = owned_->CreateTagFromDefinition(*owned_, PString(c.tagName), SoupPtr(), nullptr);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->type, TagType::kUnknown);
        EXPECT_EQ(Findings(), c.finding ? std::vector<std::string>{c.finding} : std::vector<std::string>{})
            << c.build << " " << c.tagName;
        std::string written;
        SoupPtr out;
        // The output has no soup yet, unlike in Export; the operation has to cope with that and
        // succeed.
        EXPECT_TRUE(owned_->ExportUnknown(*tag, out));
        delete tag;
    }
}

TEST_F(ContainerTagsTest, KUIDsAndNamedKUIDs) {
    Tag& empty = Make("k", "type kuid\n", "");
    // Set-up already turns the empty value into the text of the null KUID, before an export runs.
    EXPECT_STREQ(empty.value.c_str(), "<NULL>");
    std::string written;
    EXPECT_TRUE(Export(empty, &written));
    EXPECT_EQ(out_.GetNamedTagType(PString("k")), kTagKUID);
    // The fallback differs from the null KUID on purpose: a tag that was not written would give
    // KUID(1, 1, 1) and fail the test.
    EXPECT_EQ(out_.GetNamedTagAsKUID(PString("k"), KUID(1, 1, 1)), NullKUID);

    Tag& set = Make("k2", "type kuid\n", "<kuid:5:10>");
    EXPECT_TRUE(Export(set));
    // The text has no third number, which is read as version 0.
    EXPECT_EQ(out_.GetNamedTagAsKUID(PString("k2"), NullKUID), KUID(5, 10, 0));

    // A named KUID is written under its name in lower case, for good; a
    // named browser keeps its name.
    Tag& named = Make("Name", "type stringkuid\n", "<kuid:5:11>");
    EXPECT_TRUE(Export(named));
    EXPECT_STREQ(named.name.c_str(), "name");
    EXPECT_EQ(out_.GetNamedTagAsKUID(PString("name"), NullKUID), KUID(5, 11, 0));
    EXPECT_FALSE(out_.HasNamedTag(PString("Name")));
    // The lookup is by exact name, so renaming has to move the tag's entry in the container: the
    // new name finds it and the old one no longer does.
    EXPECT_EQ(owned_->FindTag(PString("name")), &named);
    EXPECT_EQ(owned_->FindTag(PString("Name")), nullptr);

    Tag& browser = Make("Other", "type stringkuidbrowser\n", "");
    EXPECT_TRUE(Export(browser));
    EXPECT_STREQ(browser.name.c_str(), "Other");
    EXPECT_EQ(out_.GetNamedTagAsKUID(PString("Other"), KUID(1, 1, 1)), NullKUID);
}

// It is the tag's name that is lowered; the value keeps its case, so "Greeting" with "Hello" is
// written as greeting=Hello.
TEST_F(ContainerTagsTest, DoubleStringsNeedAValueAndAreWrittenInLowerCase) {
    Tag& set = Make("Greeting", "type doublestring\n", "Hello");
    EXPECT_TRUE(Export(set));
    EXPECT_STREQ(out_.GetNamedTag(PString("greeting")).c_str(), "Hello");
    Clear();
    Tag& empty = Make("Blank", "type doublestring\n", "");
    EXPECT_FALSE(Export(empty));
    // The message carries the name as it was configured, "Blank", although the output uses
    // "blank". The finding is only a warning, yet the export fails.
    EXPECT_EQ(Findings(), std::vector<std::string>{"W emptystringwarn(Blank,car)"});
    // A failed export has still written its tag.
    EXPECT_TRUE(out_.HasNamedTag(PString("blank")));
}

TEST_F(ContainerTagsTest, NumbersAndVectorsAreWrittenInTheirSoupTypes) {
    Tag& number = Make("mass", "type float\n", "12.5");
    EXPECT_TRUE(Export(number));
    EXPECT_EQ(out_.GetNamedTagType(PString("mass")), kTagFloats);
    EXPECT_FLOAT_EQ(out_.GetNamedTagAsFloat(PString("mass"), 0), 12.5f);
    // The leading digits are taken and the rest is ignored, so "12x" gives 12.
    Tag& count = Make("count", "type int\n", "12x");
    EXPECT_TRUE(Export(count));
    EXPECT_EQ(out_.GetNamedTagAsInt(PString("count"), 0), 12);
    Tag& none = Make("none", "type int\n", "");
    EXPECT_TRUE(Export(none));
    // The fallback 7 tells a written 0 from a tag that is missing.
    EXPECT_EQ(out_.GetNamedTagAsInt(PString("none"), 7), 0);

    Tag& colour = Make("colour", "type rgb\n", "1,0.5,0");
    EXPECT_TRUE(Export(colour));
    EXPECT_EQ(out_.GetNamedTagType(PString("colour")), kTagFloats);
    // A vector is one tag holding its floats side by side, so "1,0.5,0" takes three times the size
    // of a float.
    const MPPtr<ACSRawDataCore> bytes = out_.GetNamedTagData(PString("colour"));
    // Fatal, because the copy below would otherwise read from missing or too short data.
    ASSERT_TRUE(bytes && bytes->Size() == 3 * sizeof(float));
    float floats[3];
    std::memcpy(floats, bytes->Data(), sizeof floats);
    EXPECT_EQ(std::vector<float>(floats, floats + 3), (std::vector<float>{1.0f, 0.5f, 0.0f}));
    Clear();
    // Two numbers for a type that needs three.
    Tag& shortVector = Make("offset", "type vector3\n", "1,2");
    EXPECT_FALSE(Export(shortVector));  // the array size is checked
    EXPECT_EQ(Findings().size(), 1u);
}

TEST_F(ContainerTagsTest, DefaultStringTagsTakeThePersonalDetails) {
    // Set before the tags are made, since a default tag takes its value at creation and not at
    // export.
    data_->personalDetails.author = PString("Ann");
    data_->personalDetails.website = PString("example.org");
    Tag& author = Make("author", "type string\n", "", false);
    Tag& website = Make("contact-website", "type string\n", "", false);
    // No detail was entered for this one, so the default stays empty.
    Tag& licence = Make("license", "type string\n", "", false);
    // This tag comes from the configuration and keeps its own value. It also shows that `disabled`
    // and `filter` are taken from the definition.
    Tag& configured = Make("organisation", "type string\ndisabled 1\nfilter x*\n", "Own", true);
    EXPECT_STREQ(author.value.c_str(), "Ann");
    EXPECT_STREQ(website.value.c_str(), "example.org");
    EXPECT_TRUE(licence.value.IsEmpty());
    EXPECT_STREQ(configured.value.c_str(), "Own");
    EXPECT_TRUE(configured.disabled);
    EXPECT_STREQ(configured.filter.c_str(), "x*");
}

// Renamed tags leave a removed slot behind: it must not hide the names
// placed past it. Enough names that some probe runs cross removed slots.
TEST(TagIndexTest, RemovedSlotsKeepLaterNamesFindable) {
    constexpr int kNames = 300;
    std::vector<PString> names;
    // The index stores plain pointers, and holding each tag by unique_ptr keeps its address the
    // same while the vector grows.
    std::vector<std::unique_ptr<Tag>> tags;
    DUZIri::TagIndex index;
    for (int i = 0; i < kNames; ++i) {
        names.emplace_back("tag" + std::to_string(i));
        tags.push_back(std::make_unique<Tag>());
        index.Add(names.back().Node(), tags.back().get());
    }
    // Takes out every second name, leaving 150 removed slots among 150 names that must still be
    // found.
    for (int i = 0; i < kNames; i += 2) index.Remove(names[size_t(i)].Node(), tags[size_t(i)].get());
    // A removal needs both the name and its own tag to match. The loop below checks at i = 1 that
    // the entry survived.
    index.Remove(names[1].Node(), tags[3].get());  // not the name's tag: stays
    for (int i = 0; i < kNames; ++i) {
        const Tag* expected = i % 2 == 0 ? nullptr : tags[size_t(i)].get();
        ASSERT_EQ(index.Find(names[size_t(i)].Node()), expected) << names[size_t(i)].c_str();
    }
    Tag again;
    // A removed name can be added again and then finds the new tag, not the one it had before.
    index.Add(names[0].Node(), &again);
    EXPECT_EQ(index.Find(names[0].Node()), &again);
    index.Add(names[1].Node(), &again);  // the first tag of a name is kept
    EXPECT_EQ(index.Find(names[1].Node()), tags[1].get());
    // A search for a name that was never added has to end with null, even with removed slots in
    // the table.
    EXPECT_EQ(index.Find(PString("absent").Node()), nullptr);
}

}  // namespace
}  // namespace checktest
