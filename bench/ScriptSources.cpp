// Writes the GS text and its Lua counterpart side by side: every construct is
// emitted once, in both languages, from the same random choices.
#include "ScriptSources.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Rng = std::mt19937;

// EmitClass casts a random 0 to 4 straight to this type, so a new kind needs that Pick widened,
// plus a case in each switch over Returns.
enum class Returns { Int, Float, String, Bool, Void };

// What a later call needs to know of a function: returns decides not just the type but also the
// parameter list, since EmitFunction gives each kind a fixed one.
struct Function {
    std::string name;
    Returns returns;
    bool isPublic;
};

// An entry of Generator::classes_. The base has a smaller index than the class itself, so a walk
// along base ends at a root.
struct Class {
    std::string name;
    int base;   // index of the direct base, -1 for a root
    int depth;  // derivation steps below its root
    std::vector<Function> functions;
};

// Loop counters that an enclosing loop owns: statements inside must not
// assign them.
enum Counter : unsigned { kI = 1, kK = 2 };

// Two texts growing in step, each with its own indentation (a switch nests
// one level deeper in GS than its if-chain in Lua).
class Writer {
public:
    // One call is one line and adds one to that language's count, so the text passed in must hold
    // no real line break.
    void Gs(const std::string& line) { Put(gs_, gsIndent_, line, gsLines_); }
    void Lua(const std::string& line) { Put(lua_, luaIndent_, line, luaLines_); }
    void Both(const std::string& gs, const std::string& lua) {
        Gs(gs);
        Lua(lua);
    }
    void Blank() { Both("", ""); }
    void Indent(int gs, int lua) {
        gsIndent_ += gs;
        luaIndent_ += lua;
    }

    // Handed out as mutable references so that Run can move the texts out; the line counts are
    // kept apart and stay right after the move.
    std::string& GsText() { return gs_; }
    std::string& LuaText() { return lua_; }
    int GsLines() const { return gsLines_; }
    int LuaLines() const { return luaLines_; }

private:
    // An empty line gets no indentation, so no trailing spaces, but it still counts as a line.
    static void Put(std::string& text, int indent, const std::string& line, int& lines) {
        if (!line.empty()) text.append(size_t(indent) * 2, ' ');
        text += line;
        text += '\n';
        ++lines;
    }

    std::string gs_, lua_;
    int gsIndent_ = 0, luaIndent_ = 0;
    int gsLines_ = 0, luaLines_ = 0;
};

const char* const kNouns[] = {"Signal", "Track", "Junction", "Consist", "Bogey", "Tender",
                              "Platform", "Siding", "Trigger", "Portal", "Turntable", "Crossing"};
const char* const kPhrases[] = {"keeps the running totals of one section",
                                "weighs the readings of its neighbours",
                                "formats what the driver sees",
                                "counts the vehicles that passed",
                                "checks the route ahead before it is set",
                                "blends the old and new speeds"};
const char* const kNotes[] = {"keep it small", "wraps on overflow", "same as the caller's", "cheap path first",
                              "rounded down", "never negative here"};
// Escapes that both languages read alike.
const char* const kStrings[] = {"\"\\tacc=\\\"\"", "\"path\\\\to\\\\track\"", "\"line\\n\"", "\"it's \\'quoted\\'\"",
                                "\"idle\"", "\"speed: \"", "\"\\\"A\\\" to \\\"B\\\"\""};

// Grows both texts class by class. A call goes just to functions already finished, in this class,
// an ancestor or an earlier class, so the generated call graph has no cycles and names nothing
// that is still to come.
class Generator {
public:
    // The seed is fixed and the standard defines mt19937's sequence, so the same target gives the
    // same two texts on each run.
    explicit Generator(int targetLines) : target_(targetLines), rng_(0x5eed) {}

