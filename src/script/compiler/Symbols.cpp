/*
 * Keeps the classes, members, functions, locals and dependencies of a compile by name. Symbols are
 * built in the table's pool and then entered by AddSymbol, which files them by class and scope
 * level and numbers the members; leaving a scope removes and frees what was entered in it. Lookup
 * resolves a class's bases on first need, searches from the locals outward, and numbers classes
 * and functions in order of first use. The name hash also fixes the order of listings and of the
 * functions numbered through a base. SlotOf turns member indexes and base sizes into slots.
 */
#include "script/compiler/Symbols.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "script/compiler/SourceUnit.h"
#include "script/compiler/Types.h"

namespace GSCompiler {

namespace {

// Only ASCII letters change, whatever the locale; bytes above 127 pass through.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Each step triples the sum and adds the next byte: "ab" gives 97 * 3 + 98 = 389. The cast to
// signed char makes bytes above 127 count as negative on any platform. Members and Dump sort by
// this value, so another formula would reorder listings and function numbers.
std::uint32_t HashOf(const char* text, bool lowered) {
    std::uint32_t h = 0;
    for (const char* c = text; *c; ++c) {
        const char ch = lowered ? Lower(*c) : *c;
        h = h * 3 + static_cast<std::uint32_t>(static_cast<signed char>(ch));
    }
    return h;
}

int CompareIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const unsigned char x = static_cast<unsigned char>(Lower(*a));
        const unsigned char y = static_cast<unsigned char>(Lower(*b));
        // Ends at the first difference or at the NUL both share; a name that is a prefix of the
        // other sorts first.
        if (x != y || !x) return x < y ? -1 : x > y ? 1 : 0;
    }
}

// A key for finding a symbol by name at a level (-1: any).
class Probe final : public GSSymbol {
public:
    Probe(SymbolKind kind, const char* probeName, int32_t level) : GSSymbol(kind) {
        name = probeName;
        scopeLevel = level;
    }
    // Must equal the hash of the stored symbol, or the search looks in the wrong bucket:
    // dependencies hash in lower case, other kinds as spelled.
    std::uint32_t HashValue() const override { return HashOf(name, kind == SymbolKind::Dependency); }
    void Dump(SourceUnit&) const override {}
};

// The result is cut at 63 characters, so a long class name appears shortened in a listing.
std::string Formatted(const char* format, int a, const char* b) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

void DumpTyped(SourceUnit& unit, const GSSymbol& symbol, const char* className) {
    const std::string type = TypeName(symbol.typeCode);
    const std::string specifiers = SpecifierNames(symbol.flags);
    if (className) {
        unit.Print("%d:%d:%s<%s> %s %s", symbol.index, symbol.scopeLevel, type.c_str(), className, symbol.name,
                   specifiers.c_str());
    } else {
        unit.Print("%d:%d:%s %s %s", symbol.index, symbol.scopeLevel, type.c_str(), symbol.name, specifiers.c_str());
    }
}

// One pool serves the four symbol classes, so a record has room for the largest of them.
constexpr std::size_t kRecordSize =
    std::max({sizeof(GSDependentSymbol), sizeof(GSVariableSymbol), sizeof(GSFunctionSymbol), sizeof(GSClassSymbol)});
// Records sit back to back in the pool's blocks.
static_assert(kRecordSize % alignof(GSClassSymbol) == 0 && alignof(GSClassSymbol) <= alignof(std::max_align_t));

}  // namespace

std::uint32_t GSSymbol::HashValue() const { return HashOf(name, false); }

// Case is ignored only between two dependencies; a dependency against another kind compares as
// spelled. A level of -1 on either side matches any level. Otherwise equal names at levels 2 and 1
// give 1 - 2 = -1, which puts level 2 in front.
int GSSymbol::Compare(const Utils::IHashNode& node) const {
    const auto& other = static_cast<const GSSymbol&>(node);
    const bool dependencies = kind == SymbolKind::Dependency && other.kind == SymbolKind::Dependency;
    const int order = dependencies ? CompareIgnoringCase(name, other.name) : std::strcmp(name, other.name);
    if (order != 0) return order < 0 ? -1 : 1;
    if (scopeLevel == -1 || other.scopeLevel == -1) return 0;
    return other.scopeLevel - scopeLevel;  // the deeper level first
}

