// Finding sources in search folders (names in any case, ".gse" for a missing
// ".gs"), the loader's refusals and the two library ids.
#include "script/compiler/SourceLoader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ryn/File.h"
#include "script/compiler/Crc32.h"
#include "script/compiler/SourceFixtures.h"
#include "support/PipeRelease.h"

namespace {

using GSCompiler::SearchPath;

// "abc" packed, as in the layout's fixture.
const Bytes kPackedAbc = Hex("01000000 00000000 08000000 00000000 7c2a44b3 c1 d84f11");

// Every test gets its own temporary folder, and paths below are relative to it. The two helpers
// wrap one folder as a search entry.
class SourceLoaderTest : public TempFolder {
protected:
    // An empty archive name makes the entry a plain folder path. The third member is left at its
    // default, which the test of content names below relies on for a confined entry.
    SearchPath Folder(const std::string& name) const { return SearchPath{Path(name), Ryn::PString()}; }

    std::string Find(const std::string& folder, const char* name) const {
        // An empty string is the answer for a name that was not found.
        return GSCompiler::FindSourceFile(Folder(folder), name);
    }
};

TEST_F(SourceLoaderTest, NamesAreFoundInAnyCase) {
    Write("inc/Foo.GS", std::string("a"));
    Write("inc/Sub/Deep.gs", std::string("b"));
    // This file and the next differ in case alone, so the test needs a file system that tells them
    // apart.
    Write("inc/exact.gs", std::string("c"));
    Write("inc/EXACT.gs", std::string("d"));
    EXPECT_EQ(Find("inc", "foo.gs"), Path("inc/Foo.GS"));
    EXPECT_EQ(Find("inc", "sub/deep.gs"), Path("inc/Sub/Deep.gs"));
    // A backslash separates folders just like a slash, and the path returned uses slashes and the
    // spelling on disk.
    EXPECT_EQ(Find("inc", "sub\\deep.gs"), Path("inc/Sub/Deep.gs"));
    // An exact match wins, although EXACT.gs comes earlier in byte order.
    EXPECT_EQ(Find("inc", "exact.gs"), Path("inc/exact.gs"));
    // Neither file matches exactly, so order decides: 'E' is 0x45 and 'e' is 0x65, which puts
    // EXACT.gs first.
    EXPECT_EQ(Find("inc", "Exact.gs"), Path("inc/EXACT.gs"));  // first in byte order
    EXPECT_EQ(Find("inc", "missing.gs"), "");
    EXPECT_EQ(Find("inc", "sub/missing.gs"), "");
    EXPECT_EQ(Find("none", "foo.gs"), "");
    // The folder exists and holds the file, but "archive" is mapped to no folder, so the entry
    // must not fall back to using its path directly.
    EXPECT_EQ(GSCompiler::FindSourceFile(SearchPath{Path("inc"), Ryn::PString("archive")}, "foo.gs"), "");
}

// An archive name is a folder name: the entry's folder and a loaded path lie
// inside that folder; an unknown name or a path leaving it finds nothing.
TEST_F(SourceLoaderTest, ArchiveIsAFolderName) {
    Write("content/kuid_5_30/Rule.gs", std::string("class Rule {};"));
    Write("outside.gs", std::string("x"));
    // Maps the name "testcontent" to a real folder. Entries and loads that give it as their
    // archive are resolved below that folder.
    Ryn::File::Subst("testcontent", Path("content").c_str());
    const SearchPath entry{"kuid_5_30", Ryn::PString("testcontent")};
    EXPECT_EQ(GSCompiler::FindSourceFile(entry, "rule.gs"), Path("content/kuid_5_30/Rule.gs"));
    EXPECT_EQ(GSCompiler::FindSourceFile(SearchPath{"../..", Ryn::PString("testcontent")}, "outside.gs"), "");
    EXPECT_EQ(GSCompiler::FindSourceFile(SearchPath{"kuid_5_30", Ryn::PString("nosuchname")}, "rule.gs"), "");

    GSSourceFile source;
    ASSERT_TRUE(source.Load("testcontent", "kuid_5_30/Rule.gs"));
    EXPECT_EQ(std::string(source.GetText(), source.GetDataLength()), "class Rule {};");
    // The file does exist one level above the mapped folder, so the refusal comes from the rule
    // against leaving it.
    EXPECT_FALSE(source.Load("testcontent", "../outside.gs"));
    EXPECT_FALSE(source.Load("nosuchname", "kuid_5_30/Rule.gs"));

    std::string message;
    GSSourceFile loaded;
    EXPECT_TRUE(GSCompiler::LoadSourceText({entry}, "Rule.gs", loaded, message)) << message;
    Ryn::File::Subst("testcontent");
}

TEST_F(SourceLoaderTest, PlainSourceWinsOverPackedOne) {
    Write("both/a.gs", std::string("plain"));
    Write("both/a.gse", kPackedAbc);
    Write("packed/A.GSE", kPackedAbc);
    EXPECT_EQ(Find("both", "a.gs"), Path("both/a.gs"));
    // With no ".gs" in the folder, the packed file stands in for it, again in any case.
    EXPECT_EQ(Find("packed", "a.gs"), Path("packed/A.GSE"));
    EXPECT_EQ(Find("packed", "a.gse"), Path("packed/A.GSE"));
    EXPECT_EQ(Find("packed", "a.txt"), "");

    GSSourceFile source;
    std::string message;
    ASSERT_TRUE(GSCompiler::LoadSourceText({Folder("packed")}, "a.gs", source, message)) << message;
    // The loader hands over a source that is already unpacked, so callers can use its text and
    // length at once.
    EXPECT_FALSE(source.IsPacked());
    EXPECT_EQ(std::string(source.GetText(), source.GetDataLength()), "abc");
}

TEST_F(SourceLoaderTest, FoldersAreSearchedInOrder) {
    Write("first/other.gs", std::string("1"));
    Write("second/x.gs", std::string("2"));
    Write("third/x.gs", std::string("3"));
    GSSourceFile source;
    std::string message;
    // The first folder exists but lacks x.gs and is passed over. The third has one too, so "2"
    // shows that the search stops at the first hit.
    ASSERT_TRUE(GSCompiler::LoadSourceText({Folder("first"), Folder("second"), Folder("third")}, "x.gs", source,
                                           message));
    EXPECT_EQ(std::string(source.GetText(), source.GetDataLength()), "2");
}

TEST_F(SourceLoaderTest, UnreadableSourcesAreReported) {
    // The count N is right, so the file loads and fails only at unpacking. The loader has to
    // report that like a file it could not read.
    Write("src/broken.gse", GseFile(8, Hex("00000000 00 616263")));  // length word 0
    Write("src/short.gse", GseFile(9, Hex("03000000 00 616263")));
    // The literal is split after \xBF because the 'c' of "class" is a hex digit and would
    // otherwise be read as part of the escape.
    Write("src/bom.gs", std::string("\xEF\xBB\xBF" "class A {};"));
    // Two of the three mark bytes are no UTF-8 mark, so this file loads as ordinary text.
    Write("src/two.gs", std::string("\xEF\xBB"));
    // An empty message marks a row that must load. The messages carry the name asked for:
    // "broken.gs" is reported although the file found is broken.gse.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"missing.gs", "Could not read file (null) missing.gs."},
        {"broken.gs", "Could not read file (null) broken.gs."},
        {"short.gse", "Could not read file (null) short.gse."},
        {"bom.gs", "'bom.gs' appears to be UTF-8 encoded, please resave as ANSI."},
        {"two.gs", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GSSourceFile source;
        std::string message;
        bool loaded = GSCompiler::LoadSourceText({Folder("src")}, c.name, source, message);
        EXPECT_EQ(loaded, *c.message == '\0');
        EXPECT_EQ(message, c.message);
        if (!loaded) {
            // A refused source must hold no data, including the file with the mark, whose bytes
            // could be read.
            EXPECT_EQ(source.GetData(), nullptr);
        }
    }
}

// Names from content stay inside their folder; the command line's folders
// are the user's own, where a name may climb out and links are followed.
// Neither reads anything but a regular file, nor waits on a pipe.
TEST_F(SourceLoaderTest, ContentNamesStayInsideTheirFolder) {
    Write("asset/ok.gs", std::string("ok"));
    Write("asset/Sub/Deep.gs", std::string("deep"));
    Write("outside.gs", std::string("outside"));
    fs::create_symlink(Path("outside.gs"), Path("asset/link.gs"));
    // A link to the whole temporary folder, so "up/outside.gs" leaves the asset folder without any
    // ".." in the name.
    fs::create_directory_symlink(root_, Path("asset/up"));
    // /dev/zero never ends, so a loader that read it like a file would not come back.
    fs::create_symlink("/dev/zero", Path("asset/zero.gs"));
    // Opening a pipe for reading normally blocks until a writer appears, which is why the loads
    // below run under a guard.
    ASSERT_EQ(mkfifo(Path("asset/pipe.gs").c_str(), 0600), 0);
    const SearchPath content = Folder("asset");
    // The same folder with the confinement switched off, as for folders from the command line.
    const SearchPath users{Path("asset"), Ryn::PString(), false};
    const std::string absolute = Path("outside.gs");
    // Absolute names and names with a drive are refused for both kinds of entry. What counts for
    // ".." is where the path ends up: "sub/../ok.gs" comes back inside and loads for both, while
    // "sub/../../outside.gs" leaves the folder and loads for the user alone.
    const struct {
        std::string name;
        const char* fromContent;  // the text loaded; null: refused
        const char* fromUser;
    } cases[] = {
        {"ok.gs", "ok", "ok"},
        {"./ok.gs", "ok", "ok"},
        {"sub\\deep.gs", "deep", "deep"},
        {"sub/../ok.gs", "ok", "ok"},
        {absolute, nullptr, nullptr},
        {"\\outside.gs", nullptr, nullptr},
        {"c:\\outside.gs", nullptr, nullptr},
        {"./c:/outside.gs", nullptr, nullptr},
        {"../outside.gs", nullptr, "outside"},
        {"..\\outside.gs", nullptr, "outside"},
        {"sub/../../outside.gs", nullptr, "outside"},
        {"link.gs", nullptr, "outside"},
        {"up/outside.gs", nullptr, "outside"},
        {"zero.gs", nullptr, nullptr},
        {"pipe.gs", nullptr, nullptr},
    };
    const bool inTime = EndsWithoutWaitingOnPipes(
        [&] {
            for (const auto& c : cases) {
                // Runs each name against both entries, so the 15 rows make 30 loads.
                for (const auto& [entry, expected] : {std::pair{content, c.fromContent}, {users, c.fromUser}}) {
                    SCOPED_TRACE(c.name + (entry.confined ? " from content" : " from the user"));
                    GSSourceFile source;
                    std::string message;
                    const bool loaded = GSCompiler::LoadSourceText({entry}, c.name.c_str(), source, message);
                    if (expected) {
                        // An ASSERT here returns from the lambda and ends the remaining rows, but
                        // not the test itself.
                        ASSERT_TRUE(loaded) << message;
                        EXPECT_EQ(std::string(source.GetText(), source.GetDataLength()), expected);
                    } else {
                        EXPECT_FALSE(loaded);
                        // All refusals give one and the same message, with the name exactly as it
                        // was asked for, backslashes included.
                        EXPECT_EQ(message, "Could not read file (null) " + c.name + ".");
                    }
                }
            }
        },
        {Path("asset/pipe.gs")});
    EXPECT_TRUE(inTime) << "a load waited on the pipe";
}

TEST_F(SourceLoaderTest, IdsComeFromTheTextAndTheNameAskedFor) {
    Write("src/Foo.GS", std::string("abc"));
    Write("src/x.gse", kPackedAbc);
    Write("src/foo.gs", std::string("abc"));
    // The three sources hold the same three characters, one of them packed, so they must share
    // this first id.
    const uint32_t textCrc = Crc32("abc", 3);

    GSSourceFile upper, lower, packed;
    std::string message;
    ASSERT_TRUE(GSCompiler::LoadSourceText({Folder("src")}, "Foo.GS", upper, message));
    ASSERT_TRUE(GSCompiler::LoadSourceText({Folder("src")}, "foo.gs", lower, message));
    ASSERT_TRUE(GSCompiler::LoadSourceText({Folder("src")}, "x.gs", packed, message));
    const GSCompiler::LibraryIds a = GSCompiler::ComputeLibraryIds(upper, "Foo.GS");
    const GSCompiler::LibraryIds b = GSCompiler::ComputeLibraryIds(lower, "sub/foo.gs");
    const GSCompiler::LibraryIds x = GSCompiler::ComputeLibraryIds(packed, "x.gs");
    EXPECT_EQ(a.id1, textCrc);
    // The name is reduced before it is hashed: the folder "sub/" is dropped and the letters are
    // lowered, so "Foo.GS" and "sub/foo.gs" both become "foo.gs".
    EXPECT_EQ(a.id2, b.id2);
    EXPECT_EQ(a.id2, Crc32("foo.gs", 6));
    EXPECT_EQ(x.id1, textCrc);
    // The second id follows the name asked for, "x.gs", not the file x.gse that was found. A
    // library thus keeps its id whether its source is packed or not.
    EXPECT_EQ(x.id2, Crc32("x.gs", 4));

    // A prefix stands in front of the text but stays out of id1.
    GSSourceFile::PendingPrefix = Ryn::PString("include \"base.gs\";\n");
    GSSourceFile prefixed;
    ASSERT_TRUE(GSCompiler::LoadSourceText({Folder("src")}, "foo.gs", prefixed, message));
    EXPECT_GT(prefixed.GetPrefixLength(), 0u);
    // The checksum has to start behind the prefix, after 19 characters here, to equal that of
    // "abc" alone.
    EXPECT_EQ(GSCompiler::ComputeLibraryIds(prefixed, "foo.gs").id1, textCrc);
}

}  // namespace