    // Works once per Generator, since it moves the texts out of the writer. Classes are written
    // whole, so the GS text usually ends somewhat past the target, and a target of 0 still gives
    // one class.
    ScriptSources Run() {
        Header();
        while (w_.GsLines() < target_ || classes_.empty()) EmitClass();
        w_.Lua("return Classes");
        ScriptSources out;
        out.gs = std::move(w_.GsText());
        out.lua = std::move(w_.LuaText());
        out.gsLines = w_.GsLines();
        out.luaLines = w_.LuaLines();
        out.functions = functions_;
        out.statements = statements_;
        return out;
    }

private:
    // A number from 0 to n - 1; n must not be 0. Each call uses up one draw, so adding or dropping
    // a call anywhere changes everything generated after it.
    uint32_t Pick(uint32_t n) { return rng_() % n; }
    bool Chance(uint32_t percent) { return Pick(100) < percent; }
    // Both ends are included: Number(2, 9) is 2 + Pick(8), so 2 to 9. low must not exceed high.
    std::string Number(uint32_t low, uint32_t high) { return std::to_string(low + Pick(high - low + 1)); }
    template <size_t N>
    const char* From(const char* const (&list)[N]) {
        return list[Pick(N)];
    }

    // One statement line in both languages, sometimes with a comment behind it.
    void Stmt(const std::string& gs, const std::string& lua) {
        // Callers pass the GS text without its semicolon, because a note has to come after it.
        // Lines written through w_.Both directly are not counted here, so their callers raise
        // statements_ themselves.
        ++statements_;
        if (Chance(5)) {
            const std::string note = From(kNotes);
            w_.Both(gs + "; // " + note, lua + " -- " + note);
        } else {
            w_.Both(gs + ";", lua);
        }
    }

    // The Lua side also needs its helpers, so it leaves here with 17 lines against 4 in GS. That
    // is one reason why the two line counts are reported separately.
    void Header() {
        w_.Gs("/* Generated script source for the script benchmarks.");
        w_.Lua("--[[ Generated script source for the script benchmarks.");
        const std::string middle = "   Classes with members, functions with locals, loops, branches, switches,";
        w_.Both(middle, middle);
        w_.Gs("   calls, strings and arrays. */");
        w_.Lua("   calls, strings and arrays. ]]");
        // Classes become fields of this one table rather than locals of the chunk: Lua allows 200
        // locals in a function, which a long source would soon exceed.
        w_.Lua("local Classes = {}");
        w_.Lua("");
        // Serves both to derive a class and to make an instance: a name missing in the new table
        // is looked up in class, and from there on up the chain of bases.
        w_.Lua("local function New(class)");
        w_.Lua("  return setmetatable({}, { __index = class })");
        w_.Lua("end");
        w_.Lua("");
        // Indexes run from 0 to n - 1, unlike Lua's usual 1 to n, so the generated index
        // expressions can be the same in both languages.
        w_.Lua("local function NewArray(n)");
        w_.Lua("  local t = {}");
        w_.Lua("  for j = 0, n - 1 do");
        w_.Lua("    t[j] = 0");
        w_.Lua("  end");
        w_.Lua("  return t");
        w_.Lua("end");
        w_.Blank();
    }

    void EmitClass() {
        const int index = int(classes_.size());
        // The index makes the name unique, since the few nouns repeat many times over.
        Class cls{std::string(From(kNouns)) + std::to_string(index), -1, 0, {}};
        // Short derivation chains from a recent class, so lookups through
        // ancestors happen without one endless chain.
        if (index > 0 && Chance(60)) {
            // One of the up to six classes just before this one: index 10 gives 4 to 9, index 1
            // can give 0 alone.
            const int candidate = index - 1 - int(Pick(std::min(index, 6)));
            // A base may have depth 2 at most, so a chain is at most four classes long. When the
            // candidate is too deep the class stays a root.
            if (classes_[candidate].depth < 3) {
                cls.base = candidate;
                cls.depth = classes_[candidate].depth + 1;
            }
        }
        // Stored before its functions are written, because EmitFunction and Callable reach the
        // class through classes_[current_]. From here on cls is a separate copy that does not
        // receive the functions. No class is added until the next EmitClass, so references into
        // the vector hold meanwhile.
        classes_.push_back(cls);
        current_ = index;
        const std::string self = "Classes." + cls.name;
        const std::string& name = classes_[index].name;

        const std::string phrase = From(kPhrases);
        w_.Both("// " + name + ": " + phrase, "-- " + name + ": " + phrase);
        if (cls.base >= 0) {
            const std::string& base = classes_[cls.base].name;
            w_.Both("class " + name + " isclass " + base + " {", self + " = New(Classes." + base + ")");
        } else {
            w_.Both("class " + name + " {", self + " = {}");
        }
        // GS members sit inside the class braces; the Lua side is plain assignments at the top
        // level and stays where it is.
        w_.Indent(1, 0);
        // Declared in roots alone and inherited by the rest, so statement bodies can use count,
        // scale, label, active and values in whichever class they land.
        if (cls.base < 0) {
            w_.Both("public int count;", self + ".count = 0");
            w_.Both("public float scale;", self + ".scale = 1.0");
            w_.Both("public string label;", self + ".label = \"idle\"");
            w_.Both("public bool active;", self + ".active = false");
            w_.Both("public int[] values;", self + ".values = NewArray(8)");
        }
        // Limit and Tag carry the class index, so a derived class adds its own pair beside the
        // inherited ones; Own builds the same names for the statements.
        const std::string limit = Number(10, 99);
        w_.Both("define int Limit" + std::to_string(index) + " = " + limit + ";",
                self + ".Limit" + std::to_string(index) + " = " + limit);
        const std::string tag = From(kStrings);
        w_.Both("define string Tag" + std::to_string(index) + " = " + tag + ";",
                self + ".Tag" + std::to_string(index) + " = " + tag);
        w_.Blank();

        const int count = 4 + int(Pick(5));
        for (int f = 0; f < count; ++f) EmitFunction(Returns(Pick(5)), f);

        w_.Indent(-1, 0);
        // The Lua class has nothing to close; the empty line keeps the two texts in step.
        w_.Both("};", "");
        w_.Blank();
    }

