#include "script/runtime/GSLibrary.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "os/Assert.h"
#include "ryn/PString.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNative.h"
#include "script/runtime/Instructions.h"
#include "script/runtime/Sequences.h"

namespace GSRuntime {
namespace {

// Section and record heads: {length, tag}; sections add a count.
constexpr std::size_t kRecordHead = 8;
constexpr std::size_t kSectionHead = 12;
// The smallest function record: words 0 to 14 (no reference slots) and the
// code length.
constexpr std::size_t kMinFunctionRecord = 16 * 4;
// The smallest class record: its head, name, flags, base count and the four
// empty sub-sections (the layout's has four words).
constexpr std::size_t kMinClassRecord = 5 * 4 + 3 * kSectionHead + 16;

// Opens the record or section at the cursor: its length is at least the head
// and stays inside the cursor, its tag is the wanted one. body covers what
// follows the head; the cursor moves past the whole record.
bool OpenRecord(ImageCursor& outer, int32_t tag, std::size_t head, ImageCursor& body) {
    const uint8_t* start = outer.at;
    int32_t length = 0;
    int32_t found = 0;
    if (!outer.Word(length) || !outer.Word(found)) return false;
    if (found != tag || length < int32_t(head) || std::size_t(length) > std::size_t(outer.end - start)) return false;
    body.at = start + kRecordHead;
    body.end = start + length;
    outer.at = body.end;
    return true;
}

// A section whose count of entries of entryBytes each fits inside it.
bool OpenSection(ImageCursor& outer, int32_t tag, std::size_t entryBytes, ImageCursor& body, int32_t& count) {
    if (!OpenRecord(outer, tag, kSectionHead, body) || !body.Word(count)) return false;
    return count >= 0 && std::size_t(count) <= body.Left() / entryBytes;
}

bool InRange(int32_t index, std::size_t count) { return index >= 0 && std::size_t(index) < count; }

// Whether the run never goes on to the byte after this instruction: the
// interpreter does not compare its position with the code's end, so the last
// instruction of a function must be one of these.
bool NeverFallsThrough(uint8_t opcode) {
    switch (opcode) {
    case OP_Return:
    case OP_ReturnValue:
    case OP_ReturnRef:
    case OP_Jump:
    case OP_Switch: return true;
    default: return false;
    }
}

// The whole code of a function: every instruction complete, every operand
// that names a table entry or a frame slot inside it, every jump on the
// start of an instruction, and no way to run off its end into the bytes
// after it. What depends on the objects met at run time (members, virtual
// slots, receiver positions) the run checks.
bool CheckCode(const GSFunctionRecord& f, int32_t frameSlots, std::size_t strings, std::size_t classReferences) {
    const std::size_t length = std::size_t(f.codeLength);
    // No code: a call raises an illegal instruction (an empty initialiser is
    // not called at all).
    if (length == 0) return true;
    std::vector<bool> starts(length, false);
    std::vector<int32_t> targets;
    uint8_t last = 0;
    for (std::size_t at = 0; at < length;) {
        const uint8_t* op = f.code + at;
        const std::size_t size = InstructionLength(op, length - at);
        if (size == 0) return false;
        starts[at] = true;
        last = op[0];
        const InstructionInfo* info = GetInstructionInfo(op[0]);
        KORVEX_ASSERT(info != nullptr);
        const uint8_t* operand = op + 1;
        for (int i = 0; i < info->operandCount; ++i) {
            const OperandForm form = info->operands[i];
            switch (form) {
            case OperandForm::Local:
                if (ReadOperandU16(operand) >= frameSlots) return false;
                break;
            case OperandForm::Class:
                if (ReadOperandU16(operand) >= classReferences) return false;
                break;
            case OperandForm::String:
                if (ReadOperandU16(operand) >= strings) return false;
                break;
            case OperandForm::Target: targets.push_back(ReadOperandInt32(operand)); break;
            case OperandForm::SwitchTable: {
                const std::size_t cases = ReadOperandU16(operand);
                const uint8_t* target = operand + 2 + 4 * cases;
                for (std::size_t c = 0; c <= cases; ++c) targets.push_back(ReadOperandInt32(target + 4 * c));
                break;
            }
            case OperandForm::WaitTable: {
                const std::size_t clauses = std::size_t(ReadOperandS16(operand));
                for (std::size_t c = 0; c < 2 * clauses; ++c) {
                    if (ReadOperandU16(operand + 2 + 2 * c) >= strings) return false;
                }
                const uint8_t* target = operand + 2 + 4 * clauses;
                for (std::size_t c = 0; c < clauses; ++c) targets.push_back(ReadOperandInt32(target + 4 * c));
                break;
            }
            case OperandForm::Imm32:
            case OperandForm::Member:
            case OperandForm::At:
            case OperandForm::Slot: break;
            }
            operand += OperandWidth(form);
        }
        at += size;
    }
    for (int32_t target : targets) {
        if (!InRange(target, length) || !starts[std::size_t(target)]) return false;
    }
    return NeverFallsThrough(last);
}

// One function record (tag 9); the cursor moves past it.
bool LoadFunction(ImageCursor& section, GSFunctionRecord& f, GSLibrary* library) {
    ImageCursor r;
    if (!OpenRecord(section, kFunctionRecord, kRecordHead, r)) return false;
    int32_t name = 0, flags = 0, locals = 0, temporaries = 0, referenceSlots = 0, codeLength = 0;
    if (!r.Word(name) || !r.Word(f.resultType) || !r.Word(f.resultClass) || !r.Word(flags) || !r.Word(f.slot) ||
        !r.Word(f.frameAdvance) || !r.Word(f.baseOffset) || !r.Word(f.recordOffset) || !r.Word(f.stackNeed) ||
        !r.Word(f.argumentWords) || !r.Word(locals) || !r.Word(temporaries) || !r.Word(referenceSlots)) {
        return false;
    }
    if (!InRange(name, library->StringCount()) || f.resultType < 0 || f.resultType > kLastTypeCode) return false;
    if (f.resultClass != -1 && !InRange(f.resultClass, library->ClassReferenceCount())) return false;
    f.name = library->Text(std::size_t(name));
    f.flags = uint32_t(flags);

    // The frame: me and the arguments, locals and temporaries, the four-word
    // record; the numbers must agree and the whole call fit the stack.
    if (f.argumentWords < 1 || f.argumentWords > kStackWords || locals < 0 || temporaries < 0 ||
        locals > kStackWords || temporaries > kStackWords) {
        return false;
    }
    if (f.baseOffset != 1 - f.argumentWords || f.frameAdvance != locals + temporaries + 4 ||
        f.recordOffset != locals + temporaries + 1 || f.stackNeed < f.frameAdvance ||
        f.stackNeed > kStackWords - f.argumentWords) {
        return false;
    }
    const int32_t frameSlots = f.argumentWords + locals + temporaries;

    if (referenceSlots < 0 || std::size_t(referenceSlots) > r.Left() / 4) return false;
    f.objectSlotCount = referenceSlots;
    f.objectSlots = r.at;
    for (int32_t i = 0; i < referenceSlots; ++i) {
        if (!InRange(f.ObjectSlot(i), std::size_t(frameSlots))) return false;
    }
    r.at += 4 * std::size_t(referenceSlots);

    if (!r.Word(codeLength) || codeLength < 0 || std::size_t(codeLength) > r.Left()) return false;
    if ((f.flags & kFunctionNative) && codeLength != 0) return false;
    f.codeLength = codeLength;
    f.code = r.at;
    if (!r.Skip((std::size_t(codeLength) + 3) & ~std::size_t(3))) return false;

    int32_t marker = 0;
    ImageCursor peek = r;
    if (peek.Word(marker) && marker == kLineTableMarker) {
        int32_t lines = 0;
        if (!peek.Word(lines) || lines < 0 || std::size_t(lines) > peek.Left() / 8) return false;
        f.lineCount = lines;
        f.lines = peek.at;
        for (int32_t i = 0; i < lines; ++i) {
            if (f.LineOffset(i) < 0 || f.LineOffset(i) > codeLength) return false;
        }
    }
    return CheckCode(f, frameSlots, library->StringCount(), library->ClassReferenceCount());
}

uint64_t g_loadedCodeChanges = 0;

}  // namespace

uint64_t LoadedCodeChanges() { return g_loadedCodeChanges; }
void NoteLoadedCodeChange() { ++g_loadedCodeChanges; }

int GSClass::Load(GSMachine* machine, int index, ImageCursor& image, GSClass* record, GSLibrary* library) {
    record->machine = machine;
    record->library = library;
    record->index = index;

    ImageCursor c;
    int32_t name = 0, flags = 0, bases = 0;
    if (!OpenRecord(image, kClassRecord, kRecordHead, c) || !c.Word(name) || !c.Word(flags) || !c.Word(bases)) {
        return kLoadMalformed;
    }
    if (!InRange(name, library->StringCount())) return kLoadMalformed;
    record->name = library->Text(std::size_t(name));
    record->flags = uint32_t(flags);
    if (bases < 0 || std::size_t(bases) > c.Left() / 12) return kLoadMalformed;
    record->baseCount = bases;
    record->bases = c.at;
    c.at += 12 * std::size_t(bases);
    for (int32_t i = 0; i < bases; ++i) {
        if (!InRange(record->BaseReference(i), library->ClassReferenceCount())) return kLoadMalformed;
    }

    ImageCursor s;
    int32_t count = 0;
    // Every class has its initialiser, the last function.
    if (!OpenSection(c, kFunctions, kMinFunctionRecord, s, count) || count < 1) return kLoadMalformed;
    if (!record->functions.Allocate(std::size_t(count))) return kLoadMalformed;
    for (int32_t i = 0; i < count; ++i) {
        GSFunctionRecord& f = record->functions[std::size_t(i)];
        f.cls = record;
        f.library = library;
        if (!LoadFunction(s, f, library)) return kLoadMalformed;
    }
    if (!(record->functions[std::size_t(count) - 1].flags & kFunctionInitialiser)) return kLoadMalformed;
    std::size_t codeBytes = 0;
    for (int32_t i = 0; i < count; ++i) codeBytes += std::size_t(record->functions[std::size_t(i)].codeLength);
    if (!record->sequences.Allocate(codeBytes)) return kLoadMalformed;
    codeBytes = 0;
    for (int32_t i = 0; i < count; ++i) {
        GSFunctionRecord& f = record->functions[std::size_t(i)];
        if (f.codeLength == 0) continue;
        f.sequences = &record->sequences[codeBytes];
        codeBytes += std::size_t(f.codeLength);
        RecognizeSequencesAgain(f);
    }

    if (!OpenSection(c, kMembers, 20, s, count)) return kLoadMalformed;
    record->memberCount = count;
    record->members = s.at;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t typeClass = ImageWord(s.at, 5 * std::size_t(i) + 2);
        if (!InRange(ImageWord(s.at, 5 * std::size_t(i)), library->StringCount())) return kLoadMalformed;
        if (typeClass != -1 && !InRange(typeClass, library->ClassReferenceCount())) return kLoadMalformed;
    }

