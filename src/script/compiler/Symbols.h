// The names the compiler knows: the unit's libraries, classes, functions and
// variables, held in the root symbol table, in the member tables of the
// classes and in a stack of scopes; with the class layout (base blocks and
// slots) and the reference numbering that the library file uses.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/compiler/SourceLoader.h"
#include "script/compiler/SyntaxNode.h"
#include "script/utils/BlockMemory.h"
#include "script/utils/FrameMemory.h"
#include "script/utils/HashTable.h"

namespace GSCompiler {

class GSClassSymbol;
class GSSymbolTable;
class SourceUnit;

// Bits of a symbol's flags besides the specifiers (NodeFlag).
namespace SymbolFlag {
enum : uint32_t {
    Constructor = 0x20,           // the class initialiser
    DeclaredOnly = 0x2000000,     // declared by a prototype, not yet defined
    Local = 0x80000000,           // declared below class level
};
}

enum class SymbolKind : int32_t { Probe = 0, Dependency = 1, Variable = 2, Function = 3, Class = 4 };

class GSSymbol : public Utils::IHashNode {
public:
    explicit GSSymbol(SymbolKind kind) : kind(kind) {}
    ~GSSymbol() override = default;

    // h = h * 3 + c over the name's characters as signed bytes, unsigned.
    std::uint32_t HashValue() const override;
    // By name, then the deeper scope level first; a level of -1 matches any.
    int Compare(const Utils::IHashNode& other) const override;
    // One listing entry in the compile log.
    virtual void Dump(SourceUnit& unit) const = 0;
    // Forgets the reference index.
    virtual void Clear() { referenceIndex = -1; }

    const char* name = "";
    int32_t index = -1;
    int32_t referenceIndex = -1;
    int32_t typeCode = TypeCode::None;
    int32_t scopeLevel = 0;
    uint32_t flags = 0;
    SymbolKind kind;
    GSSymbol* nextInScope = nullptr;
    GSClassSymbol* owner = nullptr;  // null: the root table

private:
    friend class GSSymbolTable;
    GSSymbol* allPrevious_ = nullptr;  // every live record, for the table's reset
    GSSymbol* allNext_ = nullptr;
};

// One source file of the unit; index = its dependency index.
class GSDependentSymbol final : public GSSymbol {
public:
    GSDependentSymbol() : GSSymbol(SymbolKind::Dependency) {}
    std::uint32_t HashValue() const override;  // of the lower-cased name
    void Dump(SourceUnit& unit) const override;
    LibraryIds ids;
};

class GSVariableSymbol final : public GSSymbol {
public:
    GSVariableSymbol() : GSSymbol(SymbolKind::Variable) {}
    void Dump(SourceUnit& unit) const override;
    bool IsDefine() const { return (flags & NodeFlag::Define) != 0; }

    const char* typeClassName = nullptr;
    // A define's value: the constant's bits, or its text for string defines.
    union {
        int32_t number;
        uint32_t bits;
        const char* text;
    } defineValue{0};
    bool hasValue = false;
};

class GSFunctionSymbol final : public GSSymbol {
public:
    GSFunctionSymbol() : GSSymbol(SymbolKind::Function) {}
    void Dump(SourceUnit& unit) const override;
    // "Sleep" of "::Sleep(float)".
    std::string_view BareName() const;
    int32_t ParameterCount() const { return argumentWords - 1; }

    // name: "::Sleep(float)"; linkName: "$void@GameObject::Sleep(float)".
    const char* linkName = "";
    const char* returnClassName = nullptr;  // typeCode holds the return type
    int32_t argumentWords = 1;              // P + 1, me included
    int32_t locals = 0;                     // L
    int32_t temporaries = 0;                // T
    std::vector<int32_t> parameterTypes;    // with their classes, for call matching
    std::vector<const char*> parameterClasses;
};

// An ancestor as seen from a class: where its block lies in the instance and
// where its virtual-table slots begin.
struct GSAncestor {
    GSClassSymbol* base = nullptr;
    int32_t blockOffset = 0;
    int32_t slotBase = 0;
    bool direct = false;
};

class GSClassSymbol final : public GSSymbol {
public:
    static constexpr std::uint32_t kMemberBuckets = 31;
    static constexpr std::size_t kMaxCandidates = 1024;

    GSClassSymbol() : GSSymbol(SymbolKind::Class) {}
    void Dump(SourceUnit& unit) const override;
    // The class's reference index and those of its functions.
    void Clear() override;

