// Asset text: quotation marks, display-name trimming, the declared build and
// the display name of a configuration, and the resource flush.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/CallbackQueue.h"
#include "core/InstallPaths.h"
#include "results/InterfaceText.h"
#include "ryn/OS.h"
#include "ryn/PString.h"
#include "results/AssetText.h"
#include "support/Bytes.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

// Checks how text from an asset's configuration becomes a name to show, which build the
// configuration counts as, and when unused strings are collected. Byte-level cases are written as
// hex and copied into blocks without spare room or a terminator, while configuration cases fill an
// empty SoupPtr through a function. Tests that can end in the untitled name use a fixture that
// sets up a temporary install folder first. The last test works on the string cache shared by the
// whole process, so it compares counts from before and after instead of fixed numbers.
std::string Str(const Ryn::String& s) { return s.Std(); }

// Bytes in a heap block of exactly their size, so a read past either end
// is caught by the address sanitizer.
struct ExactText {
    explicit ExactText(const Bytes& bytes) : data(bytes.begin(), bytes.end()) {}
    // The view points into data, so the object must outlive it. No zero byte follows the text;
    // readers have to go by the length.
    std::string_view View() const { return {data.data(), data.size()}; }
    std::vector<char> data;
};

// The installed English interface text, so the untitled name is the real one.
class AssetTextWithInterfaceText : public ::testing::Test {
protected:
    // Runs once before the fixture's first test. The file must be in place before the install
    // paths name its folder, and the text database is invalidated last, after the settings it
    // depends on.
    static void SetUpTestSuite() {
        // copy_file refuses a target that already exists, so a folder per process id keeps test
        // programs running side by side from failing each other.
        root_ = fs::temp_directory_path() / ("korvex-assettext-" + std::to_string(getpid()));
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "data");
        fs::copy_file(fs::path(testpaths::kSourceDir) / "data" / "interfacetext.txt", root_ / "data" / "interfacetext.txt");
        InitInstallPaths(root_.string());
        SetInterfaceLanguage(nullptr);
        InterfaceTextDB::Instance().Invalidate();
    }
    static void TearDownTestSuite() {
        InterfaceTextDB::Instance().Invalidate();
        fs::remove_all(root_);
    }
    static fs::path root_;
};

// Empty until SetUpTestSuite assigns it; static because the suite's set-up and tear-down run
// without a fixture object.
fs::path AssetTextWithInterfaceText::root_;

TEST(ReplaceUnderscores, EveryUnderscoreBecomesASpace) {
    EXPECT_EQ(Str(ReplaceUnderscores("My_Loco")), "My Loco");
    // Runs are not collapsed and ends are not trimmed: five characters in, five out.
    EXPECT_EQ(Str(ReplaceUnderscores("__a__")), "  a  ");
    EXPECT_EQ(Str(ReplaceUnderscores("")), "");
    EXPECT_EQ(Str(ReplaceUnderscores("no change")), "no change");
}

// The sign of count gives the direction: positive reads forward from the first byte, negative
// backward from the last. "41 27" with -2 starts on 27 and may look back one byte. The result is
// the mark's length in bytes, 0 for none.
struct QuoteCase {
    const char* hex;  // the whole text
    bool atEnd;       // position is the last byte (negative count), else the first
    int32_t count;    // as passed; its size never exceeds the text
    int32_t expected;
};

TEST(QuoteLength, CountsTheBytesOfOneMark) {
    // A single-byte curly mark counts only beside an ASCII byte, because the same values occur
    // inside UTF-8 characters: in "C3 94" the 94 is the second half of a letter. The size of count
    // is a hard limit, so "E2 80 9C" with count 2 gives 0 although the third byte is there.
    const QuoteCase cases[] = {
        {"22 41", false, 0, 0},         // no text
        {"22 41", false, 2, 1},         // "
        {"27", false, 1, 1},            // '
        {"41 27", true, -2, 1},
        {"41", false, 1, 0},
        {"93 4C", false, 2, 1},         // Windows-1252 left double quote before ASCII
        {"91 4C", false, 2, 1},
        {"93 80", false, 2, 0},         // before a byte of 0x80 or more: not a mark
        {"93", false, 1, 0},            // nothing after it
        {"4C 94", true, -2, 1},
        {"4C 92", true, -2, 1},
        {"C3 94", true, -2, 0},
        {"94", true, -1, 0},
        {"E2 80 9C 4C", false, 4, 3},   // UTF-8 opening double quotation mark
        {"E2 80 98", false, 3, 3},      // opening single
        {"E2 80 9C", false, 2, 0},      // count says the text is shorter than a mark
        {"E2 80", false, 2, 0},
        {"E2 80 9D", false, 3, 0},      // a closing mark at the front
        {"4C E2 80 9D", true, -4, 3},   // closing double
        {"E2 80 99", true, -3, 3},      // closing single
        {"80 9D", true, -2, 0},
        {"E2 80 9C", true, -3, 0},      // an opening mark at the end
    };
    for (const QuoteCase& c : cases) {
        ExactText text(Hex(c.hex));
        // The end position is the last byte itself, not one past it; this needs at least one byte
        // in every row.
        const char* position = c.atEnd ? text.data.data() + text.data.size() - 1 : text.data.data();
        EXPECT_EQ(QuoteLength(position, c.count), c.expected) << c.hex << " count " << c.count;
    }
    // A null position gives 0 even when the count claims three bytes.
    EXPECT_EQ(QuoteLength(nullptr, 3), 0);
}

