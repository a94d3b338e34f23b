// Interface text: language choice, loading from the "data" folder with the
// text-file fallback, missing ids, and the message-id catalogue of the
// installed English text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/GlobalDataLock.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "results/ResultsLog.h"
#include "ryn/Log.h"
#include "ryn/Options.h"
#include "ryn/Thread.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

struct LanguageCase {
    const char* code;
    const char* file;  // expected selection after choosing US first
};

TEST(SetInterfaceLanguage, ChoosesTheFileByCode) {
    const LanguageCase cases[] = {
        {"fr", "interfaceFrench.chump"}, {"DE", "interfaceGerman.chump"}, {"Hu", "interfaceHungarian.chump"},
        {"uk", "interfacetext.chump"},   {"se", "interfacetext.chump"},   {"xx", "interfacetext.chump"},
        {"CH", "interfacetext.chump"},   {"", "interfacetext.chump"},
    };
    for (const LanguageCase& c : cases) {
        SetInterfaceLanguage("US");
        SetInterfaceLanguage(c.code);
        EXPECT_STREQ(GetInterfaceFileName().c_str(), c.file) << c.code;
    }
    SetInterfaceLanguage("RU");
    SetInterfaceLanguage("se");  // unknown: keeps the choice before
    EXPECT_STREQ(GetInterfaceFileName().c_str(), "interfaceRussian.chump");
    SetInterfaceLanguage(nullptr);
    EXPECT_STREQ(GetInterfaceFileName().c_str(), "interfacetext.chump");
}

class InterfaceTextFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("korvex-itext-" + std::to_string(getpid()));
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "data");
        InitInstallPaths(root_.string());
        log_ = (root_ / "log.txt").string();
        Ryn::Log::Init(Ryn::Options("-LogFile=" + log_));
    }
    void TearDown() override {
        Ryn::Log::Shutdown();
        SetInterfaceLanguage(nullptr);
        InterfaceTextDB::Instance().Invalidate();
        fs::remove_all(root_);
    }
    void WriteData(const std::string& name, const std::string& text) {
        std::ofstream(root_ / "data" / name, std::ios::binary) << text;
    }
    std::string Log() {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root_;
    std::string log_;
};

TEST_F(InterfaceTextFiles, FallsBackToTheTextFileAndKeepsMissingIds) {
    WriteData("interfaceGerman.txt",
              "$qel_installed \"Installiert\"\r\nscenario_text\r\n{\r\n  intro \"Willkommen\"\r\n}\r\n");
    SetInterfaceLanguage("de");
    InterfaceTextDB::Instance().Invalidate();
    InterfaceTextDB& db = InterfaceTextDB::Instance();
    EXPECT_STREQ(db.GetString("$qel_installed", true).c_str(), "Installiert");
    EXPECT_STREQ(db.GetScenarioString("intro").c_str(), "Willkommen");
    EXPECT_STREQ(db.GetScenarioString("none").c_str(), "");
    EXPECT_STREQ(db.GetString("$qel_missing", false).c_str(), "");
    EXPECT_STREQ(db.GetString("$qel_missing", true).c_str(), "$qel_missing");
    EXPECT_STREQ(GetInterfaceText("$qel_installed").c_str(), "Installiert");
    std::string log = Log();
    EXPECT_NE(log.find("InterfaceTextDB> failed to load compiled interfacetext file"), std::string::npos);
    EXPECT_EQ(log.find("Unable to read interface file"), std::string::npos);
}

TEST_F(InterfaceTextFiles, OnlyTheFirstTenMissesAreLogged) {
    InterfaceTextDB::Instance().Invalidate();
    InterfaceTextDB& db = InterfaceTextDB::Instance();  // no file at all: an empty table
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(db.GetString("$gone", true).c_str(), "$gone");
    std::string log = Log();
    EXPECT_NE(log.find("Unable to read interface file 'interfacetext.chump'"), std::string::npos);
    size_t count = 0;
    for (size_t at = log.find("Tag '$gone' not found"); at != std::string::npos; at = log.find("Tag '$gone'", at + 1))
        ++count;
    EXPECT_LE(count, 10u);
    EXPECT_GE(count, 1u);
}

// Each id answers with the text the table's soup gives for it (a name read
// twice keeps its later text), whatever the entry holds; the table read
// again after Invalidate answers from the new file.
TEST_F(InterfaceTextFiles, AnIdAnswersAsTheTableDoesAndAReloadSeesTheNewFile) {
    WriteData("interfacetext.txt",
              "$qel_twice \"first\"\r\n$qel_other \"other\"\r\n$qel_twice \"second\"\r\n"
              "$qel_number 12\r\n$qel_empty \"\"\r\nscenario_text\r\n{\r\n  intro \"Hello\"\r\n}\r\n");
    InterfaceTextDB::Instance().Invalidate();
    InterfaceTextDB& db = InterfaceTextDB::Instance();
    struct Case {
        const char* id;
        const char* warned;    // with warn
        const char* unwarned;  // without
    };
    const Case cases[] = {
        {"$qel_twice", "second", "second"},
        {"$qel_other", "other", "other"},
        {"$qel_number", "12", "12"},
        {"$qel_empty", "$qel_empty", ""},
        {"$qel_absent", "$qel_absent", ""},
        {"intro", "intro", ""},  // scenario text is not an id of the table
        {"$QEL_OTHER", "$QEL_OTHER", ""},
    };
    SoupPtr table;  // the same file, asked by name
    ASSERT_TRUE(table.LoadFromFile((root_ / "data").string().c_str(), "interfacetext.txt", nullptr));
    for (const Case& c : cases) {
        EXPECT_STREQ(db.GetString(c.id, true).c_str(), c.warned) << c.id;
        EXPECT_STREQ(db.GetString(c.id, false).c_str(), c.unwarned) << c.id;
        EXPECT_STREQ(db.GetString(c.id, false).c_str(), table.GetNamedTag(c.id).c_str()) << c.id;
    }

    WriteData("interfacetext.txt", "$qel_other \"changed\"\r\n$qel_absent \"now here\"\r\n");
    EXPECT_STREQ(db.GetString("$qel_other", true).c_str(), "other");  // until invalidated
    db.Invalidate();
    EXPECT_STREQ(InterfaceTextDB::Instance().GetString("$qel_other", true).c_str(), "changed");
    EXPECT_STREQ(InterfaceTextDB::Instance().GetString("$qel_absent", true).c_str(), "now here");
    EXPECT_STREQ(InterfaceTextDB::Instance().GetString("$qel_twice", false).c_str(), "");
}