    static const char* TypeName(Returns r) {
        switch (r) {
            case Returns::Int: return "int";
            case Returns::Float: return "float";
            case Returns::String: return "string";
            case Returns::Bool: return "bool";
            case Returns::Void: return "void";
        }
        return "void";
    }

    static const char* Verb(Returns r, uint32_t choice) {
        static const char* const kInt[] = {"Compute", "Count", "Measure", "Route"};
        static const char* const kFloat[] = {"Blend", "Scale", "Weigh", "Ease"};
        static const char* const kString[] = {"Describe", "Format", "Caption", "Spell"};
        static const char* const kBool[] = {"Check", "Allows", "Matches", "Clears"};
        static const char* const kVoid[] = {"Notify", "Update", "Reset", "Refresh"};
        switch (r) {
            case Returns::Int: return kInt[choice % 4];
            case Returns::Float: return kFloat[choice % 4];
            case Returns::String: return kString[choice % 4];
            case Returns::Bool: return kBool[choice % 4];
            case Returns::Void: return kVoid[choice % 4];
        }
        return "Run";
    }

    // Writes optional comment, signature, the fixed set of locals, a random body and the closing
    // statement, in that order. The name joins verb, class index and position, as in Count12_3,
    // and so is unique in the whole source; the underscore keeps class 1, position 23 apart from
    // class 12, position 3.
    void EmitFunction(Returns r, int position) {
        Class& cls = classes_[current_];
        Function fn{std::string(Verb(r, Pick(4))) + std::to_string(current_) + "_" + std::to_string(position), r,
                    Chance(70)};
        ++functions_;

        // About 35% of functions get a block comment and 40% of the remaining ones, or 26% in all,
        // a line comment.
        if (Chance(35)) {
            const std::string first = fn.name + ": " + From(kPhrases) + ",";
            const std::string second = "   " + std::string(From(kNotes)) + ".";
            w_.Both("/* " + first, "--[[ " + first);
            w_.Both(second + " */", second + " ]]");
        } else if (Chance(40)) {
            const std::string note = From(kNotes);
            w_.Both("// " + note, "-- " + note);
        }

        // Parameters and the locals they start.
        std::string gsParams, luaParams, k0 = "0", acc0 = "0", f0 = "0.5", s0 = "\"\"", ok0 = "false";
        std::string luaAcc0, luaF0, luaOk0;
        // CallStatement passes arguments by return kind, so these parameter lists and its calls
        // must change together. Parameter names must also differ from the locals declared below.
        switch (r) {
            case Returns::Int:
                gsParams = "int a, int b", luaParams = "a, b", k0 = "b", acc0 = "a";
                break;
            case Returns::Float:
                gsParams = "float x, int n", luaParams = "x, n", k0 = "n", acc0 = "n * 2", f0 = "x";
                break;
            case Returns::String:
                gsParams = "string t, int n", luaParams = "t, n", k0 = "n", acc0 = "t.size()", luaAcc0 = "#t";
                s0 = "t", ok0 = "true";
                break;
            case Returns::Bool:
                gsParams = "int a, int b", luaParams = "a, b", k0 = "a", acc0 = "a - b", f0 = "0.25";
                ok0 = "a > b";
                break;
            case Returns::Void:
                gsParams = "int n", luaParams = "n", k0 = "n", acc0 = "count", luaAcc0 = "self.count";
                f0 = "scale", luaF0 = "self.scale", ok0 = "active", luaOk0 = "self.active";
                break;
        }
        // An empty Lua start value means that it reads the same as the GS one; just member access
        // and the string length differ. k0 and s0 have no Lua twin because their texts are equal
        // in both.
        if (luaAcc0.empty()) luaAcc0 = acc0;
        if (luaF0.empty()) luaF0 = f0;
        if (luaOk0.empty()) luaOk0 = ok0;

        // The colon form gives the Lua function its self parameter, through which the bodies reach
        // members. Lua has no counterpart for public, which matters to CallOther alone.
        w_.Both(std::string(fn.isPublic ? "public " : "") + TypeName(r) + " " + fn.name + "(" + gsParams + ") {",
                "function Classes." + cls.name + ":" + fn.name + "(" + luaParams + ")");
        w_.Indent(1, 1);
        // The statement templates name i, k, acc, f, s, ok and arr without checking, so all seven
        // have to be declared in each function before its body.
        Stmt("int i = 0", "local i = 0");
        Stmt("int k = " + k0, "local k = " + k0);
        Stmt("int acc = " + acc0, "local acc = " + luaAcc0);
        Stmt("float f = " + f0, "local f = " + luaF0);
        Stmt("string s = " + s0, "local s = " + s0);
        Stmt("bool ok = " + ok0, "local ok = " + luaOk0);
        Stmt("int[] arr = new int[16]", "local arr = NewArray(16)");

        Statements(4 + int(Pick(5)), 0, 0);

        // Comes after the body because Lua accepts return just as the last statement of a block. A
        // void function stores acc in count instead.
        switch (r) {
            case Returns::Int: Stmt("return acc + k", "return acc + k"); break;
            case Returns::Float: Stmt("return f * 0.5", "return f * 0.5"); break;
            case Returns::String: Stmt("return s + acc", "return s .. acc"); break;
            case Returns::Bool: Stmt("return ok or acc > k", "return ok or acc > k"); break;
            case Returns::Void: Stmt("count = acc", "self.count = acc"); break;
        }
        w_.Indent(-1, -1);
        w_.Both("}", "end");
        w_.Blank();
        // Recorded after its body is written, so Callable cannot offer the function to itself.
        cls.functions.push_back(fn);
    }

