// The compiler's driver in-process: its command line, the compile log, the
// unit's files and includes, the messages of a failed load or parse, and the
// memory budget of a compile.
#include "script/compiler/Compiler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "script/compiler/Crc32.h"
#include "script/compiler/Documentation.h"
#include "script/compiler/SourceFile.h"
#include "script/compiler/CompiledLibrary.h"
#include "support/Children.h"
#include "support/PipeRelease.h"
#include "support/Sanitizers.h"

namespace {

using namespace GSCompiler;

const char* const kClass = "class A { void f() { } };\n";


class CompilerTest : public TempFolder {
protected:
    // Compiles the unit from the temporary folder; its messages.
    std::vector<std::string> Compile(const std::string& name, GSCompilerContext& context, int* errors = nullptr) {
        SearchPathList::Clear();
        SearchPathList::Add(SearchPath{root_, Ryn::PString()});
        CompileLog log;
        const int result = CompileUnit(name.c_str(), context, &log);
        if (errors) *errors = result;
        return DrainLog(log);
    }

    std::vector<std::string> DependencyNames(const GSCompilerContext& context) const {
        std::vector<std::string> names;
        for (const GSDependentSymbol* d : context.Dependencies())
            names.push_back(std::string(d->name) + "#" + std::to_string(d->index));
        return names;
    }
};

TEST_F(CompilerTest, UsageWithoutAnInputFile) {
    const std::string usage =
        "ZELPO GS Compiler V1.02\n"
        "\n"
        "korvexutil returns number of compile errors\n"
        "korvexutil <option> <option>..\n"
        "where <option> is one of the following\n"
        "\n"
        "<-d> print documentation, u might wanna pipe it to a text document =)\n"
        "<-s> silent\n"
        "<-bfilename> dump the build info (compile log) to file\n"
        "<-ppathname> output path\n"
        "<-ofilename> output library filename\n"
        "<filename> input source file\n"
        "<-ipathname> additional include path\n";
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"-s"}, {"-ofoo.gsl", "-t"}}) {
        const MainRun run = RunMain(words);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.out, usage);
    }
}

TEST_F(CompilerTest, DocumentationAnywhereOnTheLineStopsThere) {
    Write("x.gs", std::string("class {"));
    const MainRun run = RunMain({Path("x.gs"), "-s", "-d", Path("missing.gs")});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, std::string(DocumentationText(), DocumentationLength()) + "\n");
    EXPECT_EQ(run.out.rfind("ZELPO GAME SCRIPT COMPILER\n", 0), 0u);
}

TEST_F(CompilerTest, MessagesOfTheCommandLine) {
    Write("bad.gs", std::string("class A { };\n\nclass B { void f() { x = ; } };\n"));
    Write("bom.gs", std::string("\xEF\xBB\xBF") + kClass);
    Write("good.gs", std::string(kClass));
    Write("Route", std::string(kClass));
    const std::pair<std::string, std::string> cases[] = {
        {"bad.gs", "bad.gs(3) : parse error, line 3\n"},
        {"missing.gs", "Could not read file (null) missing.gs.\n"},
        {"bom.gs", "'bom.gs' appears to be UTF-8 encoded, please resave as ANSI.\n"},
        // Only a ".gse" suffix loses its last letter (a name that is no
        // source is refused under its own name).
        {"Route", "Could not read file (null) Route.\n"},
        {"gone.gse", "Could not read file (null) gone.gs.\n"},
    };
    for (const auto& [name, out] : cases) {
        const MainRun run = RunMain({Path(name)});
        EXPECT_NE(run.result, 0) << name;
        EXPECT_EQ(run.out, out) << name;
    }
    // A clean source says nothing and gets its library.
    const MainRun good = RunMain({Path("good.gs")});
    EXPECT_EQ(good.result, 0);
    EXPECT_EQ(good.out, "");
    EXPECT_TRUE(Exists("good.gsl"));
}

