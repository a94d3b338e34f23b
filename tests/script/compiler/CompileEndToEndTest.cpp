// Whole compiles in-process, from a source in a temporary folder to the
// library file: the command line's output paths, includes, packed sources,
// the failures that leave no library, the documentation's examples, and
// sources far larger than any script.
#include "script/compiler/Compiler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/compiler/CompiledLibrary.h"
#include "script/compiler/Crc32.h"
#include "script/compiler/Documentation.h"
#include "script/compiler/DocumentationExamples.h"
#include "script/compiler/SourceFile.h"
#include "support/TestPaths.h"

namespace {

using namespace GSCompiler;

// Each test writes sources into its temporary folder, compiles them through RunMain or
// CompileScriptIn, and checks the result code, the messages and the library on disk. RunMain
// covers the command line and its printed text, while CompileScriptIn calls CompileScript directly
// and returns the log as separate messages. A library that should exist goes through ReadBack,
// which parses the bytes with a reader separate from the compiler. The expectations in the helpers
// do not stop a test, so a test asserts the sizes itself before it indexes into a reading.
class CompileEndToEndTest : public CompiledLibraryTest {
protected:
    // The library file, read and checked by the test-side reader.
    Gsl::Reading ReadBack(const std::string& name) {
        EXPECT_TRUE(Exists(name)) << name;
        const Gsl::Reading reading = Gsl::ReadLibrary(Read(name));
        // Broken rules are listed in the failure text, and the reading is still returned, so the
        // caller's own checks run as well.
        EXPECT_TRUE(reading.complete && reading.violations.empty()) << name << "\n" << Violations(reading);
        return reading;
    }

    // Compiles through the in-process entry with the temporary folder as the
    // only search path; the result and the messages.
    std::pair<int, Lines> CompileScriptIn(const std::string& name, const char* output) {
        // The search paths are shared by the whole process, so they are cleared first; otherwise
        // folders added by an earlier compile would still be searched.
        SearchPathList::Clear();
        SearchPathList::Add(SearchPath{root_, Ryn::PString()});
        CompileLog log;
        const int result = CompileScript(&log, name.c_str(), output);
        return {result, DrainLog(log)};
    }
};

const char* const kBase = "class Base {\n  public int n;\n  public void Hello() { }\n};\n";
// Both Hello and n come from Base, so this compiles only if the include's declarations reach the
// class.
const char* const kDerived = "include \"y.gs\"\nclass X isclass Base {\n  void f() { Hello(); n = 2; }\n};\n";

TEST_F(CompileEndToEndTest, AnIncludedBaseClassAndTheOutputFolder) {
    Write("y.gs", std::string(kBase));
    Write("x.gs", std::string(kDerived));
    // With neither "-i" nor "-p" given, y.gs must be found beside x.gs, and the library must land
    // there too.
    const MainRun run = RunMain({Path("x.gs")});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(Exists("y.gsl"));  // an include is compiled for its declarations only
    const Gsl::Reading reading = ReadBack("x.gsl");
    const Gsl::Library& library = reading.library;
    // Entry 0 is the compiled source itself and entry 1 the include. In each, id2 is a checksum of
    // the name without regard to case and id1 one of the source text.
    ASSERT_EQ(library.dependencies.size(), 2u);
    EXPECT_EQ(library.dependencies[1].id2, Crc32NoCase("y.gs"));
    const std::string base = kBase;
    EXPECT_EQ(library.dependencies[1].id1, Crc32(base.data(), base.size()));
    ASSERT_EQ(library.classes.size(), 1u);
    ASSERT_EQ(library.classes[0].ancestors.size(), 1u);
    // The ancestor holds only an index into classReferences. The reference found there gives the
    // name "Base" and dependency 1, which leads back to y.gs.
    const Gsl::ClassReference& ref = library.classReferences[size_t(library.classes[0].ancestors[0].classReference)];
    EXPECT_EQ(library.Text(ref.name), "Base");
    EXPECT_EQ(ref.dependency, 1);

    // Twice the same source, twice the same bytes; "-p" names a folder when
    // it ends with a separator.
    const Bytes first = Read("x.gsl");
    fs::create_directories(Path("out"));
    const MainRun again = RunMain({"-p" + Path("out/"), Path("x.gs")});
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(Read("out/x.gsl"), first);
    // This run writes over the x.gsl of the first one, so the file must be replaced whole, with
    // nothing left over or appended.
    const MainRun third = RunMain({Path("x.gs")});
    EXPECT_EQ(third.result, 0);
    EXPECT_EQ(Read("x.gsl"), first);

    // An output folder that is not there.
    const MainRun missing = RunMain({"-p" + Path("none/"), Path("x.gs")});
    EXPECT_EQ(missing.result, 1);
    EXPECT_EQ(missing.out, "Unable to open output file.\n\n");
}

TEST_F(CompileEndToEndTest, APackedSourceGivesTheLibraryOfItsPlainName) {
    Write("plain.gs", std::string(kBase));
    GSSourceFile packed;
    ASSERT_TRUE(packed.Load(nullptr, Path("plain.gs").c_str()));
    // No x.gs is ever written here, so the compile can only get its text from the packed file.
    ASSERT_TRUE(packed.Save(nullptr, Path("x.gse").c_str()));
    const MainRun run = RunMain({Path("x.gse")});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "");
    const Gsl::Reading reading = ReadBack("x.gsl");
    // The name checksum is that of "x.gs", neither the packed name nor plain.gs, and id1 below is
    // taken over the unpacked text. A packed source and its plain form thus carry the same ids.
    EXPECT_EQ(reading.library.id2, Crc32NoCase("x.gs"));
    const std::string base = kBase;
    EXPECT_EQ(reading.library.id1, Crc32(base.data(), base.size()));
}