// Lowered because Compare ignores case between dependencies: names it calls equal must hash alike.
std::uint32_t GSDependentSymbol::HashValue() const { return HashOf(name, true); }

void GSDependentSymbol::Dump(SourceUnit& unit) const {
    unit.Print("\nDependent \"%s\", crc 0x%X, filename crc 0x%X\n", name, ids.id1, ids.id2);
}

void GSVariableSymbol::Dump(SourceUnit& unit) const { DumpTyped(unit, *this, typeClassName); }

void GSFunctionSymbol::Dump(SourceUnit& unit) const { DumpTyped(unit, *this, returnClassName); }

// "::Run(int)" gives "Run", and a name without '(' is kept to its end. The view points into the
// symbol's name and lives no longer than that text.
std::string_view GSFunctionSymbol::BareName() const {
    std::string_view text(name);
    if (text.substr(0, 2) == "::") text.remove_prefix(2);
    return text.substr(0, text.find('('));
}

void GSClassSymbol::Dump(SourceUnit& unit) const {
    const std::string separator(40, '=');
    unit.Print("%s", separator.c_str());
    std::string head = Formatted("%d:%s ", scopeLevel, name) + SpecifierNames(flags) + " (" +
                       (library ? library->name : "") + ")::";
    ForEachAncestor([&head](const GSAncestor& ancestor) {
        head += Formatted("%d:%s,", ancestor.blockOffset, ancestor.base->name);
        return true;
    });
    // Add takes the line whole; Print would cut a long list of ancestors at 255 characters.
    unit.Add(head.c_str());
    unit.Print("%s", separator.c_str());
    for (const GSSymbol* member : Members()) member->Dump(unit);
}

// Both marks go together: with referencesGiven_ left set, GiveReferences would skip the class and
// leave it without a number.
void GSClassSymbol::Clear() {
    referenceIndex = -1;
    referencesGiven_ = false;
    for (GSFunctionSymbol* function : functions_) function->Clear();
}

GSSymbol* GSClassSymbol::FindMember(const char* memberName, int32_t level) const {
    // Only symbols entered at level 0 are in members_; deeper ones are in the table's locals, so a
    // level above 0 cannot match here.
    if (!memberName || level > 0) return nullptr;
    const auto it = members_.find(memberName);
    return it == members_.end() ? nullptr : it->second;
}

// Sorted by hash bucket and then by name, so the result does not depend on how members_ iterates.
// Names are unique within a class, which leaves no ties. GiveReferences numbers functions in this
// order.
std::vector<GSSymbol*> GSClassSymbol::Members() const {
    struct Listed {
        std::uint32_t bucket;
        GSSymbol* symbol;
    };
    std::vector<Listed> listed;
    listed.reserve(members_.size());
    for (const auto& [name, symbol] : members_) listed.push_back(Listed{symbol->HashValue() % kMemberBuckets, symbol});
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        return a.bucket != b.bucket ? a.bucket < b.bucket : std::strcmp(a.symbol->name, b.symbol->name) < 0;
    });
    std::vector<GSSymbol*> members;
    members.reserve(listed.size());
    for (const Listed& entry : listed) members.push_back(entry.symbol);
    return members;
}

// Overloads share one bare name and stay in the order they were added, which is the order
// FindFunctions offers them in.
void GSClassSymbol::AddFunction(GSFunctionSymbol* function) {
    functions_.push_back(function);
    byBareName_[function->BareName()].push_back(function);
}