    if (!OpenSection(c, kVirtualTable, 8, s, count)) return kLoadMalformed;
    if (!record->virtualTable.Allocate(std::size_t(count))) return kLoadMalformed;
    for (int32_t i = 0; i < count; ++i) {
        GSVirtualEntry& e = record->virtualTable[std::size_t(i)];
        e.functionReference = ImageWord(s.at, 2 * std::size_t(i));
        e.blockOffset = ImageWord(s.at, 2 * std::size_t(i) + 1);
        if (!InRange(e.functionReference, library->FunctionReferenceCount())) return kLoadMalformed;
    }

    // Layout: {length, 12, instance words + 3, K, K triples, M, M words}.
    int32_t size = 0, triples = 0, objectMembers = 0;
    if (!OpenRecord(c, kLayout, kRecordHead, s) || !s.Word(size) || !s.Word(triples)) return kLoadMalformed;
    // Word 1 of the own block always points at the virtual table.
    if (size < 5 || size - 3 > kMaxInstanceWords) return kLoadMalformed;
    record->instanceSizeWord = size;
    const int32_t words = record->InstanceWords();
    if (triples < 0 || std::size_t(triples) > s.Left() / 12) return kLoadMalformed;
    record->layoutCount = triples;
    record->layout = s.at;
    for (int32_t i = 0; i < triples; ++i) {
        const int32_t kind = ImageWord(s.at, 3 * std::size_t(i));
        const int32_t word = ImageWord(s.at, 3 * std::size_t(i) + 1);
        const int32_t value = ImageWord(s.at, 3 * std::size_t(i) + 2);
        if (!InRange(word, std::size_t(words))) return kLoadMalformed;
        // A pointer into the virtual table; the end of an empty one included.
        if (kind != 0 && (value < 0 || std::size_t(value) > record->virtualTable.Count())) return kLoadMalformed;
    }
    s.at += 12 * std::size_t(triples);
    if (!s.Word(objectMembers) || objectMembers < 0 || std::size_t(objectMembers) > s.Left() / 4) {
        return kLoadMalformed;
    }
    record->objectMemberCount = objectMembers;
    record->objectMembers = s.at;
    for (int32_t i = 0; i < objectMembers; ++i) {
        if (!InRange(ImageWord(s.at, std::size_t(i)), std::size_t(words))) return kLoadMalformed;
    }

