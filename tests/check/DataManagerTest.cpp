// The data manager over a definitions folder of the test's own: the merge of
// the definition files, the form files and the kinds offered for a new
// form, personal details read and written, and form reading that stops at
// an entry it cannot read.
#include "check/DataManager.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "check/CheckFixture.h"
#include "ryn/Log.h"
#include "ryn/Options.h"

namespace fs = std::filesystem;

namespace {
using namespace checktest;
using DUZIri::DataManager;

class DataManagerTest : public CheckTest {
protected:
    // The top-level names of the merged definitions, in order, each with the
    // value of its "from" tag.
    static std::vector<std::string> Merged(DataManager& data) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < data.definitions.CountTags(); ++i) {
            SoupPtr sub = data.definitions.GetIndexedSoup(i);
            out.push_back(std::string(data.definitions.GetIndexedTagName(i).c_str()) + "=" +
                          sub.GetNamedTag(Ryn::PString("from")).c_str());
        }
        return out;
    }
    // The lines of a form file as "key|value".
    static std::vector<std::string> FormLines(DataManager& data, const char* file) {
        std::vector<std::string> out;
        const std::vector<DUZIri::FormLine>* lines = data.FindFormFile(Ryn::PString(file));
        if (!lines) return {"<none>"};
        for (const DUZIri::FormLine& line : *lines)
            out.push_back(std::string(line.key.c_str()) + "|" + line.value.c_str());
        return out;
    }
};

using Lines = std::vector<std::string>;

// A top-level definition soup whose "from" names where it came from.
std::string Definition(const char* name, const char* from) {
    return std::string(name) + "\n{\n  from \"" + from + "\"\n}\n";
}

// A later file's definition of a name replaces the earlier one and moves to
// the end; a value tag at the top gives an empty definition; a file that does
// not load adds nothing.
TEST_F(DataManagerTest, DefinitionFilesMergeInTheirOrder) {
    WriteDefinitionFile("inheritance.txt", Definition("a", "inheritance") + Definition("b", "inheritance") +
                                               Definition("c", "inheritance"));
    WriteDefinitionFile("kind.txt", Definition("b", "kind") + "plain 1\n");
    WriteDefinitionFile("container.txt", Definition("a", "container"));
    WriteDefinitionFile("other.txt", Definition("z", "other"));  // not a definition file
    DataManager& data = StartDataManager();
    EXPECT_TRUE(data.definitionsMerged);
    EXPECT_EQ(Merged(data), (Lines{"c=inheritance", "b=kind", "plain=", "a=container"}));
    EXPECT_FALSE(data.definitions.GetNamedSoup(Ryn::PString("plain")).IsNull());
}

TEST_F(DataManagerTest, DefinitionsMergeOncePerProcess) {
    WriteDefinitionFile("kind.txt", Definition("a", "first"));
    DataManager& data = StartDataManager();
    WriteDefinitionFile("kind.txt", Definition("a", "second") + Definition("b", "second"));
    data.LoadDefinitions();
    EXPECT_EQ(Merged(data), Lines{"a=first"});
}

// A definition file that does not load (a folder in its place) adds nothing.
TEST_F(DataManagerTest, DefinitionFilesThatDoNotLoadAddNothing) {
    fs::create_directories(definitionsFolder_ / "inheritance.txt");
    WriteDefinitionFile("container.txt", Definition("a", "container"));
    DataManager& data = StartDataManager();
    EXPECT_EQ(Merged(data), Lines{"a=container"});
}

// A line splits at its first blank that is not its last character; line ends
// go, but never a value's first character.
TEST_F(DataManagerTest, FormLinesSplitAtTheFirstBlank) {
    WriteDefinitionFile("regions.txt", "00 Generic\r\nGB United Kingdom\r\nsolo\r\nlast \r\nwide  two\n");
    DataManager& data = StartDataManager();
    EXPECT_EQ(FormLines(data, "regions.txt"),
              (Lines{"00|Generic", "GB|United Kingdom", "solo|", "last|\r", "wide| two"}));
    EXPECT_EQ(FormLines(data, "absent.txt"), Lines{"<none>"});
}