TEST_F(CompileEndToEndTest, FailuresLeaveNoLibrary) {
    const struct {
        const char* source;
        std::string out;
    } cases[] = {
        {"class A {\n  void f();\n  void g() { f(); }\n};\n",
         "Function $void@A::f() not implemented\n\nInternal Code Generation Error...\n"},
        {"class B { public int f() { return 1; } };\nclass A isclass B { public float f() { return 1.0; } };\n",
         "Wrong return type on function: \n$float@A::f()\n\n\nInternal Compiler Error.\n\n"},
        {"class A {\n  void f() {\n\n\n\n\n\n    goto out;\n  }\n};\n",
         "x.gs(8) : no matching label, line 8\n\nInternal Code Generation Error...\n"},
    };
    for (const auto& c : cases) {
        Write("x.gs", std::string(c.source));
        const MainRun run = RunMain({Path("x.gs")});
        EXPECT_EQ(run.result, 1) << c.source;
        EXPECT_EQ(run.out, c.out) << c.source;
        // No case may produce x.gsl, so the check holds for each pass without deleting anything in
        // between.
        EXPECT_FALSE(Exists("x.gsl")) << c.source;
    }
}

TEST_F(CompileEndToEndTest, InProcessCompileWritesOnlyWithAnOutputPath) {
    Write("s.gs", std::string(kBase));
    EXPECT_EQ(CompileScriptIn("s.gs", nullptr), (std::pair<int, Lines>{0, {}}));
    EXPECT_FALSE(Exists("s.gsl"));
    // The output path is used exactly as given, so the library's name need not resemble the
    // source's. Its folder has to exist beforehand.
    const std::string output = Path("cache/0000000100000002.gsl");
    fs::create_directories(Path("cache"));
    EXPECT_EQ(CompileScriptIn("s.gs", output.c_str()), (std::pair<int, Lines>{0, {}}));
    ReadBack("cache/0000000100000002.gsl");

    // Without an output path the unit fails as it would with one.
    Write("w.gs", std::string("class B { public int f() { return 1; } };\nclass A isclass B { float f() { return 1.0; } };\n"));
    // The log keeps these as four messages, the third being a bare newline. The command line
    // prints each with a newline added, which gives the runs of blank lines in
    // FailuresLeaveNoLibrary, and its last message does not name the unit.
    const Lines refused{"Wrong return type on function: ", "$float@A::f()", "\n", "Internal Compiler Error on 'w.gs'.\n"};
    EXPECT_EQ(CompileScriptIn("w.gs", nullptr), (std::pair<int, Lines>{1, refused}));
    EXPECT_EQ(CompileScriptIn("w.gs", Path("w.gsl").c_str()), (std::pair<int, Lines>{1, refused}));
    EXPECT_FALSE(Exists("w.gsl"));

    const std::string unwritable = Path("none/s.gsl");
    EXPECT_EQ(CompileScriptIn("s.gs", unwritable.c_str()),
              (std::pair<int, Lines>{1, {"Unable to open output file: '" + unwritable + "'.\n"}}));
}