std::vector<GSAncestor> GSClassSymbol::Ancestors() const {
    std::vector<GSAncestor> ancestors;
    ForEachAncestor([&ancestors](const GSAncestor& ancestor) {
        ancestors.push_back(ancestor);
        return true;
    });
    return ancestors;
}

// The first ancestor of that name in the order of the walk; a default GSAncestor when there is
// none.
GSAncestor GSClassSymbol::FindBase(std::string_view baseName) const {
    GSAncestor found;
    ForEachAncestor([&](const GSAncestor& ancestor) {
        if (baseName != ancestor.base->name) return true;
        found = ancestor;
        return false;
    });
    return found;
}

bool GSClassSymbol::DerivesFrom(const GSClassSymbol* base) const {
    bool found = false;
    ForEachAncestor([&](const GSAncestor& ancestor) {
        found = ancestor.base == base;
        return !found;
    });
    return found;
}

// A match on name and argument count in the class itself ends the search, so a base's overloads
// with the same count are not offered. If the class has only Run with one argument and two are
// passed, the ancestors are searched. Like-named functions of unrelated bases are both kept.
std::vector<GSFunctionSymbol*> GSClassSymbol::FindFunctions(std::string_view bareName, int32_t argumentCount) const {
    std::vector<GSFunctionSymbol*> found;
    const auto collect = [&](const GSClassSymbol& cls) {
        const auto named = cls.byBareName_.find(bareName);
        if (named == cls.byBareName_.end()) return;
        for (GSFunctionSymbol* function : named->second) {
            // The limit holds across classes as well, since found is shared by the whole walk.
            if (found.size() == kMaxCandidates) return;
            if (function->ParameterCount() != argumentCount) continue;
            // An override, met first, hides the function it overrides.
            const bool hidden = std::any_of(found.begin(), found.end(), [&](const GSFunctionSymbol* other) {
                return std::strcmp(other->name, function->name) == 0 && other->owner->DerivesFrom(function->owner);
            });
            if (!hidden) found.push_back(function);
        }
    };
    collect(*this);
    if (!found.empty()) return found;
    ForEachAncestor([&](const GSAncestor& ancestor) {
        collect(*ancestor.base);
        return found.size() < kMaxCandidates;
    });
    return found;
}

// Null means the base was added; otherwise the result is the class that would occur twice, for the
// caller's message. A class reached through two bases is refused too, so an ancestor has a single
// place in the layout.
const GSClassSymbol* GSClassSymbol::AddBase(GSClassSymbol* base, GSSymbolTable& table) {
    if (base == this) return this;
    // The base and all its ancestors must be new here. A resolved base cannot
    // have this class (still being resolved) among its ancestors, so only a
    // second or later base needs the comparison.
    if (!bases_.empty()) {
        std::unordered_set<const GSClassSymbol*> present{this};
        ForEachAncestor([&present](const GSAncestor& ancestor) {
            present.insert(ancestor.base);
            return true;
        });
        if (present.count(base)) return base;
        const GSClassSymbol* repeated = nullptr;
        base->ForEachAncestor([&](const GSAncestor& ancestor) {
            if (present.count(ancestor.base)) repeated = ancestor.base;
            return repeated == nullptr;
        });
        if (repeated) return repeated;
    }
    // The base is placed at the sizes reached so far, so they may grow only afterwards. With bases
    // of instance size 3 and then 2, the offsets are 0 and 3, baseBlockSize ends at 5, and the
    // class's own first variable takes slot 5. The sizes are copied: a member added to the base
    // later would not move anything here.
    bases_.push_back(DirectBase{base, baseBlockSize, inheritedSlotCount});
    baseBlockSize += base->InstanceSize();
    inheritedSlotCount += base->SlotCount();
    // Extending a class counts as using it, its functions and its ancestors.
    table.GiveReferences(base);
    return nullptr;
}

