// Symbols, types and signatures: the root and member tables with their
// scopes, identity and hashing, overloads, class layout and slots, base
// resolution, reference numbering, signatures, type names, the string pool
// and the symbol listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "script/compiler/CheckFixtures.h"
#include "script/compiler/CompilerContext.h"
#include "script/compiler/Parser.h"
#include "script/compiler/Symbols.h"
#include "script/compiler/Types.h"

namespace {

using namespace GSCompiler;

// Takes the messages out of the log, so a second call would not see them again. Each one is copied
// into a string before the next Take.
std::vector<std::string> Drain(CompileLog& log) {
    std::vector<std::string> messages;
    while (const char* message = log.Take()) messages.push_back(message);
    return messages;
}

// Adds a variable at the current scope: a member of the class at level 0, a local above it. Null
// means the table refused the name. The type is set before the symbol is added.
GSVariableSymbol* Variable(GSSymbolTable& table, GSClassSymbol* cls, const char* name, int32_t type) {
    GSVariableSymbol* variable = table.NewVariable(name);
    variable->typeCode = type;
    return table.AddSymbol(cls, variable) ? variable : nullptr;
}

// A class is added with no owner, which puts it into the root table.
GSClassSymbol* Class(GSSymbolTable& table, const char* name) {
    GSClassSymbol* cls = table.NewClass(name);
    return table.AddSymbol(nullptr, cls) ? cls : nullptr;
}

TEST(SymbolsTest, MembersAreListedInTheOrderOfA31BucketTable) {
    // The library lists a class's members in the order of its 31-bucket
    // member table: by the bucket of the name's hash, then by name.
    GSCompilerContext table;
    GSClassSymbol* cls = Class(table, "T");
    ASSERT_NE(cls, nullptr);
    std::vector<std::string> names;
    // 7919 and 1000 share no factor, so the 400 numbers all differ and no name is refused as a
    // duplicate. Two of three names get an x, which varies the length as well: m0, m919x, m838x,
    // m757.
    for (int i = 0; i < 400; ++i) names.push_back("m" + std::to_string(i * 7919 % 1000) + (i % 3 ? "x" : ""));
    for (const std::string& name : names) ASSERT_NE(Variable(table, cls, name.c_str(), TypeCode::Int), nullptr);

    std::vector<std::pair<uint32_t, std::string>> expected;
    for (const std::string& name : names) {
        uint32_t hash = 0;
        // Each character is taken as a signed byte and added to three times the hash so far. For
        // "m0" that is 109 * 3 + 48 = 375, and 375 % 31 puts it into bucket 3.
        for (const char c : name) hash = hash * 3 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        expected.emplace_back(hash % 31, name);
    }
    // Pairs sort by bucket first and by name second, which is exactly the order the member list
    // must have.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed;
    for (const GSSymbol* member : cls->Members()) listed.push_back(member->name);
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i], expected[i].second) << i;
}

TEST(SymbolsTest, InnerLocalsHideOuterOnesUntilTheirBlockEnds) {
    GSCompilerContext table;
    GSClassSymbol* cls = Class(table, "T");
    ASSERT_NE(cls, nullptr);
    GSVariableSymbol* member = Variable(table, cls, "x", TypeCode::Int);
    ASSERT_NE(member, nullptr);
    // Members are numbered from 0 as they are added. This one is added before any scope is opened,
    // so it is no local.
    EXPECT_EQ(member->index, 0);
    EXPECT_FALSE(member->flags & SymbolFlag::Local);

    ASSERT_TRUE(table.PushScope());
    // The class is passed for locals as well; the open scope is what makes this a local that hides
    // the member of the same name.
    GSVariableSymbol* outer = Variable(table, cls, "x", TypeCode::Float);
    ASSERT_NE(outer, nullptr);
    EXPECT_TRUE(outer->flags & SymbolFlag::Local);
    EXPECT_EQ(Variable(table, cls, "x", TypeCode::Bool), nullptr) << "one name per scope level";
    ASSERT_TRUE(table.PushScope());
    GSVariableSymbol* inner = Variable(table, cls, "x", TypeCode::String);
    ASSERT_NE(inner, nullptr);

    // The last argument picks the level: false searches from the innermost scope outward, true
    // passes over the locals.
    EXPECT_EQ(table.Lookup("x", cls, true, false), inner);
    EXPECT_EQ(table.Lookup("x", cls, true, true), member) << "the exact level sees members only";
    table.PopScope();
    // Leaving the block drops its locals, and the outer one of another type is visible again.
    EXPECT_EQ(table.Lookup("x", cls, true, false), outer);
    table.PopScope();
    EXPECT_EQ(table.Lookup("x", cls, true, false), member);
    // One pop more than there were pushes: it must change nothing, since the members at level 0
    // have to stay.
    table.PopScope();  // never below the class level
    EXPECT_EQ(table.ScopeLevel(), 0);
    EXPECT_EQ(table.Lookup("x", cls, true, false), member);
}