    // Offsets into the instance, now that its size is known: an ancestor's
    // block has its two head words inside it.
    for (int32_t i = 0; i < bases; ++i) {
        if (!InRange(record->BaseOffset(i), std::size_t(words) - 1)) return kLoadMalformed;
    }
    for (int32_t i = 0; i < record->memberCount; ++i) {
        if (!InRange(ImageWord(record->members, 5 * std::size_t(i) + 4), std::size_t(words))) return kLoadMalformed;
    }
    for (std::size_t i = 0; i < record->virtualTable.Count(); ++i) {
        if (!InRange(record->virtualTable[i].blockOffset, std::size_t(words))) return kLoadMalformed;
    }
    record->loaded_ = true;
    return kLoadOk;
}

namespace {

// The method name and argument list of a signature ("::Sleep(float)"), or
// null for a name that has none.
const char* MethodPart(const char* signature) { return signature ? std::strstr(signature, "::") : nullptr; }

// A table from text to the first index giving it (or, walked backwards, the
// last); texts are not copied. Null when there is no memory for it.
template <class TextOf>
Utils::HashTable<int32_t>* IndexTexts(std::size_t count, bool lastWins, TextOf textOf) {
    auto* table = new (std::nothrow) Utils::HashTable<int32_t>(uint32_t(std::max<std::size_t>(count, 1)));
    for (std::size_t k = 0; table && k < count; ++k) {
        const std::size_t i = lastWins ? count - 1 - k : k;
        if (const char* text = textOf(i)) table->InsertString(text, int32_t(i));
    }
    return table;
}

}  // namespace

