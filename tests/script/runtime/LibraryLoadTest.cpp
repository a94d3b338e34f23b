// The machine's registry and the loader: announcing by header, loading with
// dependencies, linking, and the diagnostics of each failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ryn/PackedHeap.h"
#include "script/runtime/LibraryFixture.h"
#include "support/TestPaths.h"

namespace {

using GSRuntime::GSClass;
using GSRuntime::GSLibrary;
using GSRuntime::GSMachine;

// Writes small libraries into a temporary folder, announces them to a machine and checks what a
// request by name or by ids returns, loads, links and logs. Announcing only registers a file under
// its ids; a request loads it, and the libraries it lists load inside that load. Tests that run
// many cases make a machine for each, so that no entry carries over. The log is captured through
// one global pointer into the fixture's log_, so loops that compare its lines clear it before each
// case. In the logged errors, -2 goes with a dependency that could not be had and -3 with a failed
// link.
TEST(MachineInstance, IsMadeOnceForTheProcess) {
    GSMachine& machine = GSMachine::Instance();
    EXPECT_EQ(&GSMachine::Instance(), &machine);
    // Holds only as long as no test in this process loads into the shared machine; the tests here
    // use machines of their own.
    EXPECT_EQ(machine.Libraries().Count(), 0u);
}

// Only the header is read when a file is announced.
TEST_F(LibraryTest, AnnouncingReadsTheTwentyByteHeader) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool announced;
    };
    // Words are little-endian: a total length of 0, the magic, the version, then ids 1 and 2. The
    // length is wrong even for this file, which shows that announcing does not check it.
    const Bytes header = Hex("00000000 5d5762f7 5c8f823f 01000000 02000000");
    const Case cases[] = {
        {"the header alone", header, true},
        {"any version and total length", Hex("ffffffff 5d5762f7 00000000 01000000 02000000"), true},
        {"another magic", Hex("00000000 5d5762f8 5c8f823f 01000000 02000000"), false},
        {"19 bytes", Bytes(header.begin(), header.end() - 1), false},
        {"empty", Bytes(), false},
    };
    for (const Case& c : cases) {
        // Every case uses ids 1 and 2, so a shared machine would still hold the entry of an
        // earlier case.
        GSMachine machine;
        Write("h.gsl", c.bytes);
        uint32_t ids[2] = {0, 0};
        EXPECT_EQ(machine.AddLibrary(root_.c_str(), "", "h.gsl", ids), c.announced) << c.what;
        if (c.announced) {
            EXPECT_EQ(ids[0], 1u) << c.what;
            EXPECT_EQ(ids[1], 2u) << c.what;
            EXPECT_NE(machine.FindEntry(1, 2), nullptr) << c.what;
        }
    }
    EXPECT_FALSE(machine_.AddLibrary(root_.c_str(), "", "missing.gsl"));
    // A link is never followed.
    Write("target.gsl", header);
    // The target is a valid header that would be announced under its own name, so the refusal can
    // only be due to the link.
    std::filesystem::create_symlink(Path("target.gsl"), Path("link.gsl"));
    EXPECT_FALSE(machine_.AddLibrary(root_.c_str(), "", "link.gsl"));
    // The refusals above, of bad headers, a missing file and a link, are reported by the return
    // value alone.
    EXPECT_TRUE(log_.empty());
}

