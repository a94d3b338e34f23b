// Name tests, extensions, wildcard prefixes, ASCII lowering, normalising and
// the folder-tree search.
#include "core/PathHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "os/Process.h"

namespace {

namespace fs = std::filesystem;

// The suffix .texture.txt is itself twelve characters long, so it passes with nothing before it,
// while texture.txt has eleven and is too short. xtexture.txt has the right length but fails on
// its first character. Case is ignored, and a null name is simply no match.
TEST(IsTextureTxtFile, ComparesTheLastTwelveCharacters) {
    const struct {
        const char* name;
        bool expected;
    } cases[] = {
        {"TREE.TEXTURE.TXT", true}, {"a/b/Tree.Texture.Txt", true}, {".texture.txt", true},
        {"texture.txt", false},     {"xtexture.txt", false},        {"tree.texture.txt.bak", false},
        {"tree.texturetxt", false}, {"", false},                    {nullptr, false},
    };
    // A null char pointer must not be streamed into the message, so the null row prints a
    // placeholder.
    for (const auto& c : cases)
        EXPECT_EQ(IsTextureTxtFile(c.name), c.expected) << (c.name ? c.name : "(null)");
}

// The cursor is both input and output: null or empty asks for a search of the path. A dot counts
// only after the last slash or backslash, so dir.v2/config has no extension, whereas "name." has
// an empty one and still gives true.
TEST(LocateExtension, FindsTheTextAfterTheLastDot) {
    const struct {
        const char* path;
        const char* extension;  // null: false with the empty cursor
    } cases[] = {
        {"a.b.c", "c"},           {"abc", nullptr},         {"config.TXT", "TXT"},
        {"/data/x.y/config.chump", "chump"}, {".hidden", "hidden"}, {"name.", ""},
        {"dir.v2/config", nullptr}, {"dir.v2\\config", nullptr}, {"", nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // Both starts mean that no extension was given and must give the same result. The cast
        // lets the braced list deduce one element type, which a bare nullptr beside a literal
        // would prevent.
        for (const char* start : {static_cast<const char*>(nullptr), ""}) {
            const char* cursor = start;
            const bool found = LocateExtension(cursor, c.path);
            // Even a failed search leaves the cursor on an empty string, so a caller may read it
            // without checking the result.
            ASSERT_NE(cursor, nullptr);
            EXPECT_EQ(found, c.extension != nullptr);
            EXPECT_STREQ(cursor, c.extension ? c.extension : "");
            // For a.b.c the expected offset is 5 - 1 = 4. Comparing pointers rules out a copy of
            // the text, so the cursor is good only as long as the path is.
            if (found) {
                // Points into the path itself, at its end for "name.".
                EXPECT_EQ(cursor, c.path + std::strlen(c.path) - std::strlen(c.extension));
            }
        }
    }
}

// A cursor that already holds text wins over the path, which is then not needed and may be null. A
// leading dot is stepped over by moving the pointer, and text without one stays where it is.
TEST(LocateExtension, KeepsAnExplicitExtension) {
    const char* withDot = ".gsl";
    const char* cursor = withDot;
    EXPECT_TRUE(LocateExtension(cursor, "ignored.txt"));
    EXPECT_EQ(cursor, withDot + 1);

    const char* withoutDot = "gsl";
    cursor = withoutDot;
    EXPECT_TRUE(LocateExtension(cursor, nullptr));
    EXPECT_EQ(cursor, withoutDot);
}

TEST(IsDotOrDotDot, OnlyTheTwoSpecialNames) {
    EXPECT_TRUE(IsDotOrDotDot("."));
    EXPECT_TRUE(IsDotOrDotDot(".."));
    for (const char* name : {"...", "", ".a", "a.", static_cast<const char*>(nullptr)}) EXPECT_FALSE(IsDotOrDotDot(name));
}

// A drive letter needs a slash or backslash after its colon, so C: and C:x are relative. One
// leading slash is enough, but a leading backslash must be doubled.
TEST(IsAbsolutePath, PosixAndWindowsForms) {
    const struct {
        const char* path;
        bool expected;
    } cases[] = {
        {"/usr/share", true}, {"/", true},  {"C:\\Korvex", true}, {"c:/korvex", true},
        {"\\\\server\\share", true},         {"C:", false},       {"C:x", false},
        {"\\single", false},  {"C", false}, {"relative/path", false}, {"./x", false},
        {"", false},          {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.expected) << (c.path ? c.path : "(null)");
}

// Only as many characters as the pattern has are compared: a?C looks at ABC and ignores DEF. A
// question mark must consume a character, so it fails on an exhausted text, and an empty pattern
// matches everything.
TEST(MatchesWildcardPrefix, MatchesThePatternsLength) {
    const struct {
        const char* pattern;
        const char* text;
        bool expected;
    } cases[] = {
        {"a?C", "ABCDEF", true}, {"abc", "ab", false},          {"", "anything", true},
        {"", "", true},          {"?", "", false},              {"a?", "a", false},
        {"ab", "ac", false},     {"<KUID:", "<kuid:1:2>", true}, {"<NULL>", "<null>", true},
        {"\xC9", "\xE9", false},  // only ASCII letters ignore case
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcardPrefix(c.pattern, c.text), c.expected) << c.pattern << " / " << c.text;
}

// Byte C9 is a capital letter in Latin-1 and has to survive unchanged. An empty string counts as
// success.
TEST(ToLowerAscii, LowersOnlyAsciiLetters) {
    Ryn::PString text("Kind MESH \xC9t\xC9 42");
    EXPECT_TRUE(ToLowerAscii(text));
    EXPECT_EQ(text, Ryn::PString("kind mesh \xC9t\xC9 42"));

    Ryn::PString empty;
    EXPECT_TRUE(ToLowerAscii(empty));
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(MapBytesByTable, LowersUpToTheFirstNul) {
    char terminated[] = {'A', 'b', 'C', '\0', 'X', 'Y'};
    EXPECT_TRUE(MapBytesByTable(terminated, sizeof terminated));
    // The explicit length of six makes the comparison run past the NUL, showing that X and Y were
    // left alone.
    EXPECT_EQ(std::string(terminated, sizeof terminated), std::string("abc\0XY", 6));

    char nulLast[] = {'A', 'B', '\0'};
    EXPECT_TRUE(MapBytesByTable(nulLast, sizeof nulLast));
    EXPECT_STREQ(nulLast, "ab");
}

// With a size of 4 and no NUL inside, the fourth byte is given up for the terminator: ABCD becomes
// abc, and the # beyond the size stays. A size of 0 leaves no room for a terminator, so nothing is
// written.
TEST(MapBytesByTable, UnterminatedBufferIsCutAtItsLastByte) {
    char full[] = {'A', 'B', 'C', 'D', '#'};
    EXPECT_FALSE(MapBytesByTable(full, 4));
    EXPECT_EQ(std::string(full, 5), std::string("abc\0#", 5));

    char untouched[] = {'Z', '\0'};
    EXPECT_FALSE(MapBytesByTable(untouched, 0));
    EXPECT_EQ(untouched[0], 'Z');
}

// In the second row the single dot goes, x is cancelled by the two dots after it, and the doubled
// slash shrinks to one, leaving /data/y/z. The return value is the new length, 9 here. A lone
// slash is kept as the root.
TEST(NormalizePath, SlashesStepsCaseAndTrailingSlash) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"C:\\Korvex\\UserData\\", "c:/korvex/userdata"},
        {"/Data/./x/../Y//z/", "/data/y/z"},
        {"a\\b\\..\\C", "a/c"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        Ryn::String path(c.input);
        EXPECT_EQ(NormalizePath(path), std::strlen(c.expected)) << c.input;
        EXPECT_STREQ(path.c_str(), c.expected) << c.input;
    }
}

// Letters, digits, underscores and inner spaces stay. A trailing tab becomes an underscore instead
// of being trimmed like a space, so "tab\t" ends as tab_.
TEST(SanitizeIdentifier, ReplacesOtherCharactersAndTrimsBlanks) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"my-name.txt  ", "my_name_txt"}, {"a b\tc  ", "a b_c"}, {"Ok_09 Z", "Ok_09 Z"},
        {"\xE9x", "_x"},                  {"   ", ""},           {"", ""},
        {"tab\t", "tab_"},
    };
    for (const auto& c : cases) EXPECT_STREQ(SanitizeIdentifier(c.input).c_str(), c.expected) << c.input;
}