// The command line compiles the user's own files: an include may climb out
// of the source's folder and links are followed, as any program of his would.
// Only an absolute name, which no search folder holds, and anything but a
// regular file are refused, and a pipe never holds the compile.
TEST_F(CompilerTest, CommandLineIncludesAreTheUsersOwnFiles) {
    Write("shared.gs", std::string("class Shared { };\n"));
    Write("user/main.gs", std::string(kClass));
    fs::create_symlink(Path("shared.gs"), Path("user/link.gs"));
    fs::create_symlink(Path("user/main.gs"), Path("user/linkedmain.gs"));
    fs::create_symlink("/dev/zero", Path("user/zero.gs"));
    ASSERT_EQ(mkfifo(Path("user/pipe.gs").c_str(), 0600), 0);
    std::string absolute = Path("shared.gs");
    for (char& c : absolute) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::pair<std::string, std::string> cases[] = {
        {"../shared.gs", ""},
        {"..\\shared.gs", ""},
        {"link.gs", ""},
        {absolute, "Could not read file (null) " + absolute + ".\n"},
        {"pipe.gs", "Could not read file (null) pipe.gs.\n"},
        {"zero.gs", "Could not read file (null) zero.gs.\n"},
    };
    const bool inTime = EndsWithoutWaitingOnPipes(
        [&] {
            for (const auto& [name, out] : cases) {
                Write("user/includer.gs", "include \"" + name + "\"\n" + kClass);
                const MainRun run = RunMain({Path("user/includer.gs"), "-p" + Path("")});
                EXPECT_EQ(run.out, out) << name;
                EXPECT_EQ(run.result == 0, out.empty()) << name;
            }
            // The source itself may be a link of the user's.
            const MainRun linked = RunMain({Path("user/linkedmain.gs")});
            EXPECT_EQ(linked.out, "");
            EXPECT_EQ(linked.result, 0);
        },
        {Path("user/pipe.gs")});
    EXPECT_TRUE(inTime) << "the compile waited on a pipe";
}

TEST_F(CompilerTest, SilentRunAppendsTheLogToTheBuildLog) {
    Write("bad.gs", std::string("class A {\n"));
    Write("build.log", std::string("earlier\n"));
    const MainRun run = RunMain({"-s", "-b" + Path("build.log"), Path("bad.gs")});
    EXPECT_NE(run.result, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Read("build.log"), TextBytes("earlier\nbad.gs(2) : parse error, line 2\n"));
    // A build log that cannot be opened is no error: the log is still echoed.
    const MainRun echoed = RunMain({"-b" + Path("no/such/folder/build.log"), Path("bad.gs")});
    EXPECT_EQ(echoed.out, "bad.gs(2) : parse error, line 2\n");
}

TEST_F(CompilerTest, CompileLogsOfAnySizeDrainEachMessageOnce) {
    for (int count : {0, 1, 127, 128, 129, 300}) {
        CompileLog log;
        for (int i = 0; i < count; ++i) ASSERT_TRUE(log.Add(std::to_string(i).c_str()));
        const std::vector<std::string> messages = DrainLog(log);
        ASSERT_EQ(messages.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) EXPECT_EQ(messages[i], std::to_string(i));
        EXPECT_EQ(log.Take(), nullptr);
    }
    // Through the command line: 129 missing includes, each reported once.
    std::string source;
    for (int i = 0; i < 129; ++i) source += "include \"m" + std::to_string(i) + ".gs\"\n";
    Write("many.gs", source + kClass);
    const MainRun run = RunMain({Path("many.gs")});
    std::string expected;
    for (int i = 0; i < 129; ++i) expected += "Could not read file (null) m" + std::to_string(i) + ".gs.\n";
    EXPECT_EQ(run.out, expected);
}

TEST_F(CompilerTest, IncludesAreReadOnceInFirstMetOrder) {
    // Each file declares its own class: a file compiled twice would declare it twice.
    const std::string dText = "include \"c.gs\"\ninclude \"b.gs\"\nclass D { };\n";
    const std::string cText = "class C { };\n";
    Write("a.gs", "include \"B.gs\"\ninclude \"a.gs\"\ninclude \"sub/b.gs\"\ninclude \"d.gs\"\nclass A { };\n");
    Write("b.gs", "include \"a.gs\"\ninclude \"c.gs\"\nclass B { };\n");
    Write("d.gs", dText);
    // c.gs exists only packed; d.gs exists in both forms, the plain one wins.
    GSSourceFile packed;
    Write("c.tmp.gs", cText);
    ASSERT_TRUE(packed.Load(nullptr, Path("c.tmp.gs").c_str()));
    ASSERT_TRUE(packed.Save(nullptr, Path("c.gse").c_str()));
    Write("d.gse", Bytes{1, 2, 3});

    GSCompilerContext context;
    int errors = -1;
    EXPECT_EQ(Compile("a.gs", context, &errors), std::vector<std::string>{});
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(DependencyNames(context), (std::vector<std::string>{"a.gs#0", "b.gs#1", "c.gs#2", "d.gs#3"}));
    EXPECT_EQ(context.Dependencies()[2]->ids.id1, Crc32(cText.data(), cText.size()));
    EXPECT_EQ(context.Dependencies()[2]->ids.id2, Crc32NoCase("c.gs"));
    EXPECT_EQ(context.Dependencies()[3]->ids.id1, Crc32(dText.data(), dText.size()));
}