GSClass::~GSClass() {
    delete byName_;
    delete byMethod_;
}

int32_t GSClass::FindByMethod(const char* method) const {
    if (!byMethod_) {
        byMethod_ = IndexTexts(functions.Count(), false, [this](std::size_t i) { return MethodPart(functions[i].name); });
    }
    if (byMethod_) {
        const int32_t* found = byMethod_->FindString(method);
        return found ? *found : -1;
    }
    for (std::size_t i = 0; i < functions.Count(); ++i) {
        const char* other = MethodPart(functions[i].name);
        if (other && std::strcmp(other, method) == 0) return int32_t(i);
    }
    return -1;
}

// Each function overrides the first function with its method part (name and
// arguments) among the bases, nearest base first and each base's functions
// in order. A base is asked once, from whichever side has fewer functions,
// so linking stays near linear however many bases and functions a class has.
void GSClass::LinkOverrides() {
    std::unordered_set<const GSClass*> asked;
    std::size_t open = 0;
    for (std::size_t i = 0; i < functions.Count(); ++i) {
        if (!(functions[i].flags & kFunctionNative) && MethodPart(functions[i].name)) ++open;
    }
    // The next own function with the same method part, or -1 (only a
    // damaged file has two).
    std::vector<int32_t> sameMethod(functions.Count(), -1);
    {
        Utils::HashTable<int32_t> last(uint32_t(std::max<std::size_t>(functions.Count(), 1)));
        for (std::size_t i = functions.Count(); i-- > 0;) {
            const char* method = MethodPart(functions[i].name);
            if (!method) continue;
            if (int32_t* next = last.FindString(method)) {
                sameMethod[i] = *next;
                *next = int32_t(i);
            } else {
                last.InsertString(method, int32_t(i));
            }
        }
    }
    for (int32_t b = 0; b < baseCount && open > 0; ++b) {
        const GSClass* base = library->ClassReference(std::size_t(BaseReference(b))).cls;
        if (!base || !asked.insert(base).second) continue;
        const auto bind = [&](GSFunctionRecord& f, int32_t k) {
            if (k < 0 || f.overridden || (f.flags & kFunctionNative) || !MethodPart(f.name)) return;
            f.overridden = const_cast<GSFunctionRecord*>(&base->functions[std::size_t(k)]);
            f.overriddenOffset = BaseOffset(b);
            --open;
        };
        if (functions.Count() <= base->functions.Count()) {
            for (std::size_t i = 0; i < functions.Count(); ++i) {
                const char* method = MethodPart(functions[i].name);
                if (method && !functions[i].overridden) bind(functions[i], base->FindByMethod(method));
            }
        } else {
            for (std::size_t k = 0; k < base->functions.Count(); ++k) {
                const char* method = MethodPart(base->functions[k].name);
                // Only the first of the base's functions with this method part counts.
                if (!method || base->FindByMethod(method) != int32_t(k)) continue;
                for (int32_t i = FindByMethod(method); i >= 0; i = sameMethod[std::size_t(i)]) {
                    bind(functions[std::size_t(i)], int32_t(k));
                }
            }
        }
    }
}