// Zero is accepted too, so a caller that needs a real power of two must test for zero itself.
TEST(IsPowerOfTwoOrZero, ZeroAndPowersOnly) {
    for (uint64_t v : {0ull, 1ull, 2ull, 64ull, 65536ull, 1ull << 63}) EXPECT_TRUE(IsPowerOfTwoOrZero(v)) << v;
    for (uint64_t v : {3ull, 6ull, 65535ull, 65537ull, ~0ull}) EXPECT_FALSE(IsPowerOfTwoOrZero(v)) << v;
}

// Gives each test a folder named after the process and the test, so parallel runs do not meet.
class TreeHasFileTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("korvex-tree-" + std::to_string(os::GetProcessId()) + "-" + info->name());
        // A killed run may have left a folder of the same name, and its files would falsify the
        // searches.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void Touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    std::string Str(const fs::path& p) const { return p.string(); }

    fs::path root_;
};

// The pattern has to cover the whole file name, ignoring case: *.tx does not match Mesh.TXT. A
// null or empty pattern accepts any file.
TEST_F(TreeHasFileTest, FindsMatchingFilesAtAnyDepth) {
    Touch(root_ / "tree" / "a" / "b" / "Mesh.TXT");
    fs::create_directories(root_ / "tree" / "empty");
    const std::string tree = Str(root_ / "tree");
    const struct {
        const char* pattern;
        bool expected;
    } cases[] = {
        {"*.txt", true}, {"mesh.*", true}, {"M?sh.t?t", true}, {"*", true},  {"", true},
        {nullptr, true}, {"*.gs", false},  {"*.tx", false},    {"b", false},  // folders never match
    };
    for (const auto& c : cases)
        EXPECT_EQ(TreeHasFile(tree.c_str(), c.pattern), c.expected) << (c.pattern ? c.pattern : "(null)");
}