TEST_F(CompilerTest, ErrorsInAnIncludeStopTheIncluder) {
    Write("main.gs", "include \"bad.gs\"\ninclude \"gone.gs\"\n" + std::string(kClass));
    Write("bad.gs", std::string("class {"));
    GSCompilerContext context;
    int errors = 0;
    EXPECT_EQ(Compile("main.gs", context, &errors),
              (std::vector<std::string>{"bad.gs(1) : parse error, line 1", "Could not read file (null) gone.gs."}));
    EXPECT_EQ(errors, 2);
}

TEST_F(CompilerTest, PackedSourceCompilesUnderItsPlainName) {
    Write("x.tmp.gs", std::string(kClass));
    GSSourceFile source;
    ASSERT_TRUE(source.Load(nullptr, Path("x.tmp.gs").c_str()));
    ASSERT_TRUE(source.Save(nullptr, Path("X.GSE").c_str()));
    GSCompilerContext context;
    EXPECT_EQ(Compile("X.GSE", context), std::vector<std::string>{});
    ASSERT_EQ(context.Dependencies().size(), 1u);
    EXPECT_STREQ(context.Dependencies()[0]->name, "x.gs");
    EXPECT_EQ(context.Dependencies()[0]->ids.id2, Crc32NoCase("x.gs"));
    const std::string text = kClass;
    EXPECT_EQ(context.Dependencies()[0]->ids.id1, Crc32(text.data(), text.size()));
}

TEST_F(CompilerTest, PathsLongerThanOldLimitsWork) {
    std::string folder;
    for (int i = 0; i < 8; ++i) folder += std::string(60, char('a' + i)) + "/";
    Write(folder + "long.gs", std::string(kClass));
    const MainRun run = RunMain({Path(folder + "long.gs")});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Exists(folder + "long.gsl"));
    const MainRun missing = RunMain({Path(folder + "none.gs")});
    EXPECT_EQ(missing.out, "Could not read file (null) none.gs.\n");
}

TEST_F(CompilerTest, InProcessCompileWithoutOutputOnlyReports) {
    Write("s.gs", std::string("class A {"));
    SearchPathList::Clear();
    SearchPathList::Add(SearchPath{root_, Ryn::PString()});
    CompileLog log;
    EXPECT_NE(CompileScript(&log, "s.gs", nullptr), 0);
    EXPECT_EQ(DrainLog(log), std::vector<std::string>{"s.gs(1) : parse error, line 1"});
    EXPECT_EQ(CompileScript(&log, nullptr, nullptr), 0);
    EXPECT_NE(CompileScript(nullptr, "s.gs", nullptr), 0);  // no log: counted, not printed
}

// ---- The memory budget of a compile ---------------------------------------

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Sources that ask for far more memory than their size: each a few bytes per
// node, symbol, record or message. `make` writes about `bytes` of source;
// `bytes` would take more than the test's budget of 16 MiB in the stage the
// source is about (tree, symbols, code or messages), most several times it.
struct HungrySource {
    const char* name;
    std::function<std::string(std::size_t bytes)> make;
    std::size_t bytes;
    bool compiles;  // when small enough
};

std::vector<HungrySource> HungrySources() {
    return {
        {"operators",
         [](std::size_t bytes) {
             std::string s = "class A { void f() { int a;\n";
             while (s.size() < bytes) {
                 s += "a = 1";
                 for (int i = 0; i < 10; ++i) s += "+1";
                 s += ";\n";
             }
             return s + "} };\n";
         },
         2 * kMiB, true},
        {"blocks",
         [](std::size_t bytes) {
             std::string s = "class A { void f() {\n";
             while (s.size() < bytes) s += "{{{{{}}}}}{{{{{}}}}}{{{{{}}}}}{{{{{}}}}}\n";
             return s + "} };\n";
         },
         2 * kMiB, true},
        {"classes",
         [](std::size_t bytes) {
             std::string s;
             for (int n = 0; s.size() < bytes; ++n) s += "class C" + std::to_string(n) + "{};\n";
             return s;
         },
         512 * 1024, true},
        // Every class of a wide base has a table of all the base's functions.
        {"wide base",
         [](std::size_t bytes) {
             std::string s = "class B {\n";
             for (int i = 0; i < 500; ++i) s += "void f" + std::to_string(i) + "() {}\n";
             s += "};\n";
             for (int n = 0; s.size() < bytes; ++n) s += "class D" + std::to_string(n) + " isclass B {};\n";
             return s;
         },
         256 * 1024, true},
        {"messages",
         [](std::size_t bytes) {
             std::string s = "class A { void f() {\n";
             while (s.size() < bytes) s += "x;x;x;x;x;x;x;x;x;x;\n";
             return s + "} };\n";
         },
         320 * 1024, false},
    };
}