    void Statements(int count, int depth, unsigned busy) {
        for (int n = 0; n < count; ++n) Statement(depth, busy);
    }

    // Writes one random construct. A break out of the switch below falls back to a simple
    // statement, so the caller gets one whatever was drawn.
    void Statement(int depth, unsigned busy) {
        if (Chance(6)) {
            const std::string note = From(kNotes);
            w_.Both("// " + note, "-- " + note);
        }
        // Bodies are written at depth + 1, so this ends the recursion: compound statements appear
        // at depths 0 and 1, and depth 2 holds simple ones.
        if (depth >= 2) {
            Simple(busy);
            return;
        }
        switch (Pick(12)) {
            case 0:
            case 1: If(depth, busy); return;
            case 2:
                // A nested while would set k back to 0 under the loop that counts with it.
                if (busy & kK) break;
                While(depth, busy);
                return;
            case 3:
                if (busy & kI) break;
                For(depth, busy);
                return;
            case 4: Switch(depth, busy); return;
            case 5:
                if (CallOther()) return;
                break;
            // The calls need no busy mask: their results go to acc, f, s or ok, not to i or k.
            case 6:
            case 7:
                if (CallOwn()) return;
                break;
            default: break;
        }
        Simple(busy);
    }

    // The name of a constant of the class being written: Own("Tag") in class 7 is Tag7.
    std::string Own(const char* stem) const { return stem + std::to_string(current_); }

    void Simple(unsigned busy) {
        auto [gs, lua] = SimpleText(busy);
        Stmt(gs, lua);
    }