TEST_F(TreeHasFileTest, FoldersAloneOrMissingFolderHaveNoFile) {
    fs::create_directories(root_ / "only" / "folders" / "here");
    EXPECT_FALSE(TreeHasFile(Str(root_ / "only").c_str(), ""));
    EXPECT_FALSE(TreeHasFile(Str(root_ / "missing").c_str(), ""));
    EXPECT_FALSE(TreeHasFile("", ""));
    EXPECT_FALSE(TreeHasFile(nullptr, ""));
}

// One link leads to a matching file outside the tree, the other back up to the tree's own root,
// where following it would go round in circles. The empty pattern shows that a link to a folder
// does not count as a file either.
TEST_F(TreeHasFileTest, DoesNotEnterLinkedFolders) {
    Touch(root_ / "elsewhere" / "found.gs");
    fs::create_directories(root_ / "walk" / "sub");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "walk" / "link");
    fs::create_directory_symlink(root_ / "walk", root_ / "walk" / "sub" / "loop");
    EXPECT_FALSE(TreeHasFile(Str(root_ / "walk").c_str(), "*.gs"));
    EXPECT_FALSE(TreeHasFile(Str(root_ / "walk").c_str(), ""));

    // A match beside the loop link shows that the real folder sub is searched.
    Touch(root_ / "walk" / "sub" / "deep.gs");
    EXPECT_TRUE(TreeHasFile(Str(root_ / "walk").c_str(), "*.GS"));
}

}  // namespace