bool GSClass::Link() {
    if (!loaded_) return false;
    for (std::size_t i = 0; i < functions.Count(); ++i) {
        GSFunctionRecord& f = functions[i];
        if (!(f.flags & kFunctionNative)) continue;
        const Ryn::PString className(name);
        const Ryn::PString signature(f.name);
        f.native = machine->FindNative(className, signature);
        if (!f.native) LogLine("Could not resolve native link %s", f.name);
    }
    LinkOverrides();
    for (std::size_t i = 0; i < virtualTable.Count(); ++i) {
        GSVirtualEntry& e = virtualTable[i];
        e.function = &library->FunctionReference(std::size_t(e.functionReference));
    }
    return true;
}

int GSClass::FindFunctionIndex(const char* signature) const {
    if (!signature) return -1;
    if (!byName_) byName_ = IndexTexts(functions.Count(), false, [this](std::size_t i) { return functions[i].name; });
    if (byName_) {
        const int32_t* found = byName_->FindString(signature);
        return found ? *found : -1;
    }
    for (std::size_t i = 0; i < functions.Count(); ++i) {
        if (std::strcmp(functions[i].name, signature) == 0) return int(i);
    }
    return -1;
}

GSClass* GSLibrary::FindClass(const char* className) {
    if (!className) return nullptr;
    if (!byName_) byName_ = IndexTexts(classes_.Count(), true, [this](std::size_t i) { return classes_[i].name; });
    if (byName_) {
        const int32_t* found = byName_->FindString(className);
        return found ? &classes_[std::size_t(*found)] : nullptr;
    }
    for (std::size_t i = classes_.Count(); i-- > 0;) {
        if (classes_[i].name && std::strcmp(classes_[i].name, className) == 0) return &classes_[i];
    }
    return nullptr;
}