TEST(SymbolsTest, TheScopeStackHasSixtyFourLevels) {
    GSCompilerContext table;
    // Level 0 is one of the 64, so 63 pushes succeed and the next is refused.
    for (int level = 1; level < GSSymbolTable::kScopeLevels; ++level) ASSERT_TRUE(table.PushScope()) << level;
    EXPECT_EQ(table.ScopeLevel(), 63);
    EXPECT_FALSE(table.PushScope());
    // A refused push leaves the level alone, so a caller must not pop for it.
    EXPECT_EQ(table.ScopeLevel(), 63);
}

TEST(SymbolsTest, OverloadsDifferByParameterTypes) {
    GSCompilerContext table;
    GSClassSymbol* cls = Class(table, "T");
    // The parameter types are part of the stored name, which is what keeps the overloads apart in
    // a table with unique names. The number beside each is its count of parameters.
    const std::pair<const char*, int32_t> functions[] = {
        {"::Foo(int)", 1}, {"::Foo(float)", 1}, {"::Foo(int,int)", 2}, {"::Foo(T)", 1}};
    for (const auto& [name, parameters] : functions) {
        GSFunctionSymbol* function = table.NewFunction(name);
        // The count of words is one more than the count of parameters.
        function->argumentWords = 1 + parameters;
        EXPECT_TRUE(table.AddSymbol(cls, function)) << name;
    }
    GSFunctionSymbol* again = table.NewFunction("::Foo(int)");
    EXPECT_FALSE(table.AddSymbol(cls, again));
    // A refused symbol still belongs to the caller, who has to free it.
    table.FreeSymbol(again);
    EXPECT_EQ(cls->ownFunctionCount, 4);
    // Searches by bare name and number of parameters. Of the four overloads the one with two
    // parameters drops out, and the rest come in the order they were added.
    const std::vector<GSFunctionSymbol*> oneArgument = cls->FindFunctions("Foo", 1);
    ASSERT_EQ(oneArgument.size(), 3u);
    EXPECT_STREQ(oneArgument[0]->name, "::Foo(int)");
    EXPECT_STREQ(oneArgument[2]->name, "::Foo(T)");
    // The bare name is the stored one without the leading colons and the parameter list.
    EXPECT_EQ(oneArgument[1]->BareName(), "Foo");
}

TEST(SymbolsTest, DependencyNamesIgnoreCase) {
    GSCompilerContext table;
    GSDependentSymbol* main = table.NewDependency("Main.GS", LibraryIds{1, 2});
    ASSERT_TRUE(table.AddDependency(main));
    // The name is stored in lower case, and lookups lower theirs too, so any spelling finds it.
    EXPECT_STREQ(main->name, "main.gs");
    // Indices follow the order of adding, which gives the main file 0 when it is added first.
    EXPECT_EQ(main->index, 0);
    GSDependentSymbol* include = table.NewDependency("inc.gs", LibraryIds{3, 4});
    ASSERT_TRUE(table.AddDependency(include));
    EXPECT_EQ(include->index, 1);
    EXPECT_EQ(table.FindDependency("MAIN.gs"), main);
    EXPECT_EQ(table.FindDependency("Inc.Gs"), include);
    EXPECT_EQ(table.FindDependency("other.gs"), nullptr);
    GSDependentSymbol* again = table.NewDependency("INC.GS", LibraryIds{5, 6});
    // "INC.GS" becomes the "inc.gs" already listed, so it is refused even though its ids differ.
    EXPECT_FALSE(table.AddDependency(again));
    table.FreeSymbol(again);
    EXPECT_EQ(table.Dependencies().size(), 2u);
}

