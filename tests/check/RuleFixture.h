// Set-up of the rule and container-check tests: an installation in the test's
// folder whose interface text gives every check message a format that shows
// its parameters ("notwithinrange %s %g %g"), an asset selected in
// "editing/kuid_5_10", and containers and tags built by hand.
#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "check/CheckFixture.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"

namespace checktest {

// Gives each test its own installation tree below root_. A test hangs containers and tags under
// Config(), runs a rule on one tag and compares the findings as text. The order in SetUp matters:
// the folders and the text file exist before the install paths are initialised, and the data
// manager starts after both.
class RuleTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        install_ = root_ / "install";
        assetFolder_ = install_ / "UserData" / "editing" / "kuid_5_10";
        std::filesystem::create_directories(assetFolder_);
        std::filesystem::create_directories(install_ / "data");
        std::ofstream text(install_ / "data" / "interfacetext.txt", std::ios::binary);
        for (const char* line : kMessageFormats) text << line << "\n";
        // Closed before anything reads it, so that buffered lines are on disk when the texts are
        // loaded.
        text.close();
        // A fatal failure returns from SetUp here and leaves data_ null; GoogleTest then skips the
        // test body.
        ASSERT_TRUE(InitInstallPaths(install_.string()));
        SetInterfaceLanguage(nullptr);
        InterfaceTextDB::Instance().Invalidate();
        data_ = &StartDataManager();
        data_->SelectAsset(Ryn::PString("editing"), "kuid_5_10");
    }
    void TearDown() override {
        // Fixture members outlive TearDown, so without this reset the tree would still exist while
        // CheckTest takes down what it set up.
        config_.reset();
        InterfaceTextDB::Instance().Invalidate();
        CheckTest::TearDown();
    }

    // The container of a whole configuration, owned by the fixture.
    DUZIri::Container& Config(const char* kind = "traincar") {
        // Replaces the configuration of an earlier call, so a reference to the previous root
        // dangles from here on.
        config_ = std::make_unique<DUZIri::Container>();
        config_->name = Ryn::PString(kind);
        config_->wholeConfiguration = true;
        return *config_;
    }
    static DUZIri::Container& AddChild(DUZIri::Container& parent, const char* name) {
        auto* child = new DUZIri::Container;
        child->name = Ryn::PString(name);
        // Set by hand because rules climb from a tag's owner through parent to find meshes and
        // lights.
        child->parent = &parent;
        parent.AddChildContainer(child);
        return *child;
    }
    static DUZIri::Tag& AddTag(DUZIri::Container& owner, const char* name, const char* value) {
        // The first argument counts the tags in both lists: with two in tags and one in keyTags
        // the new tag gets 3.
        DUZIri::Tag* tag = owner.CreateTag(int32_t(owner.tags.size() + owner.keyTags.size()), owner, Ryn::PString(name));
        tag->value = value;
        owner.AddTag(tag);
        return *tag;
    }
    void WriteAssetFile(const std::string& relative, const std::string& text = "x") {
        const std::filesystem::path path = assetFolder_ / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete on
        // return.
        std::ofstream(path, std::ios::binary) << text;
    }

    // Each line is an id, a blank and a quoted format. The placeholders must fit the parameters a
    // rule passes in order and type; %g prints a bound of 1 as "1", which the expected findings
    // rely on.
    static constexpr const char* kMessageFormats[] = {
        "$tet_val_wrongtype \"wrongtype %s %s %s\"",
        "$tet_val_notype \"notype %s %s %s\"",
        "$tet_val_nocollatemeshes \"nocollatemeshes %s %s\"",
        "$tet_val_notpositive \"notpositive %s\"",
        "$tet_val_notzero \"notzero %s\"",
        "$tet_val_scriptfiledne \"scriptfiledne %s\"",
        "$tet_val_notwithinrange \"notwithinrange %s %g %g\"",
        "$tet_val_arraywrongsize \"arraywrongsize %s %d %d\"",
        "$tet_val_notownparent \"notownparent\"",
        "$tet_val_mustbeownparent \"mustbeownparent %s %s\"",
        "$tet_val_musthavealightcontainer \"musthavealightcontainer\"",
        "$tet_val_mustbeinlightcontainer \"mustbeinlightcontainer %d\"",
        "$tet_val_mustbepaired \"mustbepaired %s %s\"",
        "$tet_val_nullkuidwarn \"nullkuidwarn %s\"",
        "$tet_val_kuidnotindatabase \"kuidnotindatabase %s\"",
        "$tet_val_asset_not_local \"asset_not_local %s\"",
        "$tet_val_missmatchcategory \"missmatchcategory %s %s\"",
        "$tet_val_duplicatecontainername \"duplicatecontainername %s %s\"",
        "$tet_val_duplicatetagname \"duplicatetagname %s %s\"",
        "$tet_val_texturefilenotspecified \"texturefilenotspecified\"",
        "$tet_val_texturefiledne \"texturefiledne %s\"",
        "$tet_val_shadow_missing \"shadow_missing\"",
        "$tet_val_no_visible_mesh \"no_visible_mesh\"",
    };

    std::filesystem::path install_;
    std::filesystem::path assetFolder_;
    DUZIri::DataManager* data_ = nullptr;
    std::unique_ptr<DUZIri::Container> config_;
};

}  // namespace checktest