TEST_F(LibraryTest, AFolderIsAnnouncedByNameInAnyCase) {
    Write("libs/a.gsl", EmptyLibrary("a.gs", {{1, 10}}));
    Write("libs/B.gsl", EmptyLibrary("b.gs", {{2, 20}}));
    // The ids are taken by B.gsl while the content differs, so this file is refused with a log
    // line, and its name finds nothing later.
    Write("libs/same.gsl", EmptyLibrary("same.gs", {{2, 20}}));  // B's ids again
    // The magic is zero, so the file is passed over without a log line, unlike same.gsl.
    Write("libs/bad.gsl", Hex("00000000 00000000 00000000 03000000 30000000"));
    // A well-formed image: only the extension keeps it out.
    Write("libs/notes.txt", EmptyLibrary("n.gs", {{4, 40}}));
    Write("elsewhere.gsl", EmptyLibrary("e.gs", {{5, 50}}));
    std::filesystem::create_symlink(Path("elsewhere.gsl"), Path("libs/link.gsl"));
    ASSERT_TRUE(machine_.AddLibraryFolder(Path("libs").c_str()));
    EXPECT_EQ(log_, Lines{"Could not add game script library same.gsl to GSMachine"});

    // Lookup ignores case in both directions: A.GSL finds a.gsl here, and b.gsl finds B.gsl below.
    GSLibrary* a = machine_.GetLibraryByName("A.GSL");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(machine_.GetLibraryByName("a.gsl"), a);
    EXPECT_EQ(machine_.GetLibrary(1, 10), a);
    EXPECT_STREQ(machine_.GetLibraryByName("b.gsl")->Name().c_str(), "b.gs");
    EXPECT_EQ(machine_.GetLibraryByName("same.gsl"), nullptr);
    EXPECT_EQ(machine_.GetLibraryByName("bad.gsl"), nullptr);
    EXPECT_EQ(machine_.GetLibraryByName("notes.txt"), nullptr);
    EXPECT_EQ(machine_.GetLibraryByName("link.gsl"), nullptr);
    // The link's target lies outside the folder, so its ids must be unknown too, not just its
    // name.
    EXPECT_EQ(machine_.FindEntry(5, 50), nullptr);
    EXPECT_EQ(Loaded(), (Lines{"a.gs", "b.gs"}));
    EXPECT_FALSE(machine_.AddLibraryFolder(Path("none").c_str()));
}

TEST_F(LibraryTest, TwoAnnouncementsOfOneFileShareAnEntry) {
    Write("a.gsl", EmptyLibrary("a.gs", {{1, 10}}));
    // Byte for byte the same image as a.gsl. Both paths lead to one entry, so either name gives
    // the same library and it is loaded once.
    Write("sub/copy.gsl", EmptyLibrary("a.gs", {{1, 10}}));
    EXPECT_TRUE(machine_.AddLibrary(root_.c_str(), "", "a.gsl"));
    EXPECT_TRUE(machine_.AddLibrary(root_.c_str(), "sub/", "copy.gsl"));
    EXPECT_TRUE(machine_.AddLibrary(root_.c_str(), "sub/", "copy.gsl"));  // the same name, kept once
    GSLibrary* a = machine_.GetLibraryByName("sub/COPY.gsl");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(machine_.GetLibraryByName("a.gsl"), a);
    EXPECT_EQ(Loaded(), Lines{"a.gs"});
    EXPECT_TRUE(log_.empty());
}