    bool IsStatic() const { return (flags & NodeFlag::Static) != 0; }
    bool IsFinal() const { return (flags & NodeFlag::Final) != 0; }
    bool IsGame() const { return (flags & NodeFlag::Game) != 0; }

    // A base name as written, resolved later (at once in the main file, when
    // first needed for classes of includes).
    void AddPendingBase(const char* baseName, int32_t line) { pendingBases_.push_back(PendingBase{baseName, line}); }
    // Resolves the pending bases, their own first; reports each failure and
    // stops at the first. False when a base could not be added. Repeated
    // calls do nothing. No recursion: inheritance chains of any length.
    bool ResolveBases(GSSymbolTable& table, SourceUnit& unit);
    bool BasesResolved() const { return state_ == State::Resolved || state_ == State::Failed; }

    // The ancestors in layout order: each direct base followed, depth first,
    // by its own ancestors, with offsets relative to this class.
    template <class Visit>
    void ForEachAncestor(Visit visit) const;
    std::vector<GSAncestor> Ancestors() const;
    // The ancestor of that name, or one with a null base.
    GSAncestor FindBase(std::string_view baseName) const;
    bool DerivesFrom(const GSClassSymbol* base) const;

    // The functions named bareName with argumentCount parameters: this
    // class's own, or when it has none those of its ancestors (an override
    // hides what it overrides). At most kMaxCandidates, first declared first.
    std::vector<GSFunctionSymbol*> FindFunctions(std::string_view bareName, int32_t argumentCount) const;

    // The member or function of this name in this class's own table (class
    // level only: parameters and locals live in the table's local scopes); a
    // probe level of -1 or 0 matches.
    GSSymbol* FindMember(const char* memberName, int32_t level) const;

    // The members and functions in the order of a 31-bucket table (by bucket
    // of their name's hash, then by name): the order the library lists them
    // in. Lookups go through a table of their own, so classes of many
    // thousands of members stay linear.
    std::vector<GSSymbol*> Members() const;
    const std::vector<GSFunctionSymbol*>& Functions() const { return functions_; }

    GSDependentSymbol* library = nullptr;
    int32_t ownMemberCount = 0;
    int32_t ownFunctionCount = 0;
    int32_t baseBlockSize = 2;  // the two header words, then the base blocks
    int32_t inheritedSlotCount = 0;
    int32_t InstanceSize() const { return baseBlockSize + ownMemberCount; }
    int32_t SlotCount() const { return inheritedSlotCount + ownFunctionCount; }

private:
    friend class GSSymbolTable;
    enum class State { Pending, InProgress, Resolved, Failed };
    struct PendingBase {
        const char* name;
        int32_t line;
    };
    struct DirectBase {
        GSClassSymbol* base;
        int32_t blockOffset;
        int32_t slotBase;
    };

    // Appends a direct base that is resolved while this class is being
    // resolved; the class that would appear twice among the ancestors when
    // refused, else null.
    const GSClassSymbol* AddBase(GSClassSymbol* base, GSSymbolTable& table);
    void AddFunction(GSFunctionSymbol* function);

    std::unordered_map<std::string_view, GSSymbol*> members_;
    std::vector<PendingBase> pendingBases_;
    std::vector<DirectBase> bases_;
    std::vector<GSFunctionSymbol*> functions_;  // by own index
    std::unordered_map<std::string_view, std::vector<GSFunctionSymbol*>> byBareName_;
    State state_ = State::Pending;
    bool referencesGiven_ = false;  // it and its functions and ancestors numbered
};

template <class Visit>
void GSClassSymbol::ForEachAncestor(Visit visit) const {
    struct Frame {
        const GSClassSymbol* cls;
        std::size_t next;
        int32_t blockOffset;
        int32_t slotBase;
    };
    std::vector<Frame> stack{{this, 0, 0, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.cls->bases_.size()) {
            stack.pop_back();
            continue;
        }
        const DirectBase& base = top.cls->bases_[top.next++];
        const GSAncestor entry{base.base, top.blockOffset + base.blockOffset, top.slotBase + base.slotBase,
                               stack.size() == 1};
        if (!visit(entry)) return;
        stack.push_back(Frame{base.base, 0, entry.blockOffset, entry.slotBase});
    }
}

// The root table of a unit with the scopes, the symbol records and the
// counters of the reference tables.
class GSSymbolTable {
public:
    // Listings show the root in the order of a 61-bucket table; lookups use
    // more buckets, so that units of many classes stay linear.
    static constexpr std::uint32_t kListedRootBuckets = 61;
    static constexpr std::uint32_t kRootBuckets = 4093;
    // Parameters and locals of the function being checked live apart from
    // the class's member table, whose 31-bucket order the library keeps:
    // a function of many thousands of locals stays linear.
    static constexpr std::uint32_t kLocalBuckets = 4093;
    static constexpr int32_t kScopeLevels = 64;
    static constexpr std::size_t kSymbolsPerBlock = 128;
    static constexpr std::size_t kTextFrameSize = 4096;