    // A one-line statement that assigns no counter in `busy`, without its ";".
    std::pair<std::string, std::string> SimpleText(unsigned busy) {
        // A case that would assign a busy counter breaks out of the switch and draws again, with a
        // new c. Even with both counters busy 15 of the 19 cases still return, so the loop comes
        // to an end.
        for (;;) {
            const std::string c = Number(2, 9);
            switch (Pick(19)) {
                case 0: return {"acc = acc * " + c + " + (k << 2) - i % 7", "acc = acc * " + c + " + (k << 2) - i % 7"};
                case 1:
                    if (busy & kK) break;
                    // Exclusive or is ~ in Lua, where ^ raises to a power.
                    return {"k = (acc & 0xFF) | (k ^ " + c + ")", "k = (acc & 0xFF) | (k ~ " + c + ")"};
                case 2:
                    // Lua's / gives a float even for two integers, so the integer division is
                    // written //.
                    return {"acc = acc / (k % " + c + " + 1) + (acc >> 3)",
                            "acc = acc // (k % " + c + " + 1) + (acc >> 3)"};
                case 3:
                    if (busy & kI) break;
                    return {"i = -acc + ~k", "i = -acc + ~k"};
                case 4: return {"f = f * 0.5 + acc / 3.0", "f = f * 0.5 + acc / 3.0"};
                case 5: return {"f = (f - scale) * 1.25f", "f = (f - self.scale) * 1.25"};
                case 6: return {"scale = scale + f / 8.0", "self.scale = self.scale + f / 8.0"};
                case 7: {
                    const std::string text = From(kStrings);
                    // The doubled backslash puts the two characters \n into the generated literal,
                    // not a line break, so the statement stays on one line.
                    return {"s = s + " + text + " + acc + \"\\n\"", "s = s .. " + text + " .. acc .. \"\\n\""};
                }
                case 8: return {"label = " + Own("Tag") + " + k", "self.label = self." + Own("Tag") + " .. k"};
                case 9:
                    if (busy & kK) break;
                    // Lua has no character literals, so it gets the code of 'A', 65.
                    return {"k = k + 'A'", "k = k + 65"};
                case 10:
                    return {"ok = acc >= k or (f < 1.5 and s.size() > " + c + ")",
                            "ok = acc >= k or (f < 1.5 and #s > " + c + ")"};
                case 11: return {"active = !ok and count != acc", "self.active = not ok and self.count ~= acc"};
                // The mask gives 0 to 15, and arr has at least 16 elements: 16 at the start of a
                // function, 16 to 31 after case 18. A smaller array there would put these indexes
                // out of range.
                case 12: return {"arr[k & 15] = arr[i & 15] + acc", "arr[k & 15] = arr[i & 15] + acc"};
                case 13: return {"values = arr", "self.values = arr"};
                case 14: return {"acc = acc + (int)f", "acc = acc + math.floor(f)"};
                // Lua's / already gives a float, so the cast needs no counterpart.
                case 15: return {"f = (float)acc / 7.0", "f = acc / 7.0"};
                case 16:
                    return {"count = count + acc - " + Own("Limit"), "self.count = self.count + acc - self." + Own("Limit")};
                case 17:
                    if (busy & kK) break;
                    return {"k++", "k = k + 1"};
                case 18: return {"arr = new int[(k & 15) + 16]", "arr = NewArray((k & 15) + 16)"};
            }
        }
    }

    // A condition and its Lua form.
    std::pair<std::string, std::string> Condition() {
        const std::string c = Number(3, 60);
        switch (Pick(7)) {
            case 0: return {"acc > " + c + " and !active", "acc > " + c + " and not self.active"};
            case 1: return {"k == " + c, "k == " + c};
            case 2: return {"s.size() < " + c, "#s < " + c};
            case 3: return {"ok or f > 2.5", "ok or f > 2.5"};
            case 4: return {"(acc & " + c + ") != 0", "(acc & " + c + ") ~= 0"};
            case 5: return {"label == \"idle\"", "self.label == \"idle\""};
            default: return {"count >= " + Own("Limit"), "self.count >= self." + Own("Limit")};
        }
    }

    // The body of a compound statement: one to three statements, so it is not empty, with the
    // counters in busy still barred.
    void Block(int depth, unsigned busy) {
        w_.Indent(1, 1);
        Statements(1 + int(Pick(3)), depth + 1, busy);
        w_.Indent(-1, -1);
    }