// Hashes are unsigned 32-bit over signed bytes: bytes above 127 never give a
// negative bucket.
TEST(SymbolsTest, HashesAreUnsigned) {
    GSCompilerContext table;
    GSDependentSymbol* high = table.NewDependency("\xff", LibraryIds{});
    // The byte 0xff counts as -1, which as an unsigned 32-bit value is 0xFFFFFFFF.
    EXPECT_EQ(high->HashValue(), 0xFFFFFFFFu);
    GSDependentSymbol* higher = table.NewDependency("\xff\xff", LibraryIds{});
    // A second such byte gives -1 * 3 - 1 = -4, or 0xFFFFFFFC. The unsigned remainder of that is a
    // valid bucket, where a signed one would be negative.
    EXPECT_EQ(higher->HashValue(), 0xFFFFFFFCu);
    ASSERT_TRUE(table.AddDependency(high));
    ASSERT_TRUE(table.AddDependency(higher));
    const char* const names[] = {"\xe9t\xe9.gs", "\x80\x80\x80\x80\x80\x80\x80.gs", "caf\xc3\xa9.gs"};
    for (const char* name : names) {
        GSDependentSymbol* dependency = table.NewDependency(name, LibraryIds{});
        ASSERT_TRUE(table.AddDependency(dependency)) << name;
    }
    // Searched after all have been added, so adding and finding must agree on the bucket for each
    // of these names.
    for (const char* name : names) EXPECT_NE(table.FindDependency(name), nullptr) << name;
    EXPECT_EQ(table.FindDependency("\xff\xff"), higher);
}

// CheckText fills context_, so a test can look up its classes there once the check is done.
class LayoutTest : public CheckFixture {};

// Calls pick the overload that needs the fewest conversions; an argument
// that needs one is wrapped in a cast to the parameter's type.
TEST_F(LayoutTest, CallsResolveToTheClosestOverload) {
    const Checked checked = CheckText(
        "class T {\n"
        "    int Pick(int a) { return 1; }\n"
        "    int Pick(float a) { return 2; }\n"
        "    void Only(float f) { }\n"
        "    void Use() { Pick(1); Pick(1.5); Only(3); }\n"
        "};\n");
    EXPECT_EQ(checked.errors, 0) << checked.log;
    // Pick(1) and Pick(1.5) each have an overload that fits without a conversion, so no cast
    // appears. Only(3) has just the float version, hence the cast around 3. The tree also shows a
    // return closing the body, which the source does not write.
    EXPECT_NE(checked.tree.find("(block (call Pick 1) (call Pick 1.5f) (call Only (cast float 3)) (return))"),
              std::string::npos)
        << checked.tree;
}

