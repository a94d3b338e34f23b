// compile, end to end: the real korvexutil runs the compiler's command line
// in the folder the user stands in; its messages go to the standard output,
// the results log stays empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "script/compiler/Crc32.h"
#include "support/CommandRuns.h"
#include "support/ScriptLibraryReader.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

// Each test puts small script sources into a folder of the test tree, runs compile with that
// folder as the working folder, and compares the exit status and the whole output text. The
// fixture's Read and Library then look at what the run left on disk, either byte for byte or
// parsed by the test-side reader. Several tests run the command repeatedly on the same tree, so
// their steps depend on the files that earlier steps left or removed.
const char* const kClass = "class A { void f() { } };\n";

class CompileCommand : public CommandTreeTest {
protected:
    // Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string
    // instead of an error.
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A library the test-side reader accepts whole.
    Gsl::Library Library(const std::string& relative) const {
        const std::string bytes = Read(relative);
        const Gsl::Reading reading = Gsl::ReadLibrary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void;
        // the library is therefore returned even after a failed check.
        EXPECT_TRUE(reading.complete) << relative;
        EXPECT_TRUE(reading.violations.empty()) << relative << ": " << testing::PrintToString(reading.violations);
        return reading.library;
    }
};

TEST_F(CompileCommand, BannerAndUsage) {
    // An option without a source file brings up the usage text, which -s does not suppress.
    Expect({"compile", "-s"}, 255,
           "ZELPO GS Compiler V1.02\n\nkorvexutil returns number of compile errors\nkorvexutil <option> <option>..\n"
           "where <option> is one of the following\n\n"
           "<-d> print documentation, u might wanna pipe it to a text document =)\n<-s> silent\n"
           "<-bfilename> dump the build info (compile log) to file\n<-ppathname> output path\n"
           "<-ofilename> output library filename\n<filename> input source file\n"
           "<-ipathname> additional include path\n" +
               kOk);
    // With no arguments at all the result is a counted error instead of the usage text.
    Expect({"compile"}, 255, "- <NULL> : Invalid file path.\n" + Summary(1));
}

TEST_F(CompileCommand, Documentation) {
    const RunResult r = tree.Run({"compile", "-d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("ZELPO GAME SCRIPT COMPILER\n", 0), 0u);
    EXPECT_GT(r.out.size(), 40000u);
    EXPECT_TRUE(r.out.ends_with("\n\n" + kOk) || r.out.ends_with("\n" + kOk));
}

TEST_F(CompileCommand, MessagesNameTheSourceWhereTheUserStands) {
    // The faulty assignment stands on the third line, after a valid class and a blank line, hence
    // bad.gs(3).
    tree.WriteFile("work/bad.gs", "class A { };\n\nclass B { void f() { x = ; } };\n");
    tree.WriteFile("work/bom.gs", std::string("\xEF\xBB\xBF") + kClass);
    tree.WriteFile("work/x.gs", kClass);
    // A compile failure shows in the status 255, while the closing line is still kOk and not
    // Summary(1).
    Expect({"compile", "bad.gs"}, 255, "bad.gs(3) : parse error, line 3\n" + kOk, Path("work"));
    Expect({"compile", "missing.gs"}, 255, "Could not read file (null) missing.gs.\n" + kOk, Path("work"));
    Expect({"compile", "bom.gs"}, 255, "'bom.gs' appears to be UTF-8 encoded, please resave as ANSI.\n" + kOk,
           Path("work"));
}

TEST_F(CompileCommand, LibraryBesideTheSourceOrInTheOutputFolder) {
    tree.WriteFile("work/y.gs", "class Base { public int n; public void Hello() { } };\n");
    // X uses Hello and n from Base, so this source compiles only if the include of y.gs is
    // resolved.
    tree.WriteFile("work/x.gs", "include \"y.gs\"\nclass X isclass Base { void f() { Hello(); n = 1; } };\n");
    Expect({"compile", "x.gs"}, 0, kOk, Path("work"));
    const std::string first = Read("work/x.gsl");
    const Gsl::Library library = Library("work/x.gsl");
    EXPECT_EQ(library.dependencies.size(), 2u);
    // An included source gets no library of its own.
    EXPECT_FALSE(fs::exists(Path("work/y.gsl")));

    fs::create_directories(Path("work/out"));
    Expect({"compile", "-pout/", "x.gs"}, 0, kOk, Path("work"));
    EXPECT_EQ(Read("work/out/x.gsl"), first);
    Expect({"compile", "x.gs"}, 0, kOk, Path("work"));
    EXPECT_EQ(Read("work/x.gsl"), first);  // the same source, the same bytes
}

// The runtime's own classes compile clean where they stand.
TEST_F(CompileCommand, TheRuntimesOwnClassesCompileClean) {
    std::ifstream in(std::string(testpaths::kSourceDir) + "/data/scripts/gs.gs", std::ios::binary);
    ASSERT_TRUE(in) << "no data/scripts/gs.gs";
    // The source is compiled from a copy, so the library is written into the test tree and not
    // beside the original.
    tree.WriteFile("scripts/gs.gs", std::string(std::istreambuf_iterator<char>(in), {}));
    Expect({"compile", "gs.gs"}, 0, kOk, Path("scripts"));
    EXPECT_TRUE(fs::is_regular_file(Path("scripts/gs.gsl")));
}

TEST_F(CompileCommand, FailedGenerationWritesNoLibrary) {
    // The declaration without a body parses; the failure comes only when code is generated.
    tree.WriteFile("work/p.gs", "class A {\n  void f();\n};\n");
    Expect({"compile", "p.gs"}, 255,
           "Function $void@A::f() not implemented\n\nInternal Code Generation Error...\n" + kOk, Path("work"));
    // A::f returns int[] where the inherited B::f returns int.
    tree.WriteFile("work/r.gs", "class B { public int f() { return 1; } };\nclass A isclass B { int[] f() { return new int[1]; } };\n");
    Expect({"compile", "r.gs"}, 255,
           "Wrong return type on function: \n$int[]@A::f()\n\n\nInternal Compiler Error.\n\n" + kOk, Path("work"));
    EXPECT_FALSE(fs::exists(Path("work/p.gsl")));
    EXPECT_FALSE(fs::exists(Path("work/r.gsl")));
}

TEST_F(CompileCommand, SilentWithBuildLog) {
    tree.WriteFile("work/bad.gs", "class A {\n");
    // The earlier content must survive: the log is appended to, not replaced.
    tree.WriteFile("work/build.log", "before\n");
    Expect({"compile", "-s", "-bbuild.log", "bad.gs"}, 255, kOk, Path("work"));
    EXPECT_EQ(Read("work/build.log"), "before\nbad.gs(2) : parse error, line 2\n");
}

TEST_F(CompileCommand, PackedSourceStandsInForTheMissingPlainOne) {
    tree.WriteFile("work/x.gs", kClass);
    Expect({"encrypt", "x.gs"}, 0, kOk, Path("work"));
    // With the plain source gone, the runs below have only the packed x.gse to read.
    fs::remove(Path("work/x.gs"));
    Expect({"compile", "x.gse"}, 0, kOk, Path("work"));
    // The id comes from the plain name x.gs although the command line named x.gse.
    EXPECT_EQ(Library("work/x.gsl").id2, Crc32NoCase("x.gs"));
    // Without this removal the library of the previous run would satisfy the last check.
    fs::remove(Path("work/x.gsl"));
    Expect({"compile", "x.gs"}, 0, kOk, Path("work"));
    EXPECT_TRUE(fs::exists(Path("work/x.gsl")));
}

}  // namespace