    void If(int depth, unsigned busy) {
        ++statements_;
        auto [gs, lua] = Condition();
        w_.Both("if (" + gs + ") {", "if " + lua + " then");
        Block(depth, busy);
        // 0 is a plain if, 1 adds an else, 2 adds an else-if and an else. Lua's elseif continues
        // the same chain, so one end closes any of the three.
        const uint32_t form = Pick(3);
        if (form == 2) {
            ++statements_;
            auto [gs2, lua2] = Condition();
            w_.Both("} else if (" + gs2 + ") {", "elseif " + lua2 + " then");
            Block(depth, busy);
        }
        if (form >= 1) {
            w_.Both("} else {", "else");
            Block(depth, busy);
        }
        w_.Both("}", "end");
    }

    // k counts the turns: it is set to 0 before the loop, kept from assignment in the body by kK,
    // and raised at the very end. With c at 4 the body runs for k from 0 to 3, unless ok or the
    // optional break ends it sooner.
    void While(int depth, unsigned busy) {
        Stmt("k = 0", "k = 0");
        ++statements_;
        const std::string c = Number(4, 12);
        w_.Both("while (k < " + c + " and !ok) {", "while k < " + c + " and not ok do");
        Block(depth, busy | kK);
        w_.Indent(1, 1);
        if (Chance(50)) {
            // Two statements, the if and its break.
            statements_ += 2;
            w_.Both("if (acc > 100000) break;", "if acc > 100000 then break end");
        }
        Stmt("k++", "k = k + 1");
        w_.Indent(-1, -1);
        w_.Both("}", "end");
    }

    void For(int depth, unsigned busy) {
        ++statements_;
        const std::string c = Number(4, 16);
        // Lua's limit is inclusive. With c at 5, counting down gives 5 to 1 in both texts, so the
        // Lua limit is 1; counting up gives 0 to 4, so it is c - 1.
        if (Chance(30)) {
            w_.Both("for (i = " + c + "; i > 0; i--) {", "for i = " + c + ", 1, -1 do");
        } else {
            w_.Both("for (i = 0; i < " + c + "; i++) {", "for i = 0, " + c + " - 1 do");
        }
        // kI keeps the body from assigning i, so the bounds alone set the number of turns.
        Block(depth, busy | kI);
        w_.Both("}", "end");
    }

    // GS switch and the Lua if-chain on a local: a case is one GS line when
    // its body is one simple statement, else a label, the body and a break.
    void Switch(int depth, unsigned busy) {
        ++statements_;
        // Two to five cases, with the default on top. Because there are at least two, the Lua else
        // has an if before it.
        const int cases = 2 + int(Pick(4));
        const bool masked = Chance(40);
        std::string gsValue, luaValue;
        if (masked) {
            gsValue = "k & 7", luaValue = "k & 7";
        } else {
            gsValue = "acc % " + std::to_string(cases), luaValue = "acc % " + std::to_string(cases);
        }
        // Two switches in one block both declare sel, which Lua permits: the later local hides the
        // earlier.
        w_.Both("switch (" + gsValue + ") {", "local sel = " + luaValue);
        // k & 7 lies in 0 to 7, so the labels start low enough to stay there: with 5 cases first
        // is 0 to 3 and the last label at most 7. Unmasked, the labels are 0 to cases - 1, the
        // remainders of acc % cases for a non-negative acc.
        const int first = masked ? int(Pick(8 - cases + 1)) : 0;
        for (int n = 0; n <= cases; ++n) {
            const bool isDefault = n == cases;
            const std::string value = std::to_string(first + n);
            const std::string gsLabel = isDefault ? "default:" : "case " + value + ":";
            const std::string luaLabel = isDefault ? "else" : (n == 0 ? "if" : "elseif") + std::string(" sel == ") + value + " then";
            if (Chance(50)) {
                OneLineCase(gsLabel, luaLabel, busy);
                continue;
            }
            // GS puts the label one level and the body two levels inside the switch; Lua keeps the
            // test level with its if and the body one inside. The steps back below must undo both
            // sums, 2 and 1.
            w_.Indent(1, 0);
            w_.Both(gsLabel, luaLabel);
            w_.Indent(1, 1);
            Statements(1 + int(Pick(2)), depth + 1, busy);
            // For GS alone: a Lua if-chain does not fall through, and a break there would leave an
            // enclosing loop or fail to compile. It is not added to statements_.
            w_.Gs("break;");
            w_.Indent(-2, -1);
        }
        w_.Both("}", "end");
    }