// D isclass B (two members), C (one member): B's block at word 2, C's at 6,
// D's own members from 9; functions follow the inherited slots likewise.
TEST_F(LayoutTest, BaseBlocksAndSlots) {
    const Checked checked = CheckText(
        "class A { public int a1; void fa() { } };\n"
        "class B isclass A { public int b1, b2; void fb() { } };\n"
        "class C { public int c1; void fc() { } void fc2() { } };\n"
        "class D isclass B, C { public int d1; void fd() { } void g() { d1 = b2 + c1 + a1; } };\n");
    ASSERT_EQ(checked.errors, 0) << checked.log;
    GSClassSymbol* d = context_.LookupClass("D");
    ASSERT_NE(d, nullptr);
    // The list goes depth first: B, then B's own base A, then C.
    const std::vector<GSAncestor> ancestors = d->Ancestors();
    ASSERT_EQ(ancestors.size(), 3u);
    EXPECT_STREQ(ancestors[0].base->name, "B");
    // A block is two words, then the blocks of its bases, then its own members. D keeps words 0
    // and 1, so B starts at 2 and A's block inside it at 4, with a1 at 6. B's members follow at 7
    // and 8, and C starts at 9 with c1 at 11.
    EXPECT_EQ(ancestors[0].blockOffset, 2);
    EXPECT_TRUE(ancestors[0].direct);
    EXPECT_STREQ(ancestors[1].base->name, "A");
    EXPECT_EQ(ancestors[1].blockOffset, 4);
    // A is reached through B and is not named by D itself, so it is no direct base.
    EXPECT_FALSE(ancestors[1].direct);
    EXPECT_STREQ(ancestors[2].base->name, "C");
    EXPECT_EQ(ancestors[2].blockOffset, 9);
    EXPECT_TRUE(ancestors[2].direct);
    // The first word after all base blocks. D has one member of its own, which makes the instance
    // 13 words long.
    EXPECT_EQ(d->baseBlockSize, 12);
    EXPECT_EQ(d->InstanceSize(), 13);
    // Functions are numbered in the same order, bases first: fa 0, fb 1, then fc 2 and fc2 3. D's
    // own fd and g follow at 4 and 5.
    EXPECT_EQ(d->inheritedSlotCount, 4);
    // B (2 + A's 3 words + 2 members = 7 words) from 2, C (3 words) from 9, D's own from 12.
    const std::pair<const char*, int32_t> slots[] = {
        {"d1", 12}, {"b1", 7}, {"b2", 8}, {"a1", 6}, {"c1", 11},
        {"::fb()", 1}, {"::fa()", 0}, {"::fc()", 2}, {"::fc2()", 3}, {"::fd()", 4}, {"::g()", 5},
    };
    for (const auto& [name, expected] : slots) {
        GSSymbol* symbol = context_.Lookup(name, d, false, true);
        ASSERT_NE(symbol, nullptr) << name;
        // Starts at -1, which is no valid slot, so a call that failed to set it cannot pass by
        // chance.
        int32_t slot = -1;
        EXPECT_EQ(SlotOf(symbol, d, slot), 0) << name;
        EXPECT_EQ(slot, expected) << name;
    }
    int32_t slot = -1;
    // d1 belongs to D, and C does not derive from D, so there is no slot to give and the result is
    // 1.
    EXPECT_EQ(SlotOf(context_.Lookup("d1", d, false, true), context_.LookupClass("C"), slot), 1)
        << "a member of neither the class nor an ancestor";
}

TEST_F(LayoutTest, SmallLayoutFromTheDescription) {
    const Checked checked = CheckText(
        "class B { int b1; int b2; };\n"
        "class C { int c1; };\n"
        "class D isclass B, C { int d1; };\n");
    ASSERT_EQ(checked.errors, 0) << checked.log;
    GSClassSymbol* d = context_.LookupClass("D");
    ASSERT_NE(d, nullptr);
    // Without a shared base above B the sums are smaller: B takes 2 + 2 words from 2 to 5, C takes
    // 2 + 1 from 6 to 8, and d1 comes at 9.
    EXPECT_EQ(d->FindBase("B").blockOffset, 2);
    EXPECT_EQ(d->FindBase("C").blockOffset, 6);
    EXPECT_EQ(d->baseBlockSize, 9);
    // An unknown base gives an entry with a null class, so callers have to test that before using
    // the offset.
    EXPECT_EQ(d->FindBase("A").base, nullptr);
    int32_t slot = -1;
    ASSERT_EQ(SlotOf(context_.Lookup("d1", d, false, true), d, slot), 0);
    EXPECT_EQ(slot, 9);
}

// Two bases that share an ancestor are refused: it would come twice.
TEST_F(LayoutTest, DiamondIsRefused) {
    const Checked checked = CheckText(
        "class A { };\nclass B isclass A { };\nclass C isclass A { };\nclass D isclass B, C { };\n");
    // The line is that of D, the fourth class, where the second way to A comes in.
    EXPECT_EQ(checked.log, "x.gs(4) : Class D and A causes cyclic derivation, line 4.\n");
    GSClassSymbol* d = context_.LookupClass("D");
    ASSERT_NE(d, nullptr);
    // The class survives the error with the bases accepted so far, so later code can meet a D that
    // lacks C.
    ASSERT_EQ(d->Ancestors().size(), 2u) << "B and A stay, C is not added";
}