TEST_F(CompileEndToEndTest, EveryDocumentationExampleCompiles) {
    std::ifstream include(std::string(testpaths::kTestData) + "/gs/doc_examples_include.gs", std::ios::binary);
    // The name must match the one passed to WrapDocumentationExample below, and the file must lie
    // in the only folder searched.
    Write("gs.gs", std::string(std::istreambuf_iterator<char>(include), std::istreambuf_iterator<char>()));
    const std::vector<std::string> examples = DocumentationExamples::ExtractDocumentationExamples(
        std::string_view(DocumentationText(), DocumentationLength()));
    // Without this, an extraction that found nothing would pass, as the loop would have no example
    // to check.
    ASSERT_FALSE(examples.empty());
    for (size_t i = 0; i < examples.size(); ++i) {
        SCOPED_TRACE("example " + std::to_string(i) + ":\n" + examples[i]);
        bool parsed = false;
        for (const std::string& form : DocumentationExamples::WrapDocumentationExample(examples[i], "gs.gs")) {
            // Forms are tried in order and the first that parses is the one compiled. A later form
            // is not tried if that compile fails.
            if (ParseSourceText("example.gs", form.data(), form.size(), nullptr) != 0) continue;
            parsed = true;
            Write("example.gs", form);
            const std::string output = Path("example.gsl");
            const auto [result, log] = CompileScriptIn("example.gs", output.c_str());
            EXPECT_EQ(result, 0) << form << testing::PrintToString(log);
            // Every example writes to the same example.gsl, so after a failed compile the file
            // could still be an earlier example's library.
            if (result == 0) ReadBack("example.gsl");
            break;
        }
        EXPECT_TRUE(parsed) << "no form of the example parses";
    }
}

TEST_F(CompileEndToEndTest, SourcesFarLargerThanScriptsCompile) {
    const auto numbered = [](int count, const std::string& head, const std::string& line, const std::string& foot) {
        std::string text = head;
        for (int i = 0; i < count; ++i) {
            std::string one = line;
            // Replaces one "#" per pass until none is left; the digits put in contain no "#", so
            // the loop ends. For i = 7, "case #: r = #; break;" becomes "case 7: r = 7; break;".
            for (size_t at; (at = one.find('#')) != std::string::npos;) one.replace(at, 1, std::to_string(i));
            text += one;
        }
        return text + foot;
    };
    // The sources stress different things: one long function body, one huge switch, and many
    // classes. In the last, the base is plain C and the others C0 to C9999, so no name is declared
    // twice.
    const struct {
        const char* what;
        std::string source;
    } cases[] = {
        {"200,000 statements", numbered(200000, "class A {\nint f() {\nint i = 0;\n", "i = i + #;\n", "return i;\n}\n};\n")},
        {"a switch of 60,000 cases",
         numbered(60000, "class A {\nint r;\nvoid f(int v) {\nswitch (v) {\n", "case #: r = #; break;\n",
                  "default: r = -1;\n}\n}\n};\n")},
        {"10,000 classes", numbered(10000, "class C { public int n; };\n",
                                    "class C# isclass C { int m; void f() { n = m; } };\n", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write("big.gs", c.source);
        const auto [result, log] = CompileScriptIn("big.gs", Path("big.gsl").c_str());
        EXPECT_EQ(result, 0) << testing::PrintToString(log);
        // A zero result alone would not show that offsets and counts survive at this size, so the
        // reader must also accept the whole file.
        ReadBack("big.gsl");
    }
}

}  // namespace