// a.gs includes b.gs and derives from its class: loading a loads b first,
// and a's class links to b's.
TEST_F(LibraryTest, AnIncludedBaseClassLoadsWithItsLibrary) {
    CompileLibrary("b.gs", "class Base {\n  public int n;\n  public void Hello() { }\n  public void Keep() { }\n};\n");
    CompileLibrary("a.gs",
                   "include \"b.gs\"\nclass Derived isclass Base {\n  public void Hello() { n = 2; Keep(); }\n};\n");
    ASSERT_TRUE(machine_.AddLibraryFolder(root_.c_str()));

    GSLibrary* a = machine_.GetLibraryByName("A.gsl");
    ASSERT_NE(a, nullptr) << testing::PrintToString(log_);
    EXPECT_TRUE(log_.empty()) << testing::PrintToString(log_);
    // b comes first because it loads inside a's load and is finished before a is.
    EXPECT_EQ(Loaded(), (Lines{"b.gs", "a.gs"}));
    GSLibrary* b = machine_.GetLibraryByName("b.gsl");
    ASSERT_NE(b, nullptr);
    // Asking for b by name found the copy loaded for a and did not add another.
    EXPECT_EQ(Loaded().size(), 2u);

    GSClass* derived = a->FindClass("Derived");
    GSClass* base = b->FindClass("Base");
    ASSERT_TRUE(derived && base);
    // A library's own table holds only the classes it defines. The inherited class is reached
    // through a class reference, which linking points at b's class.
    EXPECT_EQ(a->FindClass("Base"), nullptr);
    ASSERT_EQ(derived->baseCount, 1);
    EXPECT_EQ(a->ClassReference(size_t(derived->BaseReference(0))).cls, base);
    // Entry 0 of a dependency list is the library itself, so b, the first include, is entry 1.
    EXPECT_EQ(a->Dependency(1).library, b);

    const int hello = derived->FindFunctionIndex("$void@Derived::Hello()");
    // A missing function gives -1, which would become a huge index in the cast below.
    ASSERT_GE(hello, 0);
    const GSRuntime::GSFunctionRecord& f = derived->functions[size_t(hello)];
    // The link is a pointer to the record inside b's class, not a copy. This is why b has to stay
    // loaded as long as a is.
    EXPECT_EQ(f.overridden, &base->functions[size_t(base->FindFunctionIndex("$void@Base::Hello()"))]);
    EXPECT_EQ(f.overriddenOffset, derived->BaseOffset(0));
    EXPECT_GT(f.codeLength, 0);
    EXPECT_GT(f.lineCount, 0);
    // The initialiser is last and overrides nothing.
    const GSRuntime::GSFunctionRecord& init = derived->functions[derived->functions.Count() - 1];
    EXPECT_STREQ(init.name, "::Derived()");
    EXPECT_EQ(init.overridden, nullptr);
    // Every virtual slot is bound to a linked function.
    ASSERT_GE(derived->virtualTable.Count(), 3u);
    // A slot points to its entry's function in two steps, and both must be set. The size check
    // above keeps this loop from passing on an empty table.
    for (size_t i = 0; i < derived->virtualTable.Count(); ++i) {
        ASSERT_NE(derived->virtualTable[i].function, nullptr);
        EXPECT_NE(derived->virtualTable[i].function->function, nullptr);
    }
    EXPECT_EQ(derived->FindFunctionIndex("$void@Derived::Missing()"), -1);
}