class CompileBudgetTest : public CompilerTest {
protected:
    static constexpr std::size_t kBudget = 16 * kMiB;

    void SetUp() override {
        CompilerTest::SetUp();
        SetCompileMemoryBudget(kBudget);
        SearchPathList::Clear();
        SearchPathList::Add(SearchPath{root_, Ryn::PString()});
    }
    void TearDown() override {
        SetCompileMemoryBudget(kCompileMemoryBudget);
        CompilerTest::TearDown();
    }

    static std::string Refusal(const std::string& name, std::size_t budget = kBudget) {
        return "'" + name + "' needs more memory to compile than the " + std::to_string(budget / kMiB) +
               " MiB allowed.";
    }
};

TEST_F(CompileBudgetTest, AHungrySourceFailsWithAClearMessageAndNoLibrary) {
    for (const HungrySource& source : HungrySources()) {
        SCOPED_TRACE(source.name);
        Write("big.gs", source.make(source.bytes));
        CompileLog log;
        EXPECT_GE(CompileScript(&log, "big.gs", Path("big.gsl").c_str()), 1);
        const Lines messages = DrainLog(log);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), Refusal("big.gs"));
        EXPECT_FALSE(Exists("big.gsl"));
        EXPECT_LE(LastCompileMemoryPeak(), kBudget);

        // The same kind of source, small, is no trouble.
        Write("small.gs", source.make(source.bytes / 256));
        CompileLog smallLog;
        const int errors = CompileScript(&smallLog, "small.gs", Path("small.gsl").c_str());
        const Lines smallMessages = DrainLog(smallLog);
        if (source.compiles) {
            EXPECT_EQ(errors, 0);
            EXPECT_EQ(smallMessages, Lines{});
        }
        for (const std::string& message : smallMessages) EXPECT_NE(message, Refusal("small.gs"));
    }
}

TEST_F(CompileBudgetTest, TheCommandLineReportsTheRefusal) {
    Write("big.gs", HungrySources()[0].make(HungrySources()[0].bytes));
    const MainRun run = RunMain({Path("big.gs")});
    EXPECT_GE(run.result, 1);
    const std::string last = Refusal("big.gs") + "\n";
    ASSERT_GE(run.out.size(), last.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
    EXPECT_FALSE(Exists("big.gsl"));
}

// VmHWM of this process, in bytes.
std::size_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

TEST_F(CompileBudgetTest, AHungrySourceTakesLittleMoreThanTheBudget) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's runtime holds freed memory and shadows the rest";
    for (const HungrySource& source : HungrySources()) {
        SCOPED_TRACE(source.name);
        Write("big.gs", source.make(source.bytes));
        // In a child of its own, whose peak then belongs to this compile.
        const pid_t child = StartChild([&source] {
            const std::size_t before = PeakResidentBytes();
            CompileLog log;
            if (CompileScript(&log, "big.gs", nullptr) == 0) return 2;
            const std::size_t grown = PeakResidentBytes() - before;
            // What the budget does not count (the records the containers
            // stand for, the allocator's own) stays well below it.
            return grown <= 2 * kBudget + source.bytes + 8 * kMiB ? 0 : 1;
        });
        EXPECT_EQ(WaitChild(child, std::chrono::seconds(60)), 0);
    }
}

TEST_F(CompileBudgetTest, IncludesShareTheBudget) {
    // Twenty files of declarations: each alone is small, together they are not.
    constexpr int kFiles = 20;
    std::string all, same;
    for (int f = 0; f < kFiles; ++f) {
        std::string text;
        for (int n = 0; n < 4000; ++n) text += "class I" + std::to_string(f) + "_" + std::to_string(n) + " {};\n";
        Write("inc" + std::to_string(f) + ".gs", text);
        all += "include \"inc" + std::to_string(f) + ".gs\"\n";
        same += "include \"inc0.gs\"\n";
    }
    Write("one.gs", "include \"inc0.gs\"\n" + std::string(kClass));
    Write("all.gs", all + kClass);
    Write("same.gs", same + kClass);

    SetCompileMemoryBudget(kCompileMemoryBudget);
    CompileLog log;
    ASSERT_EQ(CompileScript(&log, "one.gs", nullptr), 0);
    const std::size_t one = LastCompileMemoryPeak();
    const std::size_t budget = (3 * one / kMiB + 1) * kMiB;
    SetCompileMemoryBudget(budget);

    // One file named many times is read once.
    EXPECT_EQ(CompileScript(&log, "same.gs", nullptr), 0);
    EXPECT_EQ(DrainLog(log), Lines{});
    EXPECT_GE(CompileScript(&log, "all.gs", nullptr), 1);
    const Lines messages = DrainLog(log);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), Refusal("all.gs", budget));
}

}  // namespace