// Walks the pending bases depth first with its own stack instead of recursion, so a long chain of
// classes cannot exhaust the call stack. For C extending B extending A, the stack grows to C, B,
// A; A finishes first, then B takes A in and C takes B. A class that has failed returns false at
// once and does not report its error again.
bool GSClassSymbol::ResolveBases(GSSymbolTable& table, SourceUnit& unit) {
    if (state_ != State::Pending) return state_ == State::Resolved;
    struct Frame {
        GSClassSymbol* cls;
        std::size_t next;
    };
    std::vector<Frame> stack{{this, 0}};
    state_ = State::InProgress;
    while (!stack.empty()) {
        // Copied out of the frame, because the push_back below may move the stack's storage.
        GSClassSymbol* cls = stack.back().cls;
        const std::size_t next = stack.back().next;
        if (next == cls->pendingBases_.size()) {
            cls->state_ = State::Resolved;
            stack.pop_back();
            continue;
        }
        const PendingBase& pending = cls->pendingBases_[next];
        // Messages name the file that declares the class.
        const char* file = cls->library && cls->library != table.currentLibrary ? cls->library->name : unit.FileName();
        // The lookup also gives the class its reference number. Repeating it after a base was
        // resolved changes nothing, as a number is given once.
        GSClassSymbol* base = table.LookupClass(pending.name);
        if (!base) {
            unit.ReportAt(file, pending.line, "Class %s has not been declared, line %d.", pending.name, pending.line);
        } else if (base->IsStatic()) {
            unit.ReportAt(file, pending.line, "Cannot extend static class %s, line %d.", base->name, pending.line);
        } else if (base->IsFinal()) {
            // Only a class still on the stack is in progress, so meeting one here closes a cycle;
            // a class that extends itself is caught the same way.
            unit.ReportAt(file, pending.line, "Cannot extend final class %s, line %d.", base->name, pending.line);
        } else if (base->state_ == State::InProgress) {
            unit.ReportAt(file, pending.line, "Class %s and %s causes cyclic derivation, line %d.", cls->name,
                          base->name, pending.line);
        } else if (base->state_ == State::Pending) {
            base->state_ = State::InProgress;
            // next stays as it is: once the base is done, this same entry is looked up again and
            // then added.
            stack.push_back(Frame{base, 0});
            continue;
        } else if (const GSClassSymbol* repeated = cls->AddBase(base, table)) {
            unit.ReportAt(file, pending.line, "Class %s and %s causes cyclic derivation, line %d.", cls->name,
                          repeated->name, pending.line);
        } else {
            ++stack.back().next;
            continue;
        }
        // The first failure ends the resolution of every class waiting on it.
        for (const Frame& frame : stack) frame.cls->state_ = State::Failed;
        return false;
    }
    return true;
}

GSSymbolTable::GSSymbolTable() { records_.Init(kSymbolsPerBlock, kRecordSize, kSymbolsPerBlock); }

GSSymbolTable::~GSSymbolTable() { ResetSymbols(); }

// The tables are emptied while their symbols still exist, and names are dropped last because
// symbols point to them. Destructors run one by one since class symbols own maps and vectors that
// resetting the pool would not free.
void GSSymbolTable::ResetSymbols() {
    root_.Free();
    locals_.Free();
    while (allSymbols_) {
        GSSymbol* symbol = allSymbols_;
        allSymbols_ = symbol->allNext_;
        symbol->~GSSymbol();
    }
    records_.Init(kSymbolsPerBlock, kRecordSize, kSymbolsPerBlock);
    texts_.Init(kTextFrameSize);
    std::fill(std::begin(scopes_), std::end(scopes_), nullptr);
    scopeLevel_ = 0;
    classReferences_ = functionReferences_ = 0;
    dependencies_.clear();
    classes_.clear();
    currentFunction = nullptr;
    currentLibrary = nullptr;
    currentUnit = nullptr;
}