bool GSLibrary::ReadLinkInfo(const uint8_t* image, std::size_t size, GSLinkInfo& info) {
    ImageCursor c{image, image + size};
    int32_t total = 0, magic = 0, version = 0, id1 = 0, id2 = 0, nameLength = 0;
    if (!image || !c.Word(total) || std::size_t(uint32_t(total)) != size || !c.Word(magic) ||
        uint32_t(magic) != kLibraryMagic || !c.Word(version) || !c.Word(id1) || !c.Word(id2) ||
        !c.Word(nameLength) || nameLength < 1 || !c.Skip(std::size_t(nameLength))) {
        return false;
    }
    ImageCursor s;
    int32_t count = 0;
    if (!OpenSection(c, kDependencies, 8, s, count)) return false;
    info.id1 = uint32_t(id1);
    info.id2 = uint32_t(id2);
    info.dependencies.clear();
    info.dependencies.reserve(std::size_t(count));
    for (std::size_t i = 0; i < std::size_t(count); ++i) {
        info.dependencies.emplace_back(uint32_t(ImageWord(s.at, 2 * i)), uint32_t(ImageWord(s.at, 2 * i + 1)));
    }
    return true;
}

int GSLibrary::ReadTables(ImageCursor& image) {
    int32_t total = 0, magic = 0, version = 0, id1 = 0, id2 = 0, nameLength = 0;
    if (!image.Word(total) || !image.Word(magic) || uint32_t(magic) != kLibraryMagic || !image.Word(version) ||
        !image.Word(id1) || !image.Word(id2) || !image.Word(nameLength)) {
        return kLoadMalformed;
    }
    version_ = uint32_t(version);
    id1_ = uint32_t(id1);
    id2_ = uint32_t(id2);
    if (nameLength < 1 || std::size_t(nameLength) > image.Left()) return kLoadMalformed;
    const auto* nameEnd = static_cast<const uint8_t*>(std::memchr(image.at, 0, std::size_t(nameLength)));
    if (!nameEnd) return kLoadMalformed;
    name_ = Ryn::String(std::string_view(reinterpret_cast<const char*>(image.at), std::size_t(nameEnd - image.at)));
    image.at += nameLength;

    ImageCursor s;
    int32_t count = 0;
    if (!OpenSection(image, kDependencies, 8, s, count) || !dependencies_.Allocate(std::size_t(count))) {
        return kLoadMalformed;
    }
    for (std::size_t i = 0; i < dependencies_.Count(); ++i) {
        dependencies_[i].id1 = uint32_t(ImageWord(s.at, 2 * i));
        dependencies_[i].id2 = uint32_t(ImageWord(s.at, 2 * i + 1));
    }

    // Offsets count from the first byte after the offset table; each text
    // ends with its NUL inside the section.
    if (!OpenSection(image, kStrings, 4, s, count) || !texts_.Allocate(std::size_t(count)) ||
        !strings_.Allocate(std::size_t(count))) {
        return kLoadMalformed;
    }
    const uint8_t* textArea = s.at + 4 * std::size_t(count);
    const std::size_t textBytes = std::size_t(s.end - textArea);
    for (std::size_t i = 0; i < texts_.Count(); ++i) {
        const int32_t offset = ImageWord(s.at, i);
        if (!InRange(offset, textBytes) || !std::memchr(textArea + offset, 0, textBytes - std::size_t(offset))) {
            return kLoadMalformed;
        }
        texts_[i] = reinterpret_cast<const char*>(textArea + offset);
        strings_[i] = Ryn::String(texts_[i]);
    }

    if (!OpenSection(image, kClassReferences, 8, s, count) || !classReferences_.Allocate(std::size_t(count))) {
        return kLoadMalformed;
    }
    for (std::size_t i = 0; i < classReferences_.Count(); ++i) {
        GSClassReference& r = classReferences_[i];
        r.dependency = ImageWord(s.at, 2 * i);
        const int32_t text = ImageWord(s.at, 2 * i + 1);
        if (!InRange(r.dependency, dependencies_.Count()) || !InRange(text, texts_.Count())) return kLoadMalformed;
        r.name = texts_[std::size_t(text)];
    }

    if (!OpenSection(image, kFunctionReferences, 12, s, count) ||
        !functionReferences_.Allocate(std::size_t(count))) {
        return kLoadMalformed;
    }
    for (std::size_t i = 0; i < functionReferences_.Count(); ++i) {
        GSFunctionReference& r = functionReferences_[i];
        r.classReference = ImageWord(s.at, 3 * i);
        const int32_t text = ImageWord(s.at, 3 * i + 1);
        r.slot = ImageWord(s.at, 3 * i + 2);
        if (!InRange(r.classReference, classReferences_.Count()) || !InRange(text, texts_.Count())) {
            return kLoadMalformed;
        }
        r.name = texts_[std::size_t(text)];
    }

    if (!OpenSection(image, kClasses, kMinClassRecord, s, count) || !classes_.Allocate(std::size_t(count))) {
        return kLoadMalformed;
    }
    for (std::size_t i = 0; i < classes_.Count(); ++i) {
        const int result = GSClass::Load(machine_, int(i), s, &classes_[i], this);
        if (result != kLoadOk) {
            LogLine("GS Link error: Unable to initialise class '%s'", classes_[i].name ? classes_[i].name : "");
            return result;
        }
    }
    return kLoadOk;
}