// A thread holding the global data lock shared (as one that files checker
// messages does) still loads the table: the load never asks that lock for an
// exclusive hold, which a shared holder could never get.
TEST_F(InterfaceTextFiles, LoadsWhileTheCallerHoldsTheGlobalDataLockShared) {
    WriteData("interfacetext.txt", "$cm_general_untitled \"Untitled\"\r\n");
    InterfaceTextDB::Instance().Invalidate();
    const uint32_t me = Ryn::Thread::GetCurrentId();
    ASSERT_TRUE(LockGlobalData(me, false));
    const Ryn::String text = GetInterfaceText("$cm_general_untitled");
    EXPECT_TRUE(UnlockGlobalData(me));
    EXPECT_EQ(text.Std(), "Untitled");
    EXPECT_EQ(Log().find("cannot take it exclusively"), std::string::npos) << Log();
}

// Threads meeting an unloaded table together load it once and all read it.
TEST_F(InterfaceTextFiles, ThreadsMeetingAnUnloadedTableLoadItOnce) {
    WriteData("interfacetext.txt", "$cm_general_untitled \"Untitled\"\r\n");
    InterfaceTextDB::Instance().Invalidate();  // Instance may load once itself first
    const size_t before = Log().size();
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&right] {
            for (int i = 0; i < 50; ++i)
                if (GetInterfaceText("$cm_general_untitled").Std() == "Untitled") ++right;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(right.load(), 200);
    // Each load first tries the compiled file and logs that it is missing.
    const std::string log = Log().substr(before);
    const std::string line = "failed to load compiled interfacetext file";
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

// A message filed by its id is filed as its text, the parameters filled into
// the text (the id itself holds none of them); other texts stay as they are.
TEST_F(InterfaceTextFiles, AMessageIdIsFiledAsItsTextWithItsParameters) {
    WriteData("interfacetext.txt", "$qel_archive_version \"Version $(version) is unknown\"\r\n");
    InterfaceTextDB::Instance().Invalidate();
    SoupPtr parameters;
    parameters.SetNamedTag("version", int32_t(9));
    struct Case {
        const char* text;
        const char* filed;
    };
    const Case cases[] = {
        {"$qel_archive_version", "Version 9 is unknown"},
        {"$qel_not_there", "$qel_not_there"},  // no text: the id, as the table gives it
        {"Archive $(VERSION)", "Archive 9"},
        {"$qel_archive_version and more", "$qel_archive_version and more"},
    };
    ResultsLog log;
    for (const Case& c : cases) log.AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String(c.text), &parameters);
    log.Lock();
    auto it = log.GetEntries().Begin();
    for (const Case& c : cases) {
        ASSERT_FALSE(it.IsEnd());
        EXPECT_EQ(it.Get()->text.Std(), c.filed) << c.text;
        it.Next();
    }
    log.Unlock();
}

TEST(IsMessageId, TellsIdsFromOtherTexts) {
    struct Case {
        const char* text;
        bool id;
    };
    const Case cases[] = {
        {"$qel_installed", true},      {"$tet_mesh_load_mesh", true}, {"$cm_general_untitled", true},
        {"$main_language", true},      {"$q", true},                  {"$", false},
        {"", false},                   {"$(FILE_NAME)", false},       {"$void@Soup::Copy(Soup)", false},
        {"$qel installed", false},     {"$Qel_installed", false},     {"qel_installed", false},
        {"$1abc", false},              {"$qel_installed\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsMessageId(c.text), c.id) << c.text;
}

// Every message id the program's sources use has an English text.
TEST(InterfaceTextCatalogue, EveryMessageIdHasAnEntry) {
    SoupPtr catalogue;
    std::string file = std::string(testpaths::kSourceDir) + "/data/interfacetext.txt";
    ASSERT_TRUE(catalogue.LoadFromFile(nullptr, file.c_str(), nullptr));

    // Upper-case letters count too: names are lower-cased when the text is
    // read, so such an id could never be found and must show up here.
    std::regex literal("\"(\\$[A-Za-z_][A-Za-z0-9_.-]*)\"");
    std::set<std::string> missing;
    for (const auto& entry : fs::recursive_directory_iterator(std::string(testpaths::kSourceDir) + "/src")) {
        std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            size_t comment = line.find("//");
            if (comment != std::string::npos) line.resize(comment);
            for (std::sregex_iterator m(line.begin(), line.end(), literal), end; m != end; ++m) {
                std::string id = (*m)[1];
                if (!catalogue.HasNamedTag(Ryn::PString(id))) missing.insert(id);
            }
        }
    }
    std::string list;
    for (const std::string& id : missing) list += id + " ";
    EXPECT_TRUE(missing.empty()) << "no text for: " << list;
}

}  // namespace
