// Container tests: the checker fixture plus message texts that show their
// parameters ("nodefinition(colour,texture)"), read from a data folder of the
// test's own, and a check of a configuration written as text.
#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "check/CheckFixture.h"
#include "results/InterfaceText.h"
#include "ryn/File.h"

namespace checktest {

// Every message id of the containers, as "<id without $tet_>(<conversions>)".
inline const char* const kContainerMessageTexts[][2] = {
    {"$tet_container_nosmoke", ""},
    {"$tet_container_nocontainerdefinition", "%s"},
    {"$tet_container_typespecification", "%s,%s"},
    {"$tet_container_notboolean", "%s,%s"},
    {"$tet_container_nodefinition", "%s,%s"},
    {"$tet_container_obsoletetag", "%s,%s"},
    {"$tet_container_emptystringerr", "%s,%s"},
    {"$tet_container_emptystringwarn", "%s,%s"},
    {"$tet_container_emptyname", "%s,%s"},
    {"$tet_container_emptycombobox", "%s,%s"},
    {"$tet_container_emptylistbox", "%s,%s"},
    {"$tet_container_notavalidpossibility", "%s,%s,%s"},
    {"$tet_container_notavalidpossibility2", "%s,%s,%s"},
    {"$tet_container_noattparent", "%s"},
    {"$tet_container_nomeshext", "%s,%s"},
    {"$tet_container_nopictureext", "%s,%s"},
    {"$tet_container_noanimationext", "%s,%s"},
    {"$tet_container_nokindtag", ""},
    {"$tet_container_nokindspecification", ""},
    {"$tet_container_alias", ""},
    {"$tet_container_oldcontainer", ""},
    {"$tet_container_errorintemplate", "%s"},
    {"$tet_container_missingtag", "%s"},
    {"$tet_mesh_load_mesh", "%s"},
    {"$tet_duplicatetexture", "%s"},
    {"$tet_texture_failedload", "%s"},
    {"$tet_non_ansi_texture", "%s"},
    {"$tet_texture_missing_primary", "%s,%s"},
    {"$tet_texture_missing_alpha", "%s,%s"},
    {"$tet_texture_notpower2", "%s"},
    {"$tet_primaryalpha_notsamesize", "%s"},
    {"$tet_binary_texture_conversion_failed", "%s"},
};

// The tags every asset's configuration starts with, as rows of a kind's
// subpossibilities: kuid, username and kind compulsory, korvex-build not.
inline const std::string kHeadTagDefinitions = R"(
    kuid
    {
      kind value
      type kuid
      compulsory 1
    }
    username
    {
      kind value
      type string
      compulsory 1
    }
    kind
    {
      kind value
      type string
      compulsory 1
    }
    korvex-build
    {
      kind value
      type float
    }
)";

class ContainerTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        std::filesystem::create_directories(root_ / "data");
        std::ofstream texts(root_ / "data" / "interfacetext.txt", std::ios::binary);
        for (const auto& [id, conversions] : kContainerMessageTexts) {
            std::string bare = std::string(id).substr(5);  // without "$tet_"
            if (bare.starts_with("container_")) bare = bare.substr(10);
            texts << id << " \"" << bare << (*conversions ? "(" + std::string(conversions) + ")" : "") << "\"\n";
        }
        texts.close();
        Ryn::File::Subst("data", (root_ / "data").string().c_str());
        InterfaceTextDB::Instance().Invalidate();
    }
    void TearDown() override {
        Ryn::File::Subst("data");
        InterfaceTextDB::Instance().Invalidate();
        CheckTest::TearDown();
    }

    // The three definition files; an empty text leaves a file out.
    DUZIri::DataManager& StartWithDefinitions(const std::string& kinds, const std::string& containers = "",
                                              const std::string& inheritance = "") {
        if (!kinds.empty()) WriteDefinitionFile("kind.txt", kinds);
        if (!containers.empty()) WriteDefinitionFile("container.txt", containers);
        if (!inheritance.empty()) WriteDefinitionFile("inheritance.txt", inheritance);
        return StartDataManager();
    }

    // Loads the configuration into a new driver; the findings are kept.
    std::unique_ptr<DUZIri::Container> Load(const std::string& configText, bool* result = nullptr) {
        auto driver = std::make_unique<DUZIri::Container>();
        config_ = SoupFromText(configText);
        const bool loaded = driver->LoadFromConfig(config_);
        if (result) *result = loaded;
        return driver;
    }

    // A whole check in the form a later one must repeat: findings of the
    // load, then the tags of the tree; the tree is gone afterwards.
    std::vector<std::string> CheckOnce(const std::string& configText) {
        DUZIri::ErrorHandler::Instance()->Clear();
        bool loaded = false;
        auto driver = Load(configText, &loaded);
        std::vector<std::string> out = Findings();
        out.push_back(loaded ? "loaded" : "stopped");
        Describe(*driver, "", out);
        driver.reset();
        DUZIri::ErrorHandler::Instance()->Clear();
        return out;
    }

    // "path/name:type=value" per tag, then "path/(default)name=value" per
    // default tag unless left out, then the children.
    static void Describe(const DUZIri::Container& c, const std::string& path, std::vector<std::string>& out,
                         bool withDefaults = true) {
        const std::string here = path + c.name.c_str() + "/";
        for (const auto& tag : c.tags)
            out.push_back(here + tag->name.c_str() + ":" + std::to_string(static_cast<int>(tag->type)) + "=" +
                          tag->value.c_str());
        if (withDefaults)
            for (const auto& tag : c.defaultTags)
                out.push_back(here + "(default)" + tag->name.c_str() + "=" + tag->value.c_str());
        for (const auto& child : c.children) Describe(*child, here, out, withDefaults);
    }

    SoupPtr config_;
};

}  // namespace checktest