// Reference indices describe what the main file uses: they are cleared
// after the includes, then given by lookups and to every ancestor with its
// functions.
TEST_F(LayoutTest, ReferenceNumbering) {
    Write("inc.gs", "class Unused { void u() { } };\nclass Base { public void f() { } public void h() { } };\n");
    const Checked checked = CheckText(
        "include \"inc.gs\"\n"
        "class Main isclass Base { void g() { f(); } };\n");
    ASSERT_EQ(checked.errors, 0) << checked.log;
    GSClassSymbol* unused = nullptr;
    GSClassSymbol* base = nullptr;
    GSClassSymbol* main = nullptr;
    // The classes are picked out of the list by name and not with Lookup, because a lookup can
    // hand out a reference index and so change what is being tested.
    for (GSClassSymbol* cls : context_.Classes()) {
        const std::string name = cls->name;
        (name == "Unused" ? unused : name == "Base" ? base : main) = cls;
    }
    ASSERT_TRUE(unused && base && main);
    // -1 stands for not referenced. Unused was declared in the include, but the main file does
    // nothing with it.
    EXPECT_EQ(unused->referenceIndex, -1);
    EXPECT_EQ(unused->Functions()[0]->referenceIndex, -1);
    EXPECT_EQ(base->referenceIndex, 0);  // met first: as Main's base
    EXPECT_NE(base->Functions()[0]->referenceIndex, -1);
    // The main file calls f alone, yet h has an index too, because an ancestor is numbered
    // together with all its functions.
    EXPECT_NE(base->Functions()[1]->referenceIndex, -1);
    // f and h of Base. Main's own g is not counted, and neither is Main among the classes below.
    EXPECT_EQ(context_.FunctionReferenceCount(), 2);
    EXPECT_EQ(context_.ClassReferenceCount(), 1);
    context_.ClearReferences();
    EXPECT_EQ(base->referenceIndex, -1);
    EXPECT_EQ(base->Functions()[0]->referenceIndex, -1);
    context_.Lookup("Main", nullptr, true, false);
    // After the clearing the numbers start again, so the first class looked up gets 0, which Base
    // held before.
    EXPECT_EQ(main->referenceIndex, 0);
}

// Names and link names of functions, with class types written as classes.
TEST(SignatureTest, NameAndLinkName) {
    CompileLog log;
    // No context is given: parsing and building signatures work on the syntax tree alone.
    SourceUnit unit(nullptr, &log);
    unit.SetFileName("x.gs");
    ASSERT_EQ(ParseText(unit,
                        "class GameObject {\n"
                        "  void Sleep(float seconds);\n"
                        "  Train[] Pick(Train t, int[] n, Wagon[] w, string s, object o);\n"
                        "  int None(void);\n"
                        "};\n"),
              kParsed);
    // The members hang in a chain in source order, so next leads from Sleep to Pick and on to
    // None.
    const SyntaxNode* sleep = unit.topLevel->FirstMember();
    const SyntaxNode* pick = sleep->next;
    const SyntaxNode* none = pick->next;
    // The last argument puts the return type in front, between '$' and '@'. With null for the
    // class, the part before the colons is left out, as the next line shows.
    EXPECT_EQ(BuildSignature("GameObject", sleep, true), "$void@GameObject::Sleep(float)");
    EXPECT_EQ(BuildSignature(nullptr, sleep, false), "::Sleep(float)");
    // Parameter names are dropped, and the types stand without blanks after the commas.
    EXPECT_EQ(BuildSignature("GameObject", pick, true), "$Train[]@GameObject::Pick(Train,int[],Wagon[],string,object)");
    // A parameter list of just void counts as no parameters.
    EXPECT_EQ(BuildSignature(nullptr, none, true), "$int::None()");
}