TEST_F(AssetTextWithInterfaceText, TrimDisplayNameDropsBlanksAndOneMarkAtEachEnd) {
    struct Case {
        const char* hex;
        const char* trimmed;
    };
    // Blanks go first, then at most one mark from each end, and nothing after that: the inner
    // blanks of the quoted " Loco " stay. In "93 94" each byte has a high byte for its neighbour,
    // so neither is a mark. A lone 22 is used up at the front, leaving nothing for the end to
    // test. Whatever ends up empty becomes Untitled. Underscores are kept at this stage.
    const Case cases[] = {
        {"20 20 22 4D 79 5F 4C 6F 63 6F 22 20 20", "My_Loco"},      // blanks, then "My_Loco"
        {"09 0D 0A 20 4C 6F 63 6F 20 0A", "Loco"},
        {"E2 80 9C 4C 6F 63 6F E2 80 9D", "Loco"},                  // UTF-8 marks
        {"93 4C 6F 63 6F 94", "Loco"},                              // Windows-1252 marks
        {"27 4C 6F 63 6F", "Loco"},                                 // one mark only
        {"4C 6F 63 6F 27", "Loco"},
        {"22 22 4C 6F 63 6F 22 22", "\"Loco\""},                    // one mark each end at most
        {"22 20 4C 6F 63 6F 20 22", " Loco "},                      // no trimming after the marks
        {"22 41", "A"},
        {"93 94", "\x93\x94"},                                      // beside high bytes: not marks
        {"C3 89 74 C3 A9", "\xC3\x89t\xC3\xA9"},
        {"E2 80", "\xE2\x80"},                                      // a cut-off mark stays
        {"E2 80 9D", "Untitled"},                                   // only a closing mark
        {"E2 80 9C", "Untitled"},
        {"22", "Untitled"},
        {"22 22", "Untitled"},
        {"20 09 27 27 0D 0A", "Untitled"},                          // blanks and quotation marks
        {"", "Untitled"},
    };
    for (const Case& c : cases) {
        ExactText text(Hex(c.hex));
        EXPECT_EQ(Str(TrimDisplayName(text.View())), c.trimmed) << c.hex;
    }
}

struct ConfigCase {
    const char* what;
    std::function<void(SoupPtr&)> fill;
    float build;
};

TEST(GetConfigBuildVersion, DeclaredBuildOrAGuessFromTheTags) {
    // A declared build from 1 up to but not including 100 is returned with 0.005 added, so 3.5
    // gives 3.505, whether stored as number or text. Values such as 0.5, 100, -3 or not-a-number
    // count as undeclared, and the tags decide: class, scriptclass or a mesh-table with content
    // means 2.0, otherwise 1.3.
    const ConfigCase cases[] = {
        {"3.5", [](SoupPtr& s) { s.SetNamedTag("korvex-build", 3.5f); }, 3.505f},
        {"2.9", [](SoupPtr& s) { s.SetNamedTag("korvex-build", 2.9f); }, 2.905f},
        {"1", [](SoupPtr& s) { s.SetNamedTag("korvex-build", 1.0f); }, 1.005f},
        {"99.99", [](SoupPtr& s) { s.SetNamedTag("korvex-build", 99.99f); }, 99.995f},
        {"text 3.5", [](SoupPtr& s) { s.SetNamedTag("korvex-build", "3.5"); }, 3.505f},
        {"0.5 and class",
         [](SoupPtr& s) {
             // The class tag separates the outcomes: 2.0 shows that 0.5 was rejected and the guess
             // was used, where an accepted value would give 0.505.
             s.SetNamedTag("korvex-build", 0.5f);
             s.SetNamedTag("class", "Loco");
         },
         2.0f},
        {"mesh-table",
         [](SoupPtr& s) {
             SoupPtr meshes;
             meshes.SetNamedTag("default", "a.im");
             s.SetNamedSoup("mesh-table", meshes);
         },
         2.0f},
        {"valueless mesh-table", [](SoupPtr& s) { s.SetNamedUntypedTag("mesh-table"); }, 1.3f},
        {"scriptclass", [](SoupPtr& s) { s.SetNamedTag("scriptclass", "X"); }, 2.0f},
        {"nothing", [](SoupPtr&) {}, 1.3f},
        {"150", [](SoupPtr& s) { s.SetNamedTag("korvex-build", 150.0f); }, 1.3f},
        {"100", [](SoupPtr& s) { s.SetNamedTag("korvex-build", 100.0f); }, 1.3f},
        {"-3", [](SoupPtr& s) { s.SetNamedTag("korvex-build", -3.0f); }, 1.3f},
        {"not a number",
         [](SoupPtr& s) { s.SetNamedTag("korvex-build", std::numeric_limits<float>::quiet_NaN()); }, 1.3f},
        {"class only", [](SoupPtr& s) { s.SetNamedTag("class", "X"); }, 2.0f},
    };
    for (const ConfigCase& c : cases) {
        SoupPtr config;
        c.fill(config);
        // Compares within a few rounding steps, since sums such as 3.5 + 0.005 are not exact in a
        // float.
        EXPECT_FLOAT_EQ(GetConfigBuildVersion(config), c.build) << c.what;
    }
    EXPECT_FLOAT_EQ(GetConfigBuildVersion(SoupPtr()), 1.3f);
}