    // One simple statement: on the GS side behind the case label and before
    // its break, on the Lua side below the test.
    void OneLineCase(const std::string& gsLabel, const std::string& luaLabel, unsigned busy) {
        // Takes the bare text rather than going through Stmt, which could append a // note and so
        // hide the break that follows on the same line. The statement is therefore counted by
        // hand.
        auto [gs, lua] = SimpleText(busy);
        ++statements_;
        w_.Indent(1, 0);
        w_.Gs(gsLabel + " " + gs + "; break;");
        w_.Indent(-1, 0);
        w_.Lua(luaLabel);
        w_.Indent(0, 1);
        w_.Lua(lua);
        w_.Indent(0, -1);
    }

    // Functions callable by bare name: this class's earlier ones and its ancestors'.
    std::vector<const Function*> Callable() const {
        std::vector<const Function*> out;
        // Private functions are included, unlike in CallOther. The pointers lead into the classes'
        // vectors and hold until another function is added, so they are for immediate use.
        for (int c = current_; c >= 0; c = classes_[c].base)
            for (const Function& fn : classes_[c].functions) out.push_back(&fn);
        return out;
    }

    // The call of `fn` on `gsTarget`/`luaTarget` (empty: this instance) as a statement.
    void CallStatement(const Function& fn, const std::string& gsTarget, const std::string& luaTarget) {
        // A bare name in GS calls on this instance; Lua needs self spelled out, and the colon
        // passes the instance along.
        const std::string gsCall = (gsTarget.empty() ? "" : gsTarget + ".") + fn.name;
        const std::string luaCall = (luaTarget.empty() ? "self" : luaTarget) + ":" + fn.name;
        switch (fn.returns) {
            case Returns::Int: return Stmt("acc = acc + " + gsCall + "(acc, k)", "acc = acc + " + luaCall + "(acc, k)");
            case Returns::Float: return Stmt("f = " + gsCall + "(f, k) * 0.5", "f = " + luaCall + "(f, k) * 0.5");
            case Returns::String: return Stmt("s = " + gsCall + "(s, k)", "s = " + luaCall + "(s, k)");
            case Returns::Bool: return Stmt("ok = " + gsCall + "(acc, k) or ok", "ok = " + luaCall + "(acc, k) or ok");
            case Returns::Void: return Stmt(gsCall + "(acc)", luaCall + "(acc)");
        }
    }

    bool CallOwn() {
        const std::vector<const Function*> callable = Callable();
        // Happens in the first function of a root class; Statement then writes a simple statement
        // instead.
        if (callable.empty()) return false;
        CallStatement(*callable[Pick(uint32_t(callable.size()))], "", "");
        return true;
    }

    // A fresh instance of an earlier class and a call of one of its public functions.
    bool CallOther() {
        if (current_ == 0) return false;
        // From 0 to current_ - 1, so a class whose functions are complete; it may be an ancestor
        // too.
        const Class& other = classes_[Pick(uint32_t(current_))];
        std::vector<const Function*> visible;
        for (const Function& fn : other.functions)
            if (fn.isPublic) visible.push_back(&fn);
        // Nothing has been written up to here, so the caller can still fall back to another
        // statement.
        if (visible.empty()) return false;
        ++statements_;
        // The if gives other a block of its own, so several such calls in one function do not
        // declare it twice in the same scope.
        w_.Both("if (acc != 0) {", "if acc ~= 0 then");
        w_.Indent(1, 1);
        Stmt(other.name + " other = new " + other.name + "()", "local other = New(Classes." + other.name + ")");
        CallStatement(*visible[Pick(uint32_t(visible.size()))], "other", "other");
        if (Chance(50)) Stmt("other.count = acc", "other.count = acc");
        w_.Indent(-1, -1);
        w_.Both("}", "end");
        return true;
    }

    // Measured in lines of the GS text; the length of the Lua text follows from it.
    const int target_;
    Rng rng_;
    Writer w_;
    std::vector<Class> classes_;
    // Index of the class being written, set by EmitClass before anything that names its constants
    // or looks up functions.
    int current_ = 0;
    int functions_ = 0;
    int statements_ = 0;
};

}  // namespace

// A new Generator for each call, so equal targets give equal sources.
ScriptSources MakeScriptSources(int targetLines) { return Generator(targetLines).Run(); }
