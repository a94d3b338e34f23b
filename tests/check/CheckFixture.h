// Shared set-up of the checker tests: a definitions folder of the test's own
// in a temporary folder, the error handler and the data manager, and soups
// written as text. Every test ends with no container and no tag alive.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "check/Tag.h"
#include "soup/SoupPtr.h"
#include "soup/TextSoup.h"
#include "support/Bytes.h"

namespace checktest {

inline SoupPtr SoupFromText(const std::string& text) {
    Memory memory(Bytes(text.begin(), text.end()));
    SoupPtr soup;
    ReadTextSoup(soup, memory.stream, false);
    soup.EnsureSoup();
    return soup;
}

// The texts the error handler holds, in order, with "E "/"W "/"M " before each.
// "name=value;" per tag, a soup as "name{...}".
inline std::string Printed(const SoupPtr& soup) {
    std::string out;
    const int32_t count = soup.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        out += soup.GetIndexedTagName(i).c_str();
        const SoupPtr sub = soup.GetIndexedSoup(i);
        if (!sub.IsNull())
            out += "{" + Printed(sub) + "}";
        else
            out += "=" + soup.GetIndexedTagText(i).Std() + ";";
    }
    return out;
}

inline std::vector<std::string> Findings() {
    std::vector<std::string> out;
    for (const auto& entry : DUZIri::ErrorHandler::Instance()->Entries()) {
        const char* kind = entry->severity == Severity::Error ? "E " : entry->severity == Severity::Warning ? "W " : "M ";
        out.push_back(kind + std::string(entry->text.c_str()));
    }
    return out;
}

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvex-check-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = std::filesystem::path(pattern);
        definitionsFolder_ = root_ / "TETData";
        std::filesystem::create_directories(definitionsFolder_);
        CreateErrorHandler();
    }
    void TearDown() override {
        DUZIri::DataManager::Shutdown();
        DestroyErrorHandler();
        std::filesystem::remove_all(root_);
        EXPECT_EQ(DUZIri::Container::LiveCount(), 0);
        EXPECT_EQ(DUZIri::Tag::LiveCount(), 0);
    }

    // A file of the definitions folder (definitions, value lists, form files).
    void WriteDefinitionFile(const std::string& name, const std::string& text) {
        std::ofstream(definitionsFolder_ / name, std::ios::binary) << text;
    }
    // Creates the data manager over the folder written so far and merges the definitions.
    DUZIri::DataManager& StartDataManager() {
        DUZIri::DataManager::Create(definitionsFolder_.string() + "/");
        DUZIri::DataManager& data = *DUZIri::DataManager::Instance();
        data.LoadDefinitions();
        return data;
    }

    std::filesystem::path root_;
    std::filesystem::path definitionsFolder_;
};

}  // namespace checktest
