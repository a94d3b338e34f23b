/*
 * Turns a checked and generated unit into the bytes of its library file. Records name classes,
 * functions and texts by number, so all classes and functions are numbered first, then the
 * reference tables and class records go into a side stream, which fills the string pool as it
 * grows. The header, the dependencies and the finished pool are built last in a second stream that
 * precedes the side stream in the output. A failure sets a flag that is never cleared, and the
 * writer returns false before a byte reaches the output. The finished image is put on disk by a
 * separate function, which discards the file when a write falls short.
 */
#include "script/compiler/LibraryWriter.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ryn/File.h"
#include "script/compiler/CodeGen.h"
#include "script/compiler/CompileLog.h"
#include "script/compiler/CompilerContext.h"
#include "script/compiler/Symbols.h"
#include "script/utils/MemoryBudget.h"

namespace GSCompiler {

namespace {

// The records are masked with these two constants, so other flag bits of a class or function stay
// inside the compiler.
constexpr uint32_t kClassFlags = 0x14C;    // static, final, game, secured
constexpr uint32_t kFunctionFlags = 0x3B;  // public, native, final, thread, constructor
constexpr std::size_t kSideStep = 512;

using enum GSRuntime::LibraryTag;

// Zero bytes (or 0xFF after code) up to a multiple of four.
void Pad(GrowingStream& stream, std::size_t written, uint8_t fill) {
    static const uint8_t kZeros[3] = {0, 0, 0};
    static const uint8_t kOnes[3] = {0xFF, 0xFF, 0xFF};
    // The outer modulo turns a full four into none: 5 bytes need 3 more, 8 bytes need 0 and not 4.
    const std::size_t padding = (4 - written % 4) % 4;
    stream.Write(fill ? kOnes : kZeros, padding);
}

// The return type in a link name: the part before "@".
std::string_view ReturnPart(const char* linkName) {
    // A null name counts as empty. Without an "@" find gives npos, and substr then returns the
    // whole name. The view points into the link name and must not outlive it.
    const std::string_view name(linkName ? linkName : "");
    return name.substr(0, name.find('@'));
}

// Serves one Write call: the tables and the failure flag are never reset. Most methods keep
// writing after a failure, since Write throws the streams away once the flag is set.
class Writer {
public:
    Writer(GSCompilerContext& context, CompileLog* log) : context_(context), log_(log) {}
    ~Writer() { tableBytes_.GiveAll(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool Write(Utils::ByteStream& out, const char* sourceName);

private:
    // One entry of a virtual table: the function that runs, and how far the block it works on lies
    // from the start of the object. It is 0 for a function of the class itself.
    struct Slot {
        GSFunctionSymbol* function;
        int32_t blockOffset;
    };
    using Table = std::vector<Slot>;

    // Sections and records; each begins with its length word and tag.
    std::size_t Begin(GrowingStream& stream, int32_t tag);
    void End(GrowingStream& stream, std::size_t start);

    void ReferenceEverything();
    void ClassReferences(GrowingStream& side);
    void FunctionReferences(GrowingStream& side);
    void ClassRecord(GrowingStream& side, GSCClass& generated);
    void FunctionRecord(GrowingStream& side, const GSCFunction& function);
    void InitialiserRecord(GrowingStream& side, const GSCClass& generated);
    void Code(GrowingStream& side, const CodeEmitter& emitter);
    void Members(GrowingStream& side, GSClassSymbol& cls);
    void VirtualTable(GrowingStream& side, GSClassSymbol& cls);
    void Layout(GrowingStream& side, const GSCClass& generated);
    void StringPool(GrowingStream& image);
    std::size_t SideEstimate();

    // The virtual table of a class, its bases' tables first (no recursion:
    // inheritance chains of any length).
    const Table* TableOf(GSClassSymbol* cls);
    void Build(GSClassSymbol* cls);

    int32_t Text(const char* text);
    int32_t ClassIndex(const char* className);
    void Fail() { failed_ = true; }

    GSCompilerContext& context_;
    CompileLog* log_;
    // Holds each class's table once built. Later insertions do not move the elements of an
    // unordered_map, so the pointers that TableOf hands out stay valid for the writer's life.
    std::unordered_map<const GSClassSymbol*, Table> tables_;
    // Every class holds a table of all its slots, inherited ones too: many
    // classes of a wide base hold far more than the source's size.
    Utils::BudgetShare tableBytes_;
    bool failed_ = false;
};

// The caller keeps the returned start and passes it to End with the same stream, which is what
// lets sections nest.
std::size_t Writer::Begin(GrowingStream& stream, int32_t tag) {
    const std::size_t start = stream.Size();
    stream.WriteInt32(0);  // the length, once known
    stream.WriteInt32(tag);
    return start;
}

// The length counts its own word and the tag: a section begun at 100 with 12 bytes of content ends
// at 120 and gets the length 20.
void Writer::End(GrowingStream& stream, std::size_t start) {
    stream.PatchInt32(start, static_cast<int32_t>(stream.Size() - start));
}

// Null is entered as the empty text, so a negative index can only mean that memory ran out. Each
// call may add to the pool, so all of them must come before StringPool writes it.
int32_t Writer::Text(const char* text) {
    const int32_t index = context_.strings.Index(text ? text : "");
    if (index < 0) Fail();
    return index;
}

// A null name means no class and gives -1 without failing. A named class must already have its
// reference index, because the class reference table has been written by the time records ask for
// it.
int32_t Writer::ClassIndex(const char* className) {
    if (!className) return -1;
    const GSClassSymbol* cls = context_.LookupClass(className);
    if (!cls || cls->referenceIndex < 0) {
        Fail();
        return -1;
    }
    return cls->referenceIndex;
}

// Needs the tables of all direct bases to be in tables_ already; TableOf sees to that order.
void Writer::Build(GSClassSymbol* cls) {
    Table table;
    const std::size_t bytes = static_cast<std::size_t>(cls->SlotCount()) * sizeof(Slot);
    if (!tableBytes_.Take(bytes)) {
        Fail();
        // The empty entry marks the class as done. Without it TableOf would push this class again
        // for each class derived from it and never finish.
        tables_[cls];
        return;
    }
    table.reserve(static_cast<std::size_t>(cls->SlotCount()));
    cls->ForEachAncestor([&](const GSAncestor& ancestor) {
        // A direct base's table already includes what that base inherited, so taking indirect
        // ancestors as well would enter their slots twice.
        if (!ancestor.direct) return true;
        for (const Slot& slot : tables_[ancestor.base]) {
            // Offsets add up along the chain: a slot at offset 1 inside a base that lies at block
            // 3 of this class gets offset 4.
            table.push_back(Slot{slot.function, slot.blockOffset + ancestor.blockOffset});
        }
        return true;
    });
    // An own function with the name of an inherited one takes over its slots.
    std::unordered_map<std::string_view, std::vector<std::size_t>> inherited;
    // One name can sit in several slots, from several bases or from an earlier override, so all
    // positions are kept. The map is filled before own functions are added, which keeps those from
    // being taken for inherited ones.
    for (std::size_t i = 0; i < table.size(); ++i) inherited[table[i].function->name].push_back(i);
    // Library 0 is the main file. Only its classes have their return types checked here; a
    // mismatch in an included class passes without a message.
    const bool written = cls->library && cls->library->index == 0;
    for (GSFunctionSymbol* function : cls->Functions()) {
        const auto same = inherited.find(function->name);
        if (same != inherited.end()) {
            for (const std::size_t i : same->second) {
                if (written && ReturnPart(table[i].function->linkName) != ReturnPart(function->linkName)) {
                    if (log_) {
                        log_->Add("Wrong return type on function: ");
                        log_->Add(function->linkName);
                        log_->Add("\n");
                    }
                    // The loop goes on after a mismatch, so one compile reports every wrong return
                    // type in the class.
                    Fail();
                }
                table[i] = Slot{function, 0};
            }
        }
        // An overriding function gets a slot of its own too. The slot numbers in the records are
        // inheritedSlotCount plus the function's index, which holds only if all own functions
        // follow the inherited slots.
        table.push_back(Slot{function, 0});
    }
    // The budget and the slot numbers written elsewhere rest on the symbol's own slot count, so a
    // table of another size fails the library.
    if (table.size() != static_cast<std::size_t>(cls->SlotCount())) Fail();
    tables_[cls] = std::move(table);
}

// Depth first with an explicit stack: a class stays on it until its direct bases have tables. For
// C derived from B derived from A the stack grows to C, B, A, and the tables are built as A, B, C.
// A base pushed twice is simply popped the second time. Inheritance must be free of cycles.
const Writer::Table* Writer::TableOf(GSClassSymbol* cls) {
    std::vector<GSClassSymbol*> stack{cls};
    while (!stack.empty()) {
        GSClassSymbol* top = stack.back();
        if (tables_.count(top)) {
            stack.pop_back();
            continue;
        }
        bool ready = true;
        top->ForEachAncestor([&](const GSAncestor& ancestor) {
            if (ancestor.direct && !tables_.count(ancestor.base)) {
                stack.push_back(ancestor.base);
                ready = false;
            }
            return true;
        });
        if (!ready) continue;
        Build(top);
        stack.pop_back();
    }
    return &tables_[cls];
}

// The reference tables are written before the class records: everything a
// record names gets its reference index now.
void Writer::ReferenceEverything() {
    for (auto* node = context_.classList.Begin(); node != context_.classList.End(); node = node->Next()) {
        auto& generated = static_cast<GSCClass&>(*node);
        GSClassSymbol* cls = generated.symbol;
        context_.Reference(cls);
        cls->ForEachAncestor([&](const GSAncestor& ancestor) {
            context_.Reference(ancestor.base);
            return true;
        });
        // This is where the tables are first built, so budget and return type failures show up
        // before any record is written.
        for (const Slot& slot : *TableOf(cls)) context_.Reference(slot.function);
        for (auto* f = generated.functions.Begin(); f != generated.functions.End(); f = f->Next()) {
            const GSFunctionSymbol* function = static_cast<GSCFunction*>(f)->symbol;
            // The result is dropped on purpose: ClassIndex looks the same name up later and fails
            // unless the class has a reference index by then.
            if (function->returnClassName) context_.LookupClass(function->returnClassName);
        }
        for (const GSSymbol* member : cls->Members()) {
            if (member->kind != SymbolKind::Variable) continue;
            const char* typeClass = static_cast<const GSVariableSymbol*>(member)->typeClassName;
            if (typeClass) context_.LookupClass(typeClass);
        }
    }
}

void Writer::ClassReferences(GrowingStream& side) {
    const int32_t count = context_.ClassReferenceCount();
    // Inverts the numbering, since a class's position in the written table is the index the
    // records use. A number that no class claims leaves a null, which fails below.
    std::vector<const GSClassSymbol*> byIndex(static_cast<std::size_t>(count), nullptr);
    for (const GSClassSymbol* cls : context_.Classes()) {
        if (cls->referenceIndex >= 0 && cls->referenceIndex < count) byIndex[cls->referenceIndex] = cls;
    }
    const std::size_t start = Begin(side, kClassReferences);
    side.WriteInt32(count);
    for (const GSClassSymbol* cls : byIndex) {
        if (!cls || !cls->library) {
            Fail();
            // Leaves the section without its final length, which does no harm because Write
            // discards the stream after a failure.
            return;
        }
        side.WriteInt32(cls->library->index);
        side.WriteInt32(Text(cls->name));
    }
    End(side, start);
}

void Writer::FunctionReferences(GrowingStream& side) {
    const int32_t count = context_.FunctionReferenceCount();
    std::vector<const GSFunctionSymbol*> byIndex(static_cast<std::size_t>(count), nullptr);
    for (const GSClassSymbol* cls : context_.Classes()) {
        for (const GSFunctionSymbol* function : cls->Functions()) {
            if (function->referenceIndex >= 0 && function->referenceIndex < count)
                byIndex[function->referenceIndex] = function;
        }
    }
    const std::size_t start = Begin(side, kFunctionReferences);
    side.WriteInt32(count);
    for (const GSFunctionSymbol* function : byIndex) {
        if (!function) {
            Fail();
            return;
        }
        const GSClassSymbol* owner = function->owner;
        side.WriteInt32(owner ? owner->referenceIndex : -1);
        side.WriteInt32(Text(function->linkName));
        // Matches the order in which Build fills a table: with 5 inherited slots, the function of
        // index 2 has slot 7.
        side.WriteInt32(owner ? owner->inheritedSlotCount + function->index : -1);
    }
    End(side, start);
}

void Writer::Code(GrowingStream& side, const CodeEmitter& emitter) {
    const std::size_t length = emitter.code.Size();
    // The length is the unpadded one: 6 bytes of code are announced as 6 but take up 8.
    side.WriteInt32(static_cast<int32_t>(length));
    side.Write(emitter.code.Data(), length);
    Pad(side, length, 0xFF);
    // The stack must be back where the code started, and the code whole.
    if (emitter.depth != 0 || emitter.faulty || emitter.code.Failed()) Fail();
}

// The frame words all derive from four sizes. With 3 argument words, 2 locals, 1 temporary and a
// depth of 4, p is 2 and the seven words from l + t + 4 on are 7, -2, 4, 11, 3, 2, 1.
void Writer::FunctionRecord(GrowingStream& side, const GSCFunction& function) {
    const GSFunctionSymbol& symbol = *function.symbol;
    const int32_t p = symbol.argumentWords - 1;
    const int32_t l = symbol.locals;
    const int32_t t = function.temporaries;
    const int32_t d = function.emitter.maxDepth;
    const GSClassSymbol* owner = symbol.owner;

    const std::size_t start = Begin(side, kFunctionRecord);
    side.WriteInt32(Text(symbol.linkName));
    side.WriteInt32(symbol.typeCode);
    side.WriteInt32(ClassIndex(symbol.returnClassName));
    side.WriteInt32(static_cast<int32_t>(symbol.flags & kFunctionFlags));
    // The slot is kept as a signed 16-bit value (generation refuses wider ones).
    side.WriteInt32(owner ? static_cast<int16_t>(owner->inheritedSlotCount + symbol.index) : -1);
    side.WriteInt32(l + t + 4);
    side.WriteInt32(-p);
    side.WriteInt32(l + t + 1);
    side.WriteInt32(d + l + t + 4);
    side.WriteInt32(p + 1);
    side.WriteInt32(l);
    side.WriteInt32(t);
    side.WriteInt32(function.ReferenceSlotCount());
    side.Write(function.ReferenceSlots().Data(), function.ReferenceSlots().Size());
    Code(side, function.emitter);
    side.WriteInt32(kLineTableMarker);
    side.WriteInt32(static_cast<int32_t>(function.lines.Count()));
    for (std::size_t i = 0; i < function.lines.Count(); ++i) {
        side.WriteInt32(function.lines[i].offset);
        side.WriteInt32(function.lines[i].line);
    }
    if (function.ReferenceSlots().Failed()) Fail();
    End(side, start);
}

void Writer::InitialiserRecord(GrowingStream& side, const GSCClass& generated) {
    // A class Foo gives "::Foo()", with no return part. The pool stores its own copy, so the local
    // string may go.
    const std::string name = std::string("::") + generated.symbol->name + "()";
    const int32_t t = generated.initialiserTemporaries;
    const int32_t d = generated.initialiser.maxDepth;
    const std::size_t start = Begin(side, kFunctionRecord);
    side.WriteInt32(Text(name.c_str()));
    // The same word order as in FunctionRecord, with p and l zero, no return class, no slot and no
    // reference slots. For t = 2 and d = 3 the frame words are 6, 0, 3, 9, 1, 0, 2. Unlike there,
    // no line table follows the code.
    for (const int32_t word : {0, -1, 0x20, -1, t + 4, 0, t + 1, d + t + 4, 1, 0, t, 0}) side.WriteInt32(word);
    Code(side, generated.initialiser);
    End(side, start);
}

void Writer::Members(GrowingStream& side, GSClassSymbol& cls) {
    // Gathered before anything is written because the count comes first, and locals and defines
    // must not be part of it.
    std::vector<const GSVariableSymbol*> members;
    for (const GSSymbol* symbol : cls.Members()) {
        if (symbol->kind != SymbolKind::Variable || (symbol->flags & SymbolFlag::Local)) continue;
        const auto* variable = static_cast<const GSVariableSymbol*>(symbol);
        if (!variable->IsDefine()) members.push_back(variable);
    }
    const std::size_t start = Begin(side, kMembers);
    side.WriteInt32(static_cast<int32_t>(members.size()));
    for (const GSVariableSymbol* member : members) {
        side.WriteInt32(Text(member->name));
        side.WriteInt32(member->typeCode);
        side.WriteInt32(ClassIndex(member->typeClassName));
        side.WriteInt32((member->flags & NodeFlag::Public) ? 1 : 0);
        // Own members come after everything inherited: a baseBlockSize of 6 and an index of 2 give
        // 8.
        side.WriteInt32(cls.baseBlockSize + member->index);
    }
    End(side, start);
}

void Writer::VirtualTable(GrowingStream& side, GSClassSymbol& cls) {
    const Table& table = *TableOf(&cls);
    const std::size_t start = Begin(side, kVirtualTable);
    side.WriteInt32(static_cast<int32_t>(table.size()));
    for (const Slot& slot : table) {
        // ReferenceEverything has numbered the functions of all these tables, so a negative index
        // means the tables and the references no longer agree.
        if (slot.function->referenceIndex < 0) Fail();
        side.WriteInt32(slot.function->referenceIndex);
        side.WriteInt32(slot.blockOffset);
    }
    End(side, start);
}

void Writer::Layout(GrowingStream& side, const GSCClass& generated) {
    const GSClassSymbol& cls = *generated.symbol;
    const std::vector<GSAncestor> ancestors = cls.Ancestors();
    const std::size_t start = Begin(side, kLayout);
    side.WriteInt32(cls.InstanceSize() + 3);
    // Counts the triples that follow: two for each ancestor and one for the class itself, so two
    // ancestors give 5 triples or 15 words. An ancestor at block 4 whose slots begin at 10 yields
    // (0, 4, -4) and (1, 5, 10).
    side.WriteInt32(static_cast<int32_t>(2 * ancestors.size() + 1));
    for (const GSAncestor& ancestor : ancestors) {
        // Each base block knows its distance to the first and where its
        // slots begin in the virtual table.
        for (const int32_t word : {0, ancestor.blockOffset, -ancestor.blockOffset}) side.WriteInt32(word);
        for (const int32_t word : {1, ancestor.blockOffset + 1, ancestor.slotBase}) side.WriteInt32(word);
    }
    // The class's own triple has the form of an ancestor's second one, with block offset 0 and
    // slot base 0.
    for (const int32_t word : {1, 1, 0}) side.WriteInt32(word);
    side.WriteInt32(generated.ReferenceMemberCount());
    side.Write(generated.ReferenceMembers().Data(), generated.ReferenceMembers().Size());
    if (generated.ReferenceMembers().Failed()) Fail();
    End(side, start);
}

void Writer::ClassRecord(GrowingStream& side, GSCClass& generated) {
    GSClassSymbol& cls = *generated.symbol;
    const std::size_t start = Begin(side, kClassRecord);
    side.WriteInt32(Text(cls.name));
    side.WriteInt32(static_cast<int32_t>(cls.flags & kClassFlags));
    // Indirect ancestors are listed as well; the last word of each entry tells them from direct
    // ones.
    const std::vector<GSAncestor> ancestors = cls.Ancestors();
    side.WriteInt32(static_cast<int32_t>(ancestors.size()));
    for (const GSAncestor& ancestor : ancestors) {
        side.WriteInt32(ancestor.base->referenceIndex);
        side.WriteInt32(ancestor.blockOffset);
        side.WriteInt32(ancestor.direct ? 1 : 0);
    }

    const std::size_t functions = Begin(side, kFunctions);
    // The extra one is the initialiser, which is written after the declared functions and must be
    // counted even if the class has none.
    side.WriteInt32(static_cast<int32_t>(generated.functions.Count() + 1));
    for (auto* node = generated.functions.Begin(); node != generated.functions.End(); node = node->Next())
        FunctionRecord(side, static_cast<const GSCFunction&>(*node));
    InitialiserRecord(side, generated);
    End(side, functions);

    Members(side, cls);
    VirtualTable(side, cls);
    Layout(side, generated);
    End(side, start);
}

// Offsets are listed by text number, the texts themselves in file order. If "ab" is 0, "c" is 1
// and the file order is 1, 0, the offsets are 2 and 0, the texts take 5 bytes and 3 bytes of
// padding follow.
void Writer::StringPool(GrowingStream& image) {
    const GSStringPool& pool = context_.strings;
    const std::vector<int32_t> order = pool.FileOrder();
    std::vector<int32_t> offsets(order.size());
    std::size_t position = 0;
    for (const int32_t index : order) {
        offsets[static_cast<std::size_t>(index)] = static_cast<int32_t>(position);
        position += std::strlen(pool.Text(index)) + 1;
    }
    const std::size_t start = Begin(image, kStrings);
    image.WriteInt32(pool.Count());
    for (const int32_t offset : offsets) image.WriteInt32(offset);
    for (const int32_t index : order) image.Write(pool.Text(index), std::strlen(pool.Text(index)) + 1);
    Pad(image, position, 0);
    End(image, start);
}

bool Writer::Write(Utils::ByteStream& out, const char* sourceName) {
    const auto& dependencies = context_.Dependencies();
    // The header takes its ids from the first dependency, the main file, so nothing can be written
    // without one.
    if (dependencies.empty()) return false;

    // The reference tables and the class records ask for texts, so they are
    // written aside first and the complete pool goes before them.
    ReferenceEverything();
    GrowingStream side(SideEstimate());
    ClassReferences(side);
    FunctionReferences(side);
    const std::size_t classes = Begin(side, kClasses);
    side.WriteInt32(static_cast<int32_t>(context_.classList.Count()));
    for (auto* node = context_.classList.Begin(); node != context_.classList.End() && !failed_; node = node->Next())
        ClassRecord(side, static_cast<GSCClass&>(*node));
    End(side, classes);
    if (failed_ || side.Failed()) return false;

    // The header, the dependencies and the pool; the side sections follow
    // them straight into the output.
    GrowingStream image(kLibraryImageStep);
    const std::string name(sourceName ? sourceName : "");
    uint32_t version;
    // Copies the four bytes of the version as they are, without a numeric conversion.
    std::memcpy(&version, &kLibraryVersion, sizeof version);
    image.WriteInt32(0);  // the total length, once known
    image.WriteInt32(static_cast<int32_t>(kLibraryMagic));
    image.WriteInt32(static_cast<int32_t>(version));
    image.WriteInt32(static_cast<int32_t>(dependencies[0]->ids.id1));
    image.WriteInt32(static_cast<int32_t>(dependencies[0]->ids.id2));
    // The length includes the NUL, and the name is not padded, so the sections after it need not
    // start at a multiple of four.
    image.WriteInt32(static_cast<int32_t>(name.size() + 1));
    image.Write(name.c_str(), name.size() + 1);

    const std::size_t start = Begin(image, kDependencies);
    image.WriteInt32(static_cast<int32_t>(dependencies.size()));
    for (const GSDependentSymbol* dependency : dependencies) {
        image.WriteInt32(static_cast<int32_t>(dependency->ids.id1));
        image.WriteInt32(static_cast<int32_t>(dependency->ids.id2));
    }
    End(image, start);
    StringPool(image);
    // The total covers both streams and the length word itself, so it can be set only after the
    // pool, the last part of the image.
    image.PatchInt32(0, static_cast<int32_t>(image.Size() + side.Size()));
    if (failed_ || image.Failed()) return false;
    // If the second write fails the output already holds the first part, so the caller has to go
    // by the result.
    return out.Write(image.Data(), image.Size()) && out.Write(side.Data(), side.Size()) && out.Errors() == 0;
}

std::size_t Writer::SideEstimate() {
    // Room for the records so that the side stream seldom has to grow and
    // copy itself: code, line tables and slot lists, and a little per record.
    constexpr std::size_t kPerRecord = 128;
    // Twelve bytes are the three words of a function reference; a class reference needs only two.
    // The counts are final only after ReferenceEverything has run.
    std::size_t bytes = kSideStep + 12 * static_cast<std::size_t>(context_.ClassReferenceCount() +
                                                                   context_.FunctionReferenceCount());
    for (auto* node = context_.classList.Begin(); node != context_.classList.End(); node = node->Next()) {
        auto& generated = static_cast<GSCClass&>(*node);
        bytes += kPerRecord + generated.initialiser.code.Size() + generated.ReferenceMembers().Size();
        for (auto* f = generated.functions.Begin(); f != generated.functions.End(); f = f->Next()) {
            const auto& function = static_cast<const GSCFunction&>(*f);
            bytes += kPerRecord + function.emitter.code.Size() + function.ReferenceSlots().Size() +
                     sizeof(LineEntry) * function.lines.Count();
        }
    }
    return bytes;
}

}  // namespace

// Also changes the context, which gains reference indices and pool texts even when the result is
// false.
bool WriteLibrary(Utils::ByteStream& out, GSCompilerContext& context, CompileLog* log, const char* sourceName) {
    Writer writer(context, log);
    return writer.Write(out, sourceName);
}

bool WriteLibraryFile(const uint8_t* data, std::size_t size, const std::string& path) {
    Ryn::File file;
    bool written = file.Open(path.c_str(), Ryn::File::kWrite | Ryn::File::kCreate | Ryn::File::kReplace) == 0;
    for (std::size_t done = 0; written && done < size;) {
        // The length passed to a write is 32 bits wide, so larger images go out in pieces of at
        // most 1 GiB: 2.5 GiB takes three writes.
        const auto chunk = static_cast<uint32_t>(std::min<std::size_t>(size - done, 1u << 30));
        written = file.Write(data + done, chunk) == chunk;
        done += chunk;
    }
    // Reached by a failed open as well as by a short write; an image of size 0 skips the loop and
    // still counts as written.
    if (!written) {
        file.Discard();
        return false;
    }
    // The result of closing decides too, so a file counts as written only once it has closed
    // without an error.
    return file.Close() == 0;
}

}  // namespace GSCompiler