// The kinds offered for a new form: the file's lines lowered, then "bridge".
TEST_F(DataManagerTest, NewFormKindsEndWithBridge) {
    WriteDefinitionFile("newFormTemplate.txt", "Scenery\r\nTRAINCAR\n\nmesh");
    DataManager& data = StartDataManager();
    std::vector<std::string> kinds;
    for (const Ryn::PString& kind : data.newFormKinds) kinds.push_back(kind.c_str());
    EXPECT_EQ(kinds, (Lines{"scenery", "traincar", "", "mesh", "bridge"}));
}

// Without the definitions folder nothing is read, not even the closing "bridge".
TEST_F(DataManagerTest, NoDefinitionsFolderReadsNothing) {
    fs::remove_all(definitionsFolder_);
    DataManager& data = StartDataManager();
    EXPECT_TRUE(data.newFormKinds.empty());
    EXPECT_EQ(Merged(data), Lines{});
    EXPECT_TRUE(data.personalDetails.isinputboxon);
}

TEST_F(DataManagerTest, PersonalDetailsAreReadAndWrittenAtShutdown) {
    {
        DataManager& data = StartDataManager();
        EXPECT_TRUE(data.personalDetails.isinputboxon);  // no file: stays on
        EXPECT_STREQ(data.personalDetails.author.c_str(), "");
        data.personalDetails.author = Ryn::PString("Ann Author");
        data.personalDetails.website = Ryn::PString("example.invalid");
        DataManager::Shutdown();
    }
    SoupPtr written;
    ASSERT_TRUE(written.LoadFromFile(definitionsFolder_.c_str(), "personalDetails.txt", nullptr));
    EXPECT_STREQ(written.GetNamedTag(Ryn::PString("author")).c_str(), "Ann Author");
    EXPECT_STREQ(written.GetNamedTag(Ryn::PString("website")).c_str(), "example.invalid");
    EXPECT_EQ(written.GetNamedTagAsInt(Ryn::PString("isinputboxon"), -1), 1);

    WriteDefinitionFile("personalDetails.txt",
                        "author \"Bo\"\norganisation \"Org\"\nemail \"bo@example.invalid\"\nlicense \"free\"\n");
    DataManager& data = StartDataManager();
    EXPECT_STREQ(data.personalDetails.author.c_str(), "Bo");
    EXPECT_STREQ(data.personalDetails.organisation.c_str(), "Org");
    EXPECT_STREQ(data.personalDetails.email.c_str(), "bo@example.invalid");
    EXPECT_STREQ(data.personalDetails.license.c_str(), "free");
    EXPECT_STREQ(data.personalDetails.website.c_str(), "");
    EXPECT_FALSE(data.personalDetails.isinputboxon);  // the file lacks it
}

// An entry that does not open as a file ends the form reading at once: the
// kinds for a new form are not read (not even "bridge" is added), the entry
// is logged, and nothing waits on a pipe. Which files came before it is the
// folder's order.
TEST_F(DataManagerTest, FormReadingStopsAtAnEntryItCannotRead) {
    std::ofstream(root_ / "outside.txt") << "secret line\n";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } entries[] = {
        {"a-folder.txt", [](const fs::path& at) { fs::create_directories(at); }},
        {"b-dangling.txt", [this](const fs::path& at) { fs::create_symlink(root_ / "nowhere.txt", at); }},
        {"c-link.txt", [this](const fs::path& at) { fs::create_symlink(root_ / "outside.txt", at); }},
        {"d-pipe.txt", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"e-unreadable.txt",
         [](const fs::path& at) {
             std::ofstream(at) << "key value\n";
             fs::permissions(at, fs::perms::none);
         }},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        const fs::path at = definitionsFolder_ / entry.name;
        fs::remove_all(definitionsFolder_);
        fs::create_directories(definitionsFolder_);
        entry.make(at);
        if (std::string(entry.name) == "e-unreadable.txt" && std::ifstream(at).good()) continue;  // run as root
        WriteDefinitionFile("newFormTemplate.txt", "mesh\n");
        WriteDefinitionFile("good.txt", "key value\n");

        const std::string log = (root_ / "log.txt").string();
        Ryn::Log::Init(Ryn::Options("-LogFile=" + log));
        DataManager& data = StartDataManager();
        Ryn::Log::Shutdown();
        EXPECT_TRUE(data.newFormKinds.empty());
        EXPECT_EQ(FormLines(data, entry.name), Lines{"<none>"});
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find(std::string("Unable to read '") + entry.name + "'"), std::string::npos);
        DataManager::Shutdown();
    }
}

}  // namespace