int GSLibrary::Link() {
    // Dependencies, depth first; one that lists this library gets this record.
    for (std::size_t i = 0; i < dependencies_.Count(); ++i) {
        dependencies_[i].library = machine_->GetLibrary(dependencies_[i].id1, dependencies_[i].id2);
        if (!dependencies_[i].library) return kLoadDependency;
    }

    bool failed = false;
    for (std::size_t i = 0; i < classReferences_.Count(); ++i) {
        GSClassReference& r = classReferences_[i];
        r.library = dependencies_[std::size_t(r.dependency)].library;
        r.cls = r.library->FindClass(r.name);
        if (!r.cls) {
            LogLine("GS Link error: Unable to find class '%s'", r.name);
            failed = true;
        }
    }
    if (failed) return kLoadLink;

    for (std::size_t i = 0; i < functionReferences_.Count(); ++i) {
        GSFunctionReference& r = functionReferences_[i];
        r.cls = classReferences_[std::size_t(r.classReference)].cls;
        const int index = r.cls->FindFunctionIndex(r.name);
        if (index < 0) {
            LogLine("GS Link error: Unable to link function '%s'", r.name);
            return kLoadLink;
        }
        r.function = &r.cls->functions[std::size_t(index)];
    }

    for (std::size_t i = 0; i < classes_.Count(); ++i) {
        if (!classes_[i].Link()) {
            LogLine("GS Link error: Unable to link '%s'", classes_[i].name);
            return kLoadLink;
        }
    }
    return kLoadOk;
}

int GSLibrary::Load(GSMachine* machine) {
    machine_ = machine;
    ImageCursor image{image_.Data(), image_.Data() + image_.Length()};
    if (!image.at) return kLoadMalformed;
    const int result = ReadTables(image);
    return result != kLoadOk ? result : Link();
}

}  // namespace GSRuntime