TEST(TypesTest, NamesOfTypesAndSpecifiers) {
    // The place in the list is the type code. An array type is its element type plus 6, so int[]
    // is 2 + 6 = 8. Code 12 is None with the empty name, and 13 is null.
    const char* const names[] = {"void",  "bool",    "int",      "float",    "string", "object", "void[]",
                                 "bool[]", "int[]", "float[]", "string[]", "object[]", "",      "null"};
    for (int32_t code = 0; code < 14; ++code) {
        EXPECT_EQ(TypeName(code), names[code]) << code;
        // None is named by the empty string and is left out of the way back from name to code.
        if (code != TypeCode::None) {
            EXPECT_EQ(TypeCodeFromName(names[code]), code) << names[code];
        }
    }
    EXPECT_EQ(TypeName(14), "illegal type");
    EXPECT_EQ(TypeName(-1), "illegal type");
    // The class name replaces "object" only for the object type and its array; the other types
    // ignore it, as the int line shows.
    EXPECT_EQ(TypeName(TypeCode::Object, "Train"), "Train");
    EXPECT_EQ(TypeName(TypeCode::ObjectArray, "Train"), "Train[]");
    EXPECT_EQ(TypeName(TypeCode::Int, "Train"), "int");

    std::string cls;
    // A name that is no built-in type is taken for a class: the code is Object and the name goes
    // to the second argument. For an array the brackets are cut off first.
    EXPECT_EQ(TypeCodeFromName("Train", &cls), TypeCode::Object);
    EXPECT_EQ(cls, "Train");
    EXPECT_EQ(TypeCodeFromName("Train[]", &cls), TypeCode::ObjectArray);
    EXPECT_EQ(cls, "Train");

    EXPECT_EQ(SpecifierNames(0), "");
    // Nine bits, one word each from the lowest up, and every word is followed by a blank, the last
    // one too. 0x81 sets bits 0 and 7, which are public and define.
    EXPECT_EQ(SpecifierNames(0x1FF), "public native static final thread constructor game define secured ");
    EXPECT_EQ(SpecifierNames(0x81), "public define ");
}