// An override is the first function with the same name and arguments in the
// nearest base that has one, whichever of the two classes has more functions.
TEST_F(LibraryTest, OverridesBindTheNearestBase) {
    // B overrides only g, so f and k in C have to be looked for past B, in A, while g stops at B.
    // D's k takes a float and so matches neither C's nor A's k(int).
    CompileLibrary("o.gs",
                   "class A { public void f() { } public void g() { } public int k(int x) { return x; } };\n"
                   "class B isclass A { public void g() { } };\n"
                   "class C isclass B {\n"
                   "  public void f() { } public void g() { } public void h() { } public void i() { }\n"
                   "  public int k(int x) { return 2; }\n"
                   "};\n"
                   "class D isclass C { public void g() { } public void k(float y) { } };\n");
    ASSERT_TRUE(machine_.AddLibrary(root_.c_str(), "", "o.gsl"));
    GSLibrary* o = machine_.GetLibraryByName("o.gsl");
    ASSERT_NE(o, nullptr) << testing::PrintToString(log_);
    // Does not check for a missing class or function, so each name in the table below must exist
    // in the source above.
    const auto function = [o](const char* cls, const char* name) {
        GSClass* c = o->FindClass(cls);
        return &c->functions[size_t(c->FindFunctionIndex(name))];
    };
    // Where the class's block of an ancestor lies in an instance of cls.
    const auto offsetOf = [o](const char* cls, const char* ancestor) {
        // Bases are stored as indexes into the library's class references, so each is resolved and
        // compared by pointer. The result is -1 if the ancestor is not among the bases listed for
        // cls.
        GSClass* c = o->FindClass(cls);
        for (int32_t b = 0; b < c->baseCount; ++b) {
            if (o->ClassReference(size_t(c->BaseReference(b))).cls == o->FindClass(ancestor)) return c->BaseOffset(b);
        }
        return -1;
    };
    struct Case {
        const char* cls;
        const char* name;
        const char* baseClass;  // null: overrides nothing
        const char* baseName;
    };
    const Case cases[] = {
        {"B", "$void@B::g()", "A", "$void@A::g()"},
        {"C", "$void@C::f()", "A", "$void@A::f()"},
        {"C", "$void@C::g()", "B", "$void@B::g()"},
        {"C", "$void@C::h()", nullptr, nullptr},
        {"C", "$int@C::k(int)", "A", "$int@A::k(int)"},
        {"D", "$void@D::g()", "C", "$void@C::g()"},
        {"D", "$void@D::k(float)", nullptr, nullptr},
        {"D", "::D()", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const GSRuntime::GSFunctionRecord* f = function(c.cls, c.name);
        if (!c.baseClass) {
            // With nothing overridden there is no base to take an offset from, so only the null
            // pointer is checked.
            EXPECT_EQ(f->overridden, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(f->overridden, function(c.baseClass, c.baseName)) << c.name;
        EXPECT_EQ(f->overriddenOffset, offsetOf(c.cls, c.baseClass)) << c.name;
    }
}

// Two libraries each listing the other (and themselves) load once each.
TEST_F(LibraryTest, LibrariesListingEachOtherLoadOnceEach) {
    // a lists itself twice and b once. The repeated entry must neither load a again nor recurse
    // without end.
    Write("a.gsl", EmptyLibrary("a.gs", {{1, 10}, {2, 20}, {1, 10}}));
    Write("b.gsl", EmptyLibrary("b.gs", {{2, 20}, {1, 10}}));
    ASSERT_TRUE(machine_.AddLibraryFolder(root_.c_str()));
    GSLibrary* a = machine_.GetLibrary(1, 10);
    ASSERT_NE(a, nullptr);
    GSLibrary* b = machine_.GetLibrary(2, 20);
    EXPECT_EQ(a->Dependency(0).library, a);
    EXPECT_EQ(a->Dependency(1).library, b);
    // b was loaded while a's own load was still in progress, yet its entry already leads to the
    // same a that the request returned.
    EXPECT_EQ(b->Dependency(1).library, a);
    EXPECT_EQ(Loaded(), (Lines{"b.gs", "a.gs"}));
    EXPECT_TRUE(log_.empty());
}

// The same with compiled libraries: each source includes the other.
TEST_F(LibraryTest, SourcesIncludingEachOtherLoadOnceEach) {
    const std::string b = "include \"a.gs\"\nclass B { public void g() { } public void h(A a) { a.f(me); } };\n";
    // Compiling a.gs reads b.gs, so that source must exist first. b.gs is compiled afterwards,
    // when a.gs is there for its own include.
    Write("b.gs", b);
    CompileLibrary("a.gs", "include \"b.gs\"\nclass A { public void f(B b) { b.g(); } };\n");
    CompileLibrary("b.gs", b);
    ASSERT_TRUE(machine_.AddLibraryFolder(root_.c_str()));
    GSLibrary* a = machine_.GetLibraryByName("a.gsl");
    ASSERT_NE(a, nullptr) << testing::PrintToString(log_);
    GSLibrary* libraryB = machine_.GetLibraryByName("b.gsl");
    ASSERT_NE(libraryB, nullptr);
    EXPECT_EQ(Loaded(), (Lines{"b.gs", "a.gs"}));
    EXPECT_TRUE(log_.empty()) << testing::PrintToString(log_);
    GSClass* classB = libraryB->FindClass("B");
    // a's call of B.g reaches b's record.
    const GSRuntime::GSFunctionRecord* called = nullptr;
    // References are searched by full signature. If none matched, called would stay null and the
    // comparison below would fail.
    for (size_t i = 0; i < a->FunctionReferenceCount(); ++i) {
        if (std::string(a->FunctionReference(i).name) == "$void@B::g()") called = a->FunctionReference(i).function;
    }
    EXPECT_EQ(called, &classB->functions[size_t(classB->FindFunctionIndex("$void@B::g()"))]);
}

// Ids that were never announced, while a library of the same file name is
// loaded.
TEST_F(LibraryTest, UnknownIdsNameTheSimilarLibraries) {
    // Shares only the second id, 77, with what t.gsl asks for. The log calls that id the filename
    // hash: it stands for b.gs whatever the folder, while the first id differs between sources.
    Write("old.gsl", EmptyLibrary("old/b.gs", {{5, 77}}));
    Write("t.gsl", EmptyLibrary("t.gs", {{9, 90}, {6, 77}}));
    ASSERT_TRUE(machine_.AddLibraryFolder(root_.c_str()));
    ASSERT_NE(machine_.GetLibraryByName("old.gsl"), nullptr);
    EXPECT_EQ(machine_.GetLibraryByName("t.gsl"), nullptr);
    // The ids are logged in hexadecimal: 6 and 77 become 0x6 and 0x4D. The similar library is only
    // mentioned; it is not used in place of the missing one.
    EXPECT_EQ(log_, (Lines{"GSMachine::GetLibrary> library '0x6 0x4D' not found in link table",
                           "  Similar library found with matching filename hash but built from different source: "
                           "old/b.gs",
                           "GSMachine: Error -2 loading library t.gsl (t.gs)"}));
    EXPECT_EQ(Loaded(), Lines{"old/b.gs"});
    // The failed entry stays: a later request tries again.
    log_.clear();
    EXPECT_EQ(machine_.GetLibraryByName("t.gsl"), nullptr);
    // The same three lines again, so the failure was not remembered in place of a new attempt.
    EXPECT_EQ(log_.size(), 3u);
}

// The link failures, each with a library compiled against one source of b.gs
// and pointed (by its dependency ids) at a b.gsl built from another.
TEST_F(LibraryTest, LinkFailuresAreLoggedAndDropTheLibrary) {
    struct Case {
        const char* what;
        const char* base;     // b.gs as a.gs was compiled against
        const char* derived;  // a.gs
        const char* other;    // the b.gs a.gsl is made to depend on
        Lines log;
    };
    // In the first case b.gsl lacks the whole class. In the second the class is found but lacks
    // the function. Each logs the name that could not be linked, then the failed load.
    const Case cases[] = {
        {"a class that is not there", "class Base { public void Hello() { } };\n",
         "include \"b.gs\"\nclass A isclass Base { };\n", "class Other { };\n",
         {"GS Link error: Unable to find class 'Base'", "GSMachine: Error -3 loading library a.gsl (a.gs)"}},
        {"a function that is not there", "class Base { public void Hello() { } };\n",
         "include \"b.gs\"\nclass A { void f(Base x) { x.Hello(); } };\n", "class Base { public void Other() { } };\n",
         {"GS Link error: Unable to link function '$void@Base::Hello()'",
          "GSMachine: Error -3 loading library a.gsl (a.gs)"}},
    };
    for (const Case& c : cases) {
        log_.clear();
        // Every case writes the same file names, so the folder is emptied to keep files of the
        // previous case out.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        CompileLibrary("b.gs", c.base);
        Bytes a = CompileLibrary("a.gs", c.derived);
        const auto [oldId1, oldId2] = Ids(Read("b.gsl"));
        const Bytes other = CompileLibrary("other/b.gs", c.other);
        const auto [newId1, newId2] = Ids(other);
        // The second id depends on the file name and not on the folder or the content. Hence only
        // the first id needs patching below.
        ASSERT_EQ(oldId2, newId2) << c.what;
        // The dependency entry of b in a's table.
        bool patched = false;
        // Starts past the header, which holds a's own ids. It moves by single bytes because the
        // unpadded name can leave the table at any offset: with "a.gs" and its final zero, the
        // first id pair lies at 24 + 5 + 12 = 41.
        for (size_t at = 24; at + 8 <= a.size() && !patched; ++at) {
            if (WordAt(a, at) == oldId1 && WordAt(a, at + 4) == oldId2) {
                PutWord(a, at, newId1);
                patched = true;
            }
        }
        ASSERT_TRUE(patched) << c.what;
        Write("a.gsl", a);
        // Removes the b.gsl that a was compiled against, leaving only the one in other/, which is
        // announced below.
        std::filesystem::remove(Path("b.gsl"));
        GSMachine machine;
        ASSERT_TRUE(machine.AddLibrary(root_.c_str(), "", "a.gsl"));
        ASSERT_TRUE(machine.AddLibrary(root_.c_str(), "other/", "b.gsl"));
        EXPECT_EQ(machine.GetLibraryByName("a.gsl"), nullptr) << c.what;
        EXPECT_EQ(log_, c.log) << c.what;
        // b had finished loading as a dependency before a failed to link, and it does not rest on
        // a.
        EXPECT_EQ(machine.Libraries().Count(), 1u) << c.what;  // b stays loaded
    }
}

// A native declaration binds to the latest registration of its class name
// and signature; one never registered still links, with a log line.
TEST_F(LibraryTest, NativesBindByInternedNames) {
    CompileLibrary("n.gs",
                   "class N {\n  public native int Count(string s);\n  public native void Spaced(int a, int b);\n};\n");
    // Two natives with the same class and signature: the later one must win, even with another
    // registration in between.
    auto* first = new UnusedNative("N", "$int@N::Count(string)");
    auto* later = new UnusedNative("N", "$int@N::Count(string)");
    machine_.AddNative(first);
    // The signature names N, but it is registered under the class Other, so it must not be bound
    // to N's function.
    machine_.AddNative(new UnusedNative("Other", "$int@N::Count(string)"));
    machine_.AddNative(later);
    // Differs from the compiled name only by the space after the comma. Names are compared
    // exactly, so this one is never found.
    machine_.AddNative(new UnusedNative("N", "$void@N::Spaced(int, int)"));
    ASSERT_TRUE(machine_.AddLibrary(root_.c_str(), "", "n.gsl"));
    GSLibrary* n = machine_.GetLibraryByName("n.gsl");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(log_, Lines{"Could not resolve native link $void@N::Spaced(int,int)"});
    GSClass* cls = n->FindClass("N");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->functions[size_t(cls->FindFunctionIndex("$int@N::Count(string)"))].native, later);
    // An unresolved native leaves a null pointer in the record and does not make the load fail.
    EXPECT_EQ(cls->functions[size_t(cls->FindFunctionIndex("$void@N::Spaced(int,int)"))].native, nullptr);
    EXPECT_EQ(machine_.FindNative(Ryn::PString("N"), Ryn::PString("$int@N::Count(string)")), later);
    EXPECT_EQ(machine_.FindNative(Ryn::PString("N"), Ryn::PString("$int@N::Count(int)")), nullptr);
}

// A method whose name lost its "::" has no method part to match a base's.
TEST_F(LibraryTest, ANameWithoutScopeOverridesNothing) {
    Bytes image = CompileLibrary("a.gs",
                                 "class Base { public void Hello() { } };\n"
                                 "class Derived isclass Base { public void Hello() { } };\n");
    const std::string name = "$void@Derived::Hello()";
    const auto at = std::search(image.begin(), image.end(), name.begin(), name.end());
    ASSERT_NE(at, image.end());
    // In "$void@Derived::Hello()" the two colons are characters 13 and 14. Replacing them one for
    // one keeps the length, so no offset in the image moves.
    at[13] = '_';
    at[14] = '_';
    Write("a.gsl", image);
    ASSERT_TRUE(machine_.AddLibrary(root_.c_str(), "", "a.gsl"));
    GSLibrary* a = machine_.GetLibraryByName("a.gsl");
    ASSERT_NE(a, nullptr) << testing::PrintToString(log_);
    GSClass* derived = a->FindClass("Derived");
    // The function is still found under its changed name, so the load kept it and only the
    // override is gone.
    const int f = derived->FindFunctionIndex("$void@Derived__Hello()");
    ASSERT_GE(f, 0);
    EXPECT_EQ(derived->functions[size_t(f)].overridden, nullptr);
}

// The loader's bounds refuse nothing the compiler writes: every source of
// the compiler's fuzzing corpus that compiles loads and links.
TEST_F(LibraryTest, EveryLibraryTheCompilerWritesLoads) {
    const std::filesystem::path sources = std::filesystem::path(testpaths::kSourceDir) / "fuzz/corpus/gs_compile";
    int compiled = 0;
    for (const auto& file : std::filesystem::directory_iterator(sources)) {
        if (file.path().extension() != ".gs") continue;
        std::ifstream in(file.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Appending "l" to this name below turns x.gs into x.gsl, the library's file name.
        const std::string name = file.path().filename().string();
        Write(name, text);
        GSCompiler::SearchPathList::Clear();
        GSCompiler::SearchPathList::Add(GSCompiler::SearchPath{root_, Ryn::PString()});
        GSCompiler::CompileLog compileLog;
        const std::string output = Path(name + "l");
        // Sources that do not compile are skipped. CompileLibrary cannot be used here, since it
        // reports a failed compilation as a test failure.
        if (GSCompiler::CompileScript(&compileLog, name.c_str(), output.c_str()) != 0) continue;
        ++compiled;
        log_.clear();
        GSMachine machine;
        // Only this one file is announced, so a source that needed another library would fail to
        // load here.
        ASSERT_TRUE(machine.AddLibrary(root_.c_str(), "", (name + "l").c_str())) << name;
        EXPECT_NE(machine.GetLibraryByName((name + "l").c_str()), nullptr) << name << testing::PrintToString(log_);
        // No natives are registered on this machine, so unresolved ones are expected. Any other
        // line means that the loader objected to something.
        for (const std::string& line : log_) {
            EXPECT_EQ(line.rfind("Could not resolve native link ", 0), 0u) << name << ": " << line;
        }
    }
    // Without a lower limit the test would also pass if the compiler refused every source.
    EXPECT_GE(compiled, 50);
}

// Every record of a loaded library is in "#GSMachine" and goes with the machine.
TEST_F(LibraryTest, LibrariesLiveInTheMachineHeap) {
    Ryn::PackedHeap& heap = Ryn::PackedHeap::GSMachine();
    // Taken before compiling, so the final comparison also covers anything the compiler might
    // leave in this heap.
    const size_t before = heap.BytesInUse();
    CompileLibrary("a.gs", "class A { public int n; public void f() { n = 1; } };\n");
    {
        // The inner block ends the machine's life before the heap is measured again.
        GSMachine machine;
        ASSERT_TRUE(machine.AddLibrary(root_.c_str(), "", "a.gsl"));
        ASSERT_NE(machine.GetLibraryByName("a.gsl"), nullptr);
        // Shows that loading does use this heap; otherwise the equality at the end would prove
        // nothing.
        EXPECT_GT(heap.BytesInUse(), before);
    }
    EXPECT_EQ(heap.BytesInUse(), before);
}

}  // namespace