    GSSymbolTable();
    virtual ~GSSymbolTable();
    GSSymbolTable(const GSSymbolTable&) = delete;
    GSSymbolTable& operator=(const GSSymbolTable&) = delete;

    // Forgets every symbol for a new unit.
    void ResetSymbols();

    // New records, not yet in any table (null without memory). NewClass
    // records the current library as the class's.
    GSVariableSymbol* NewVariable(const char* name);
    GSFunctionSymbol* NewFunction(const char* name);
    GSClassSymbol* NewClass(const char* name);
    GSDependentSymbol* NewDependency(const char* name, const LibraryIds& ids);
    // Gives a record that is in no table back to the pool.
    void FreeSymbol(GSSymbol* symbol);
    // A copy in the table's texts, or null without memory.
    const char* CopyText(std::string_view text);

    // Stamps the current scope level and inserts into the class's member
    // table (a class-level variable that is no define takes the next member
    // index, a function the next function index, deeper symbols are local)
    // or, without a class, into the root table; then chains it into its
    // scope. False when the name is taken at that level.
    bool AddSymbol(GSClassSymbol* cls, GSSymbol* symbol);
    // Registers a source file of the unit with the next dependency index.
    bool AddDependency(GSDependentSymbol* dependency);

    // With a class: its own table (any level, or level 0 when exactLevel),
    // then its ancestors'; then, when searchOutward, the root table. Without
    // one: the root table. A class found gets a class-reference index, a
    // function a function-reference index (its class one too).
    GSSymbol* Lookup(const char* name, GSClassSymbol* cls, bool searchOutward, bool exactLevel);
    GSClassSymbol* LookupClass(const char* name);
    // The dependency of that file name, letters in any case, or null.
    GSDependentSymbol* FindDependency(std::string_view name);

    // Numbers a symbol as Lookup does when it finds it.
    void Reference(GSSymbol* symbol);
    // Clears every class's and function's reference index and both counters.
    void ClearReferences();

    // False when the scope stack is full (the level stays).
    bool PushScope();
    // Removes the symbols of the top level from their tables; never below 0.
    void PopScope();
    int32_t ScopeLevel() const { return scopeLevel_; }

    // "Symbol Table" and one entry per symbol of the root table, bucket by
    // bucket of a 61-bucket table, each chain in its table order.
    void Dump(SourceUnit& unit);

    const std::vector<GSDependentSymbol*>& Dependencies() const { return dependencies_; }
    // Every class of the unit in declaration order, includes first.
    const std::vector<GSClassSymbol*>& Classes() const { return classes_; }
    int32_t ClassReferenceCount() const { return classReferences_; }
    int32_t FunctionReferenceCount() const { return functionReferences_; }

    GSFunctionSymbol* currentFunction = nullptr;
    GSDependentSymbol* currentLibrary = nullptr;
    SourceUnit* currentUnit = nullptr;  // the file under examination

private:
    friend class GSClassSymbol;
    template <class T>
    T* Make(const char* name);
    void GiveReferences(GSClassSymbol* base);

    Utils::IntrusiveHashTable root_{kRootBuckets};
    Utils::IntrusiveHashTable locals_{kLocalBuckets};
    Utils::BlockMemory records_;
    Utils::FrameMemory texts_{kTextFrameSize};
    GSSymbol* allSymbols_ = nullptr;
    GSSymbol* scopes_[kScopeLevels] = {};
    int32_t scopeLevel_ = 0;
    int32_t classReferences_ = 0;
    int32_t functionReferences_ = 0;
    std::vector<GSDependentSymbol*> dependencies_;
    std::vector<GSClassSymbol*> classes_;
};

// The slot of a variable or function seen from a class: a local's or
// parameter's frame slot, a member's word in the instance, a function's
// virtual-table slot. The error count: 1 when the symbol is neither the
// class's nor an ancestor's.
int SlotOf(const GSSymbol* symbol, const GSClassSymbol* cls, int32_t& slot);

}  // namespace GSCompiler