TEST_F(AssetTextWithInterfaceText, DisplayNameOfAConfiguration) {
    // Blanks outside, marks inside them and an underscore within, so one text exercises both
    // trimming and underscore replacement.
    const char* quoted = " \t\"My_Loco\" ";
    struct NameCase {
        const char* what;
        std::function<void(SoupPtr&)> fill;
        const char* name;
    };
    // Underscores become spaces for a missing build or an old one: 2.88 gives "My Loco", 2.9 keeps
    // "My_Loco". The declared number itself decides, not the result of GetConfigBuildVersion: 150
    // keeps the underscore here, although that function answers 1.3 for it.
    const NameCase cases[] = {
        {"old build", [&](SoupPtr& s) { s.SetNamedTag("username", quoted); }, "My Loco"},
        {"3.5",
         [&](SoupPtr& s) {
             s.SetNamedTag("username", quoted);
             s.SetNamedTag("korvex-build", 3.5f);
         },
         "My_Loco"},
        {"2.9",
         [&](SoupPtr& s) {
             s.SetNamedTag("username", quoted);
             s.SetNamedTag("korvex-build", 2.9f);
         },
         "My_Loco"},
        {"2.88",
         [&](SoupPtr& s) {
             s.SetNamedTag("username", quoted);
             s.SetNamedTag("korvex-build", 2.88f);
         },
         "My Loco"},
        {"150",
         [&](SoupPtr& s) {
             s.SetNamedTag("username", quoted);
             s.SetNamedTag("korvex-build", 150.0f);
         },
         "My_Loco"},
        // Not a build number at all: counted as missing, not converted blindly.
        {"1e30",
         [&](SoupPtr& s) {
             s.SetNamedTag("username", quoted);
             s.SetNamedTag("korvex-build", 1e30f);
         },
         "My Loco"},
        {"not a number",
         [&](SoupPtr& s) {
             s.SetNamedTag("username", quoted);
             s.SetNamedTag("korvex-build", std::numeric_limits<float>::quiet_NaN());
         },
         "My Loco"},
        {"name",
         [](SoupPtr& s) {
             // An empty username counts as absent and the next tag is tried. No build is declared,
             // so the underscore is replaced as well.
             s.SetNamedTag("username", "");
             s.SetNamedTag("name", "Old_Name");
         },
         "Old Name"},
        {"asset-filename",
         [](SoupPtr& s) {
             s.SetNamedUntypedTag("username");
             s.SetNamedTag("asset-filename", "file_x");
         },
         "file x"},
        {"username first",
         [](SoupPtr& s) {
             // Set first on purpose: the choice goes by tag name, not by the order in the
             // configuration.
             s.SetNamedTag("name", "B");
             s.SetNamedTag("username", "A");
         },
         "A"},
        {"nothing", [](SoupPtr&) {}, "Untitled"},
        {"marks only", [](SoupPtr& s) { s.SetNamedTag("username", "  '' "); }, "Untitled"},
        {"underscore only", [](SoupPtr& s) { s.SetNamedTag("username", "_"); }, "Untitled"},
    };
    for (const NameCase& c : cases) {
        SoupPtr config;
        c.fill(config);
        // In the last row "_" ends as Untitled because without a build it turns into a blank, and
        // a name of blanks alone is no name.
        EXPECT_EQ(Str(GetAssetDisplayName(config)), c.name) << c.what;
    }
}

TEST(FlushUnusedResources, CollectsOnlyOnTheMainThread) {
    // Makes the calling thread the main one; both flushes below are judged against it.
    SetMainThread();
    // The temporary dies at the end of the statement and leaves an entry in the cache that nothing
    // refers to. The process id makes the text unlikely to be in use elsewhere.
    auto makeGarbage = [] { Ryn::PString("asset-text-flush-" + std::to_string(getpid())); };

    makeGarbage();
    const size_t withGarbage = Ryn::PString::cache.NodeCount();
    std::thread other([] { FlushUnusedResources(nullptr); });
    // Without the wait, the count below could be read before the other thread had flushed and
    // would prove nothing.
    other.join();
    EXPECT_EQ(Ryn::PString::cache.NodeCount(), withGarbage);

    Ryn::ResourceSystem resources;
    FlushUnusedResources(&resources);
    // Less than, not exactly one less, because the same collection may remove other unused strings
    // too.
    EXPECT_LT(Ryn::PString::cache.NodeCount(), withGarbage);
}

}  // namespace