TEST(TypesTest, ImplicitConversions) {
    struct Case {
        int32_t target;
        std::vector<int32_t> accepted;
    };
    // The relation runs one way: string takes bool, int and float, but none of them takes a
    // string. Null goes into strings, objects and arrays, though not into void[] (6), and as a
    // target it accepts those same types but not itself.
    const Case cases[] = {
        {TypeCode::Bool, {1, 2, 3}},
        {TypeCode::Int, {1, 2, 3}},
        {TypeCode::Float, {1, 2, 3}},
        {TypeCode::String, {1, 2, 3, 4, 13}},
        {TypeCode::Object, {5, 13}},
        {TypeCode::Void, {}},
        {6, {}},
        {7, {7, 13}},
        {11, {11, 13}},
        {TypeCode::None, {}},
        {TypeCode::Null, {4, 5, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        for (int32_t source = 0; source < 14; ++source) {
            // All 14 sources are tried, so a row also proves that every type it does not list is
            // refused.
            const bool expected = std::find(c.accepted.begin(), c.accepted.end(), source) != c.accepted.end();
            EXPECT_EQ(AcceptsType(c.target, source), expected) << TypeName(c.target) << " <- " << TypeName(source);
        }
    }
}

TEST(TypesTest, OperatorResultTypes) {
    struct Case {
        int32_t op, left, right, result;
    };
    // A result of 12 is None: the operator does not take these types. Int plus float gives float
    // and float plus string gives string, but bool plus int is refused. Equality needs the same
    // array type on both sides, or null on one, and void[] is refused even against itself.
    const Case cases[] = {
        {OperatorCode::Add, 2, 2, 2},        {OperatorCode::Add, 2, 3, 3},
        {OperatorCode::Add, 4, 1, 4},        {OperatorCode::Add, 3, 4, 4},
        {OperatorCode::Add, 1, 2, 12},       {OperatorCode::Subtract, 4, 4, 12},
        {OperatorCode::Modulo, 3, 2, 3},     {OperatorCode::ShiftRight, 2, 2, 2},
        {OperatorCode::BitAnd, 2, 3, 12},    {OperatorCode::Less, 1, 4, 1},
        {OperatorCode::Equal, 5, 5, 1},      {OperatorCode::Equal, 8, 8, 1},
        {OperatorCode::Equal, 6, 6, 12},     {OperatorCode::Equal, 8, 9, 12},
        {OperatorCode::Equal, 13, 4, 1},     {OperatorCode::Equal, 10, 13, 1},
        {OperatorCode::Equal, 13, 13, 1},    {OperatorCode::Equal, 2, 13, 12},
        {OperatorCode::Equal, 5, 2, 12},     {OperatorCode::And, 5, 9, 1},
        {OperatorCode::Or, 4, 3, 1},         {OperatorCode::Or, 13, 1, 12},
        {OperatorCode::And, 6, 1, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BinaryResultType(c.op, c.left, c.right), c.result) << OperatorName(c.op) << " " << c.left << "," << c.right;
    EXPECT_EQ(UnaryResultType(OperatorCode::Negate, TypeCode::Float), TypeCode::Float);
    EXPECT_EQ(UnaryResultType(OperatorCode::Negate, TypeCode::Bool), TypeCode::None);
    EXPECT_EQ(UnaryResultType(OperatorCode::Not, 9), TypeCode::Bool);
    EXPECT_EQ(UnaryResultType(OperatorCode::Not, 6), TypeCode::None);
    // Negation takes arrays but not null, just as Or above refuses a null operand.
    EXPECT_EQ(UnaryResultType(OperatorCode::Not, TypeCode::Null), TypeCode::None);
    EXPECT_EQ(UnaryResultType(OperatorCode::Complement, TypeCode::Int), TypeCode::Int);
    EXPECT_EQ(UnaryResultType(OperatorCode::PostIncrement, TypeCode::String), TypeCode::None);
}

// Texts are numbered as first asked for and lie in the file by bucket of 61.
TEST(StringPoolTest, NumbersAndFileOrder) {
    GSCompilerContext context;
    context.Reset();
    GSStringPool& pool = context.strings;
    EXPECT_EQ(pool.Index("Counter"), 0);  // bucket 54
    EXPECT_EQ(pool.Index("count"), 1);    // bucket 10
    // Asking again gives the old number and does not add an entry, so the next new text gets 2.
    EXPECT_EQ(pool.Index("Counter"), 0);
    EXPECT_EQ(pool.Index("x.gs"), 2);     // bucket 52
    EXPECT_EQ(pool.Index("\xff"), 3);     // 0xFFFFFFFF % 61 = 56
    EXPECT_EQ(pool.Count(), 4);
    // The entries are the pool's numbers sorted by bucket: 10, 52, 54, 56 gives count, x.gs,
    // Counter and the single byte.
    EXPECT_EQ(pool.FileOrder(), (std::vector<int32_t>{1, 2, 0, 3}));
    context.Reset();
    // Resetting the context empties its pool and restarts the numbering. The reference taken
    // earlier stays good because the pool is a member of the context.
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(pool.Index("x.gs"), 0);
}

TEST_F(LayoutTest, SymbolListing) {
    const Checked checked = CheckText("class Counter { public int count; public native void Add(int n); };\n");
    ASSERT_EQ(checked.errors, 0) << checked.log;
    CompileLog log;
    // A second unit on the same context, with its own log, so the listing is not mixed with
    // messages from the check.
    SourceUnit unit(&context_, &log);
    context_.Dump(unit);
    // Taken from the symbol and not written out as numbers, so the expected line follows the text
    // of the source.
    const LibraryIds ids = context_.Dependencies()[0]->ids;
    char dependency[128];
    std::snprintf(dependency, sizeof dependency, "\nDependent \"x.gs\", crc 0x%X, filename crc 0x%X\n", ids.id1,
                  ids.id2);
    const std::string separator(40, '=');
    // The class's head stands between two separators. Its function comes before its variable
    // although the source declares them the other way round, and the specifiers close each line
    // with a blank.
    EXPECT_EQ(Drain(log), (std::vector<std::string>{"Symbol Table", dependency, separator, "0:Counter  (x.gs)::",
                                                    separator, "0:0:void ::Add(int) public native ",
                                                    "0:0:int count public "}));
}

}  // namespace