// The copy lives until ResetSymbols; freeing a symbol does not give its name back.
const char* GSSymbolTable::CopyText(std::string_view text) {
    auto* copy = static_cast<char*>(texts_.Alloc(text.size() + 1, 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    return copy;
}

// The new symbol is only put at the head of the list of all symbols, which lets ResetSymbols
// destroy it even if it is never entered. It has no table or scope until AddSymbol. Null when
// either the name or the record finds no memory.
template <class T>
T* GSSymbolTable::Make(const char* name) {
    const char* copy = CopyText(name ? name : "");
    void* raw = copy ? records_.Alloc() : nullptr;
    if (!raw) return nullptr;
    T* symbol = new (raw) T();
    symbol->name = copy;
    symbol->allNext_ = allSymbols_;
    if (allSymbols_) allSymbols_->allPrevious_ = symbol;
    allSymbols_ = symbol;
    return symbol;
}

GSVariableSymbol* GSSymbolTable::NewVariable(const char* name) { return Make<GSVariableSymbol>(name); }

GSFunctionSymbol* GSSymbolTable::NewFunction(const char* name) { return Make<GSFunctionSymbol>(name); }

GSClassSymbol* GSSymbolTable::NewClass(const char* name) {
    GSClassSymbol* cls = Make<GSClassSymbol>(name);
    // currentLibrary must be set before the class is made: ResolveBases takes the file name for
    // its errors from here.
    if (cls) cls->library = currentLibrary;
    return cls;
}

GSDependentSymbol* GSSymbolTable::NewDependency(const char* name, const LibraryIds& ids) {
    std::string lowered(name ? name : "");
    for (char& c : lowered) c = Lower(c);
    GSDependentSymbol* dependency = Make<GSDependentSymbol>(lowered.c_str());
    if (dependency) dependency->ids = ids;
    return dependency;
}

// Takes the symbol off the list of all symbols only. It must already be out of its hash table and
// scope chain, as PopScope arranges, or those would keep a dangling pointer.
void GSSymbolTable::FreeSymbol(GSSymbol* symbol) {
    if (!symbol) return;
    if (symbol->allPrevious_) {
        symbol->allPrevious_->allNext_ = symbol->allNext_;
    } else {
        allSymbols_ = symbol->allNext_;
    }
    if (symbol->allNext_) symbol->allNext_->allPrevious_ = symbol->allPrevious_;
    symbol->~GSSymbol();
    records_.Free(symbol);
}

bool GSSymbolTable::AddSymbol(GSClassSymbol* cls, GSSymbol* symbol) {
    // Set before the insertion, since Compare uses the level to tell apart equal names in nested
    // scopes.
    symbol->scopeLevel = scopeLevel_;
    if (cls) {
        if (scopeLevel_ > 0) {
            symbol->flags |= SymbolFlag::Local;
            if (!locals_.Insert(symbol)) return false;
        } else if (!cls->members_.emplace(symbol->name, symbol).second) {
            return false;
        }
        symbol->owner = cls;
        // Defines take no instance slot: for a variable, a define and another variable, the
        // variables get 0 and 1. Locals get no index here, so their creator must set the one
        // SlotOf returns.
        if (scopeLevel_ == 0 && symbol->kind == SymbolKind::Variable && !(symbol->flags & NodeFlag::Define)) {
            symbol->index = cls->ownMemberCount++;
        } else if (scopeLevel_ == 0 && symbol->kind == SymbolKind::Function) {
            symbol->index = cls->ownFunctionCount++;
            cls->AddFunction(static_cast<GSFunctionSymbol*>(symbol));
        }
    } else {
        if (!root_.Insert(symbol)) return false;
        symbol->owner = nullptr;
        if (symbol->kind == SymbolKind::Class) classes_.push_back(static_cast<GSClassSymbol*>(symbol));
    }
    if (scopeLevel_ > 0) {
        // Chained newest first, for PopScope to find what this level entered.
        symbol->nextInScope = scopes_[scopeLevel_];
        scopes_[scopeLevel_] = symbol;
    }
    if (symbol->kind == SymbolKind::Function) currentFunction = static_cast<GSFunctionSymbol*>(symbol);
    return true;
}

bool GSSymbolTable::AddDependency(GSDependentSymbol* dependency) {
    if (!AddSymbol(nullptr, dependency)) return false;
    // The index is the position in dependencies_, so the two are set together and only after the
    // insertion succeeded.
    dependency->index = static_cast<int32_t>(dependencies_.size());
    dependencies_.push_back(dependency);
    return true;
}

// Searches the locals, the class, its ancestors and then the root table. With a class given, the
// root is reached only when searchOutward is set; without one it is searched directly. exactLevel
// skips the locals. A hit is numbered as referenced, so a lookup is not free of side effects.
GSSymbol* GSSymbolTable::Lookup(const char* name, GSClassSymbol* cls, bool searchOutward, bool exactLevel) {
    if (!name) return nullptr;
    GSSymbol* found = nullptr;
    if (cls) {
        // The result is not needed: on failure the errors are already in the unit, and the search
        // goes on with the bases added so far.
        if (!cls->BasesResolved() && currentUnit) cls->ResolveBases(*this, *currentUnit);
        const int32_t level = exactLevel ? 0 : -1;
        // The innermost parameter or local of the class's function hides its members.
        if (!exactLevel) {
            const Probe probe(SymbolKind::Probe, name, -1);
            auto* local = static_cast<GSSymbol*>(locals_.Find(probe).Node());
            if (local && local->owner == cls) found = local;
        }
        if (!found) found = cls->FindMember(name, level);
        if (!found) {
            cls->ForEachAncestor([&](const GSAncestor& ancestor) {
                found = ancestor.base->FindMember(name, level);
                return found == nullptr;
            });
        }
        if (!found && !searchOutward) return nullptr;
    }
    if (!found) {
        const Probe probe(SymbolKind::Probe, name, -1);
        found = static_cast<GSSymbol*>(root_.Find(probe).Node());
    }
    if (found) Reference(found);
    return found;
}

GSClassSymbol* GSSymbolTable::LookupClass(const char* name) {
    GSSymbol* symbol = Lookup(name, nullptr, true, false);
    // A symbol of another kind found under the name gives null; the search does not go on for a
    // class behind it.
    return symbol && symbol->kind == SymbolKind::Class ? static_cast<GSClassSymbol*>(symbol) : nullptr;
}

GSDependentSymbol* GSSymbolTable::FindDependency(std::string_view name) {
    // The probe needs a NUL-terminated name, which a view does not promise.
    const std::string copy(name);
    const Probe probe(SymbolKind::Dependency, copy.c_str(), -1);
    auto* symbol = static_cast<GSSymbol*>(root_.Find(probe).Node());
    return symbol && symbol->kind == SymbolKind::Dependency ? static_cast<GSDependentSymbol*>(symbol) : nullptr;
}

// Classes and functions are counted separately from 0, in order of first reference, and a number
// once given stays until it is cleared. Using a function also marks its class. Other kinds are
// left alone.
void GSSymbolTable::Reference(GSSymbol* symbol) {
    if (symbol->kind == SymbolKind::Class) {
        if (symbol->referenceIndex < 0) symbol->referenceIndex = classReferences_++;
    } else if (symbol->kind == SymbolKind::Function) {
        if (symbol->referenceIndex < 0) symbol->referenceIndex = functionReferences_++;
        if (symbol->owner) Reference(symbol->owner);
    }
}

void GSSymbolTable::GiveReferences(GSClassSymbol* base) {
    // The base, then its ancestors depth first. A class numbered earlier
    // brought its ancestors along, so nothing below it needs a visit.
    std::vector<GSClassSymbol*> stack{base};
    while (!stack.empty()) {
        GSClassSymbol* cls = stack.back();
        stack.pop_back();
        // referenceIndex cannot serve as this mark: a plain lookup numbers a class without its
        // functions or ancestors.
        if (cls->referencesGiven_) continue;
        cls->referencesGiven_ = true;
        Reference(cls);
        for (GSSymbol* member : cls->Members()) {
            if (member->kind == SymbolKind::Function) Reference(member);
        }
        // Pushed in reverse so that the first base is popped first: for bases A and B, A and its
        // ancestors are numbered before B.
        for (auto it = cls->bases_.rbegin(); it != cls->bases_.rend(); ++it) stack.push_back(it->base);
    }
}

void GSSymbolTable::ClearReferences() {
    for (GSClassSymbol* cls : classes_) cls->Clear();
    classReferences_ = functionReferences_ = 0;
}

bool GSSymbolTable::PushScope() {
    // Level 0 is the outermost scope, so kScopeLevels allows one fewer nested scopes than its
    // value.
    if (scopeLevel_ >= kScopeLevels - 1) return false;
    scopes_[++scopeLevel_] = nullptr;
    return true;
}

// Level 0 stays until ResetSymbols. Each symbol leaves its table before it is freed, and its
// successor is read first because the record is gone afterwards.
void GSSymbolTable::PopScope() {
    if (scopeLevel_ == 0) return;
    for (GSSymbol* symbol = scopes_[scopeLevel_]; symbol;) {
        GSSymbol* next = symbol->nextInScope;
        if (symbol->owner) {
            if (symbol->flags & SymbolFlag::Local) {
                locals_.Remove(symbol);
            } else {
                symbol->owner->members_.erase(symbol->name);
            }
        } else {
            root_.Remove(symbol);
        }
        FreeSymbol(symbol);
        symbol = next;
    }
    scopes_[scopeLevel_--] = nullptr;
}

void GSSymbolTable::Dump(SourceUnit& unit) {
    unit.Print("Symbol Table");
    std::vector<GSSymbol*> symbols;
    for (auto it = root_.Begin(); !it.AtEnd(); root_.Next(it)) symbols.push_back(static_cast<GSSymbol*>(it.Node()));
    // Sorted by a fixed bucket count, so the listing does not depend on how root_ is laid out.
    // Class members follow through each class's own Dump.
    std::stable_sort(symbols.begin(), symbols.end(), [](const GSSymbol* a, const GSSymbol* b) {
        const std::uint32_t bucketA = a->HashValue() % kListedRootBuckets;
        const std::uint32_t bucketB = b->HashValue() % kListedRootBuckets;
        return bucketA != bucketB ? bucketA < bucketB : a->Compare(*b) < 0;
    });
    for (const GSSymbol* symbol : symbols) symbol->Dump(unit);
}

// Returns 0 with the slot set, or 1 with it untouched when the symbol has no slot in cls. A
// local's index is its slot. A member's index is shifted by the owner's inherited part and by the
// owner's place inside cls: if the owner sits at offset 3 and inherits nothing, its variable 1 is
// at 3 + 0 + 1 = 4. Functions follow the same sum with slot counts.
int SlotOf(const GSSymbol* symbol, const GSClassSymbol* cls, int32_t& slot) {
    if (!symbol) return 1;
    if (symbol->flags & SymbolFlag::Local) {
        slot = symbol->index;
        return 0;
    }
    const GSClassSymbol* owner = symbol->owner;
    if (!owner || !cls || (symbol->kind != SymbolKind::Variable && symbol->kind != SymbolKind::Function)) return 1;
    int32_t blockOffset = 0;
    int32_t slotBase = 0;
    if (owner != cls) {
        bool found = false;
        cls->ForEachAncestor([&](const GSAncestor& ancestor) {
            found = ancestor.base == owner;
            if (found) {
                blockOffset = ancestor.blockOffset;
                slotBase = ancestor.slotBase;
            }
            return !found;
        });
        if (!found) return 1;
    }
    if (symbol->kind == SymbolKind::Variable) {
        slot = blockOffset + owner->baseBlockSize + symbol->index;
    } else {
        slot = slotBase + owner->inheritedSlotCount + symbol->index;
    }
    return 0;
}

}  // namespace GSCompiler
