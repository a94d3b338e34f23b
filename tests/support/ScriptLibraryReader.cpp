/*
 * Turns the bytes of a compiled script library into a Library of tables and lists what breaks the
 * format's rules as text, so a caller gets a full report and not just the first fault. Reader
 * walks the image once in file order and gives up where the position of the next record can no
 * longer be known. If it gets through the last section, Checker compares the records with each
 * other, and it carries on after most violations. Both append to the same Reading. Checker also
 * notes which pool texts are used, in the order of its walk, and the final pool check depends on
 * that order. The name lookups and the hex listing parser at the end stand apart from this path.
 */
#include "support/ScriptLibraryReader.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>
#include <utility>

namespace Gsl {

namespace {

// Little-endian words inside [pos, end) of the image; a short read moves
// nothing and answers false.
struct Span {
    // Positions are offsets from the start of the image, even in a span that covers a single
    // record. A nested span can therefore share the data pointer, and its pos can index data_
    // directly.
    const uint8_t* data = nullptr;
    size_t pos = 0;
    size_t end = 0;

    // Unsigned, so it relies on pos never passing end; the readers compare with Left() before they
    // move pos.
    size_t Left() const { return end - pos; }
    // Builds the value byte by byte, so neither the alignment of pos nor the host's byte order
    // matters. The bytes 01 02 00 00 give 0x0201, which is 513.
    bool Word(uint32_t& v) {
        if (Left() < 4) return false;
        const uint8_t* p = data + pos;
        v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        pos += 4;
        return true;
    }
    // Keeps the bit pattern, so FF FF FF FF becomes -1, the value the tables use for "no class"
    // and "no slot".
    bool Int(int32_t& v) {
        uint32_t w = 0;
        if (!Word(w)) return false;
        v = int32_t(w);
        return true;
    }
    // Tests the size of the whole group first, so the fields are either all read or all left
    // alone, and the single reads need no check. The order of the list is the order of the words
    // in the file.
    bool Ints(std::initializer_list<int32_t*> fields) {
        if (Left() < fields.size() * 4) return false;
        for (int32_t* field : fields) Int(*field);
        return true;
    }
    // n words into `out`, bounded by the bytes left before anything is reserved.
    bool IntList(uint32_t n, std::vector<int32_t>& out) {
        // Divides the bytes left rather than multiplying n: a count of 0x40000001 times 4 would
        // wrap to 4 in 32 bits and pass. With 10 bytes left, two words are allowed.
        if (Left() / 4 < n) return false;
        out.resize(n);
        for (int32_t& v : out) Int(v);
        return true;
    }
};

// The codes are indexes into kTypeNames: 4 string, 5 object, 7 to 11 the arrays. Code 6, void[],
// is left out, as it is in IsReferenceTypeName below; the two must agree, because one judges the
// records and the other the link names.
bool IsReferenceType(int32_t type) { return type == 4 || type == 5 || (type >= 7 && type <= 11); }

// The position is the type code, so the order must not change. An array's code is its element's
// code plus 6: object is 5, object[] is 11.
const char* const kTypeNames[] = {"void",   "bool",   "int",   "float",   "string",   "object",
                                  "void[]", "bool[]", "int[]", "float[]", "string[]", "object[]"};

// A parameter or member type name that holds a reference: string, object,
// a class, or an array other than void[].
bool IsReferenceTypeName(const std::string& name) {
    return name != "void" && name != "bool" && name != "int" && name != "float" && name != "void[]";
}

// "$ret@Class::name(a,b)" in its parts.
struct LinkName {
    // Set only when the shape fits and the three names are not empty. The other fields may be
    // filled while this is false, so test it first.
    bool valid = false;
    std::string returnType;
    std::string className;
    std::string method;
    std::vector<std::string> parameters;
};

// "$int@Foo::Bar(int,string)" gives return type int, class Foo, method Bar and the parameters int
// and string. Each search starts where the one before it matched, so a "::" ahead of the '@' is
// not taken for the separator. After a failed search the next one starts at 0, and the test below
// rejects the text whatever it finds.
LinkName ParseLinkName(const std::string& text) {
    LinkName link;
    const size_t at = text.find('@');
    const size_t colons = text.find("::", at == std::string::npos ? 0 : at);
    const size_t open = text.find('(', colons == std::string::npos ? 0 : colons);
    // The size test has to come first, since text[0] and text.back() need a text that is not
    // empty.
    if (text.size() < 2 || text[0] != '$' || at == std::string::npos || colons == std::string::npos ||
        open == std::string::npos || text.back() != ')') {
        return link;
    }
    link.returnType = text.substr(1, at - 1);
    link.className = text.substr(at + 1, colons - at - 1);
    link.method = text.substr(colons + 2, open - colons - 2);
    const std::string list = text.substr(open + 1, text.size() - open - 2);
    // An empty list must yield no parameters; without the condition "()" would count as one
    // parameter with an empty name. For the last item comma is npos, so the length passed to
    // substr reaches the end of the list.
    for (size_t start = 0; !list.empty();) {
        const size_t comma = list.find(',', start);
        link.parameters.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    link.valid = !link.returnType.empty() && !link.className.empty() && !link.method.empty();
    return link;
}

// The methods follow one convention: false means that the rest of the image can't be located and
// reading stops, while a wrong value that leaves the position intact is recorded and reading goes
// on.
class Reader {
public:
    // The reader keeps a pointer to the caller's bytes and a reference to the caller's Reading, so
    // both must outlive it. lib_ is an alias into that Reading; what is parsed lands there at
    // once, even if a later section fails.
    Reader(const uint8_t* data, size_t size, Reading& reading)
        : data_(data), size_(size), r_(reading), lib_(reading.library) {}

    // The text area of the string pool: the texts and their padding.
    const uint8_t* PoolArea() const { return areaBytes_; }
    // Zero, with a null area, until section 3 has been read.
    size_t PoolAreaSize() const { return areaSize_; }

    // The sections stand in a fixed order, 2 to 6, and each begins where the one before it ended.
    // The chain of || stops at the first failure and leaves complete false.
    void Run() {
        Span in{data_, 0, size_};
        if (!ReadHeader(in)) return;
        if (!ReadDependencies(in) || !ReadStrings(in) || !ReadClassReferences(in) || !ReadFunctionReferences(in) ||
            !ReadClasses(in)) {
            return;
        }
        // Trailing bytes are a violation but don't spoil the records already read, so the reading
        // still counts as complete and the cross checks run.
        if (in.Left() > 0) Fail(Formatted("%zu bytes follow the last section", in.Left()));
        r_.complete = true;
    }

private:
    void Fail(const std::string& text) { r_.violations.push_back(text); }

    // {length, tag, count} of a section or record, its body bounded by its length.
    bool Open(Span& in, uint32_t tag, const std::string& what, Span& body, uint32_t& third) {
        // The stored length counts from here and includes the 12 header bytes: a record of length
        // 20 has a body of 8. The third word goes back to the caller, as it is an entry count for
        // some tags and a name index or instance word for others.
        const size_t start = in.pos;
        uint32_t length = 0, found = 0;
        if (in.Left() < 12) {
            Fail(Formatted("%s: cut off at offset %zu", what.c_str(), start));
            return false;
        }
        in.Word(length);
        in.Word(found);
        in.Word(third);
        // The tag is judged before the length, because the length of a record of another kind
        // would say nothing useful.
        if (found != tag) {
            Fail(Formatted("%s: expected tag %u at offset %zu, found %u", what.c_str(), tag, start, found));
            return false;
        }
        // A length below 12 would put the body's end before its start, and Left() would wrap to a
        // huge number. The upper bound is the enclosing span, so a nested record can't reach
        // outside its parent.
        if (length < 12 || length > in.end - start) {
            Fail(Formatted("%s: length %u at offset %zu does not fit the %zu bytes left", what.c_str(), length, start,
                           in.end - start));
            return false;
        }
        body = Span{data_, in.pos, start + length};
        // The outer span steps over the whole record now, however much of the body gets read.
        // Unread entries or surplus bytes in the body therefore can't shift the next record.
        in.pos = start + length;
        return true;
    }

    // Reports surplus bytes without failing, since Open has already placed the outer span behind
    // the record.
    void Rest(const Span& body, const std::string& what) {
        if (body.Left() > 0) Fail(Formatted("%s: %zu bytes beyond its entries", what.c_str(), body.Left()));
    }

    // Must run before a vector is resized to a count from the file: it ties the memory asked for
    // to the bytes really there. It also proves that the entry reads which follow can't fall
    // short. 50 bytes left hold two entries of 20.
    bool Bounded(const Span& body, uint32_t count, size_t entry, const std::string& what) {
        if (body.Left() / entry >= count) return true;
        Fail(Formatted("%s: count %u does not fit the section", what.c_str(), count));
        return false;
    }

    bool ReadHeader(Span& in) {
        if (in.Left() < 24) {
            Fail(Formatted("header: image of %zu bytes is shorter than the 24-byte header", size_));
            return false;
        }
        uint32_t nameLength = 0;
        in.Word(lib_.totalLength);
        in.Word(lib_.magic);
        in.Word(lib_.version);
        in.Word(lib_.id1);
        in.Word(lib_.id2);
        in.Word(nameLength);
        // Wrong length, magic or version words are only recorded. They don't affect where the next
        // field lies, so the rest of the image still gets its report.
        if (lib_.totalLength != size_)
            Fail(Formatted("header: total length %u, image size %zu", lib_.totalLength, size_));
        if (lib_.magic != kMagic) Fail(Formatted("header: magic 0x%08X, expected 0x%08X", lib_.magic, kMagic));
        if (lib_.version != kVersion)
            Fail(Formatted("header: version bits 0x%08X, expected 0x%08X", lib_.version, kVersion));
        // Zero has to be refused here because the length counts the closing NUL, and nameLength -
        // 1 below would wrap.
        if (nameLength == 0 || nameLength > in.Left()) {
            Fail(Formatted("header: source name length %u does not fit the %zu bytes left", nameLength, in.Left()));
            return false;
        }
        const char* name = reinterpret_cast<const char*>(data_ + in.pos);
        // Copies up to the first NUL, or the whole field if it has none. For "abc" with its NUL
        // the length is 4 and the text 3, as the next test wants; a missing NUL gives 4 and a NUL
        // in the middle gives fewer than 3, and both are reported.
        lib_.sourceName.assign(name, std::find(name, name + nameLength, '\0'));
        if (lib_.sourceName.size() != nameLength - 1) {
            Fail(Formatted("header: source name of length %u is not one text ending in its NUL", nameLength));
        }
        // Moves by the declared length with no rounding, so the sections need not start at a
        // multiple of 4 in the image.
        in.pos += nameLength;
        return true;
    }

    // A section of `count` entries of `entrySize` bytes, each read by `read`.
    template <typename Entry, typename ReadEntry>
    bool ReadTable(Span& in, uint32_t tag, const std::string& what, size_t entrySize, std::vector<Entry>& out,
                   ReadEntry read) {
        // Serves the sections whose entries have one fixed size. The callbacks ignore the results
        // of their reads; that holds as long as entrySize matches the bytes a callback takes,
        // because Bounded has then covered them.
        Span body;
        uint32_t count = 0;
        if (!Open(in, tag, what, body, count) || !Bounded(body, count, entrySize, what)) return false;
        out.resize(count);
        for (Entry& entry : out) read(body, entry);
        Rest(body, what);
        return true;
    }

    bool ReadDependencies(Span& in) {
        return ReadTable(in, 2, "section 2", 8, lib_.dependencies, [](Span& body, Dependency& d) {
            body.Word(d.id1);
            body.Word(d.id2);
        });
    }

    bool ReadStrings(Span& in) {
        Span body;
        uint32_t count = 0;
        if (!Open(in, 3, "section 3", body, count) || !Bounded(body, count, 4, "section 3")) return false;
        lib_.stringOffsets.resize(count);
        for (uint32_t& offset : lib_.stringOffsets) body.Word(offset);
        const uint8_t* area = data_ + body.pos;
        // What remains behind the offset words is the text area with its padding. The stored
        // offsets count from the start of this area, not from the section.
        const size_t areaSize = body.Left();
        lib_.strings.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t offset = lib_.stringOffsets[i];
            // The offset is compared with the area before a pointer is formed from it. The search
            // stops at the area's end, so a text without a NUL can't run on into section 4.
            const uint8_t* nul = offset < areaSize ? std::find(area + offset, area + areaSize, 0) : nullptr;
            if (!nul || nul == area + areaSize) {
                // The entry stays in place as an empty string, which keeps the indexes of the
                // later texts right.
                Fail(Formatted("section 3: text %zu at offset %u has no NUL inside the section", i, offset));
                continue;
            }
            lib_.strings[i].assign(area + offset, nul);
        }
        areaSize_ = areaSize;
        areaBytes_ = area;
        return true;
    }

    bool ReadClassReferences(Span& in) {
        return ReadTable(in, 4, "section 4", 8, lib_.classReferences, [](Span& body, ClassReference& c) {
            body.Ints({&c.dependency, &c.name});
        });
    }

    bool ReadFunctionReferences(Span& in) {
        return ReadTable(in, 5, "section 5", 12, lib_.functionReferences, [](Span& body, FunctionReference& f) {
            body.Ints({&f.classReference, &f.name, &f.slot});
        });
    }

    // Class records differ in length, so the count can't be checked against a size up front. The
    // vector grows by one record at a time instead, and a count that is too large ends at the
    // first Open that finds no record.
    bool ReadClasses(Span& in) {
        Span body;
        uint32_t count = 0;
        if (!Open(in, 6, "section 6", body, count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            Class c;
            if (!ReadClass(body, i, c)) return false;
            lib_.classes.push_back(std::move(c));
        }
        Rest(body, "section 6");
        return true;
    }

    bool ReadClass(Span& in, uint32_t index, Class& c) {
        const std::string what = Formatted("class record %u", index);
        Span body;
        int32_t nameIndex = 0;
        // Open writes an unsigned word; accessing a signed integer through its unsigned
        // counterpart is allowed by the language. ReadFunction and ReadLayout do the same with
        // f.name and c.instanceWord.
        if (!Open(in, 7, what, body, reinterpret_cast<uint32_t&>(nameIndex))) return false;
        c.name = nameIndex;
        int32_t flags = 0, bases = 0;
        if (!body.Ints({&flags, &bases})) {
            Fail(what + ": cut off before its base count");
            return false;
        }
        c.flags = uint32_t(flags);
        // Tested while still signed: converted to unsigned, -1 would be reported as a count of
        // 4294967295.
        if (bases < 0) {
            Fail(Formatted("%s: base count %d", what.c_str(), bases));
            return false;
        }
        if (!Bounded(body, uint32_t(bases), 12, what + " bases")) return false;
        c.ancestors.resize(size_t(bases));
        for (Ancestor& a : c.ancestors) body.Ints({&a.classReference, &a.offset, &a.direct});
        // The four calls consume sections 8, 10, 11 and 12 in file order, so they can't be
        // swapped.
        if (!ReadFunctions(body, what, c) || !ReadMembers(body, what, c) || !ReadVirtualTable(body, what, c) ||
            !ReadLayout(body, what, c)) {
            return false;
        }
        Rest(body, what);
        return true;
    }

    bool ReadFunctions(Span& in, const std::string& what, Class& c) {
        Span body;
        uint32_t count = 0;
        if (!Open(in, 8, what + " section 8", body, count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            Function f;
            if (!ReadFunction(body, Formatted("%s function record %u", what.c_str(), i), f)) return false;
            c.functions.push_back(std::move(f));
        }
        Rest(body, what + " section 8");
        return true;
    }

    bool ReadFunction(Span& in, const std::string& what, Function& f) {
        Span body;
        int32_t flags = 0, references = 0;
        if (!Open(in, 9, what, body, reinterpret_cast<uint32_t&>(f.name))) return false;
        // Twelve words, 48 bytes, in exactly the file's order. The last one is the length of the
        // reference slot list that follows.
        if (!body.Ints({&f.returnType, &f.returnClass, &flags, &f.slot, &f.frameAdvance, &f.baseOffset, &f.recordOffset,
                        &f.stackNeed, &f.argumentWords, &f.locals, &f.temporaries, &references})) {
            Fail(what + ": cut off in its fixed words");
            return false;
        }
        f.flags = uint32_t(flags);
        if (references < 0 || !body.IntList(uint32_t(references), f.referenceSlots)) {
            Fail(Formatted("%s: reference slot count %d does not fit the record", what.c_str(), references));
            return false;
        }
        uint32_t codeLength = 0;
        if (!body.Word(codeLength) || codeLength > body.Left()) {
            Fail(Formatted("%s: code length %u does not fit the record", what.c_str(), codeLength));
            return false;
        }
        f.code.assign(data_ + body.pos, data_ + body.pos + codeLength);
        body.pos += codeLength;
        // The outer % 4 turns a 4 back into 0: a code length of 5 gives 3 bytes of padding, a
        // length of 8 gives none. The padding follows from the code's length, not from its place
        // in the image.
        const size_t padding = (4 - codeLength % 4) % 4;
        if (body.Left() < padding) {
            Fail(what + ": record ends inside the code padding");
            return false;
        }
        for (size_t i = 0; i < padding; ++i) {
            if (data_[body.pos + i] != 0xFF)
                Fail(Formatted("%s: code padding byte %zu is 0x%02X, not 0xFF", what.c_str(), i, data_[body.pos + i]));
        }
        body.pos += padding;
        // The line table is optional, so the marker is read through a copy. If the next word is
        // something else, body has not moved and Rest reports those bytes; if it is the marker,
        // the copy's position is taken over.
        Span peek = body;
        uint32_t marker = 0;
        if (peek.Word(marker) && marker == kLineMarker) {
            body = peek;
            f.hasLineTable = true;
            uint32_t entries = 0;
            if (!body.Word(entries)) {
                Fail(what + ": cut off after the line-table marker");
                return false;
            }
            if (!Bounded(body, entries, 8, what + " line table")) return false;
            f.lines.resize(entries);
            for (LineEntry& e : f.lines) body.Ints({&e.offset, &e.line});
        }
        Rest(body, what);
        return true;
    }

    bool ReadMembers(Span& in, const std::string& what, Class& c) {
        return ReadTable(in, 10, what + " section 10", 20, c.members, [](Span& body, Member& m) {
            body.Ints({&m.name, &m.type, &m.typeClass, &m.isPublic, &m.slot});
        });
    }

    bool ReadVirtualTable(Span& in, const std::string& what, Class& c) {
        const size_t start = in.pos;
        if (!ReadTable(in, 11, what + " section 11", 8, c.virtualTable, [](Span& body, VirtualEntry& v) {
                body.Ints({&v.functionReference, &v.blockOffset});
            })) {
            return false;
        }
        // Open has moved in.pos over the whole section, so this is the section's stored length.
        // Three entries must make 3 x 8 + 12 = 36 bytes.
        const size_t length = in.pos - start;
        if (length != c.virtualTable.size() * 8 + 12) {
            Fail(Formatted("%s section 11: length %zu, expected count %zu x 8 + 12", what.c_str(), length,
                           c.virtualTable.size()));
        }
        return true;
    }

    // Here the third header word is the instance word and not a count, which is why ReadTable
    // doesn't fit. The triple count and the reference list's count stand in the body, each ahead
    // of its entries.
    bool ReadLayout(Span& in, const std::string& what, Class& c) {
        Span body;
        const std::string section = what + " section 12";
        if (!Open(in, 12, section, body, reinterpret_cast<uint32_t&>(c.instanceWord))) return false;
        uint32_t triples = 0, references = 0;
        if (!body.Word(triples)) {
            Fail(section + ": cut off before its triple count");
            return false;
        }
        if (!Bounded(body, triples, 12, section)) return false;
        c.layout.resize(triples);
        for (LayoutEntry& e : c.layout) body.Ints({&e.kind, &e.index, &e.value});
        if (!body.Word(references) || !body.IntList(references, c.referenceMembers)) {
            Fail(section + ": reference member list does not fit the section");
            return false;
        }
        Rest(body, section);
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    Reading& r_;
    Library& lib_;
    const uint8_t* areaBytes_ = nullptr;
    size_t areaSize_ = 0;
};

// The rules between the records, once everything has been read.
class Checker {
public:
    Checker(Reading& reading, const uint8_t* poolArea, size_t poolAreaSize)
        : r_(reading), lib_(reading.library), area_(poolArea), areaSize_(poolAreaSize) {}

    // The order of these steps matters. The name tables come first because the reference checks
    // look classes and functions up in them. The walk through sections 4, 5 and 6 then records
    // text uses in the order CheckNumbering compares with the pool. CheckPool comes last, when the
    // uses are complete.
    void Run() {
        for (const Class& c : lib_.classes) {
            // emplace keeps the first class of a name; the repeat is reported in the loop below.
            // The pointers stay good because the library is not changed while it is checked. The
            // function loop leaves out the last record, the initialiser, and i + 1 < size() also
            // copes with a class that has no functions.
            ownClasses_.emplace(lib_.Text(c.name), &c);
            // Link names carry their class, so one table serves all classes.
            for (size_t i = 0; i + 1 < c.functions.size(); ++i)
                ownFunctions_.emplace(lib_.Text(c.functions[i].name), &c.functions[i]);
        }
        CheckDependencies();
        CheckClassReferences();
        CheckFunctionReferences();
        std::set<std::string> names;
        for (const Class& c : lib_.classes) {
            if (!names.insert(lib_.Text(c.name)).second) Fail("class " + lib_.Text(c.name) + ": declared twice");
            CheckClass(c);
        }
        CheckPool();
    }

private:
    void Fail(const std::string& text) { r_.violations.push_back(text); }

    bool ValidString(int32_t index) const { return index >= 0 && size_t(index) < lib_.strings.size(); }
    bool ValidClassReference(int32_t index) const { return index >= 0 && size_t(index) < lib_.classReferences.size(); }

    // Records a use of a text by the writer's tables (`byWriter`) or by code.
    bool UseString(int32_t index, const std::string& where, bool byWriter = true) {
        // Only indexes that passed this test are stored, so CheckNumbering may use them as
        // subscripts without testing them again.
        if (!ValidString(index)) {
            Fail(Formatted("%s: string index %d outside the pool of %zu", where.c_str(), index, lib_.strings.size()));
            return false;
        }
        // The writer's uses are kept as a sequence, with repeats, because their order is checked.
        // For code only the set of texts counts.
        if (byWriter) {
            writerOrder_.push_back(index);
        } else {
            codeStrings_.insert(index);
        }
        return true;
    }

    bool IsOwnClass(const std::string& name) const { return ownClasses_.count(name) != 0; }

    void CheckDependencies() {
        if (lib_.dependencies.empty()) {
            Fail("section 2: no entry for the library itself");
            return;
        }
        const Dependency& self = lib_.dependencies[0];
        if (self.id1 != lib_.id1 || self.id2 != lib_.id2) {
            Fail(Formatted("section 2: dependency 0 is {0x%08X, 0x%08X}, the header's ids are {0x%08X, 0x%08X}",
                           self.id1, self.id2, lib_.id1, lib_.id2));
        }
        std::set<std::pair<uint32_t, uint32_t>> seen;
        for (size_t k = 0; k < lib_.dependencies.size(); ++k) {
            if (!seen.insert({lib_.dependencies[k].id1, lib_.dependencies[k].id2}).second) {
                Fail(Formatted("section 2: dependency %zu repeats an earlier one", k));
            }
        }
    }

    void CheckClassReferences() {
        // Keyed by the name's text and not its index, together with the dependency. Two libraries
        // may each have a class of the same name, but one library's class may be listed once.
        std::set<std::pair<int32_t, std::string>> seen;
        for (size_t k = 0; k < lib_.classReferences.size(); ++k) {
            const ClassReference& c = lib_.classReferences[k];
            const std::string where = Formatted("section 4 entry %zu", k);
            if (c.dependency < 0 || size_t(c.dependency) >= lib_.dependencies.size()) {
                Fail(Formatted("%s: dependency index %d outside the %zu dependencies", where.c_str(), c.dependency,
                               lib_.dependencies.size()));
            }
            // Without a name the tests below would compare an empty text and report follow-on
            // errors.
            if (!UseString(c.name, where)) continue;
            if (!seen.insert({c.dependency, lib_.Text(c.name)}).second)
                Fail(where + ": repeats an earlier class reference");
            // Dependency 0 is the library itself, so a class referenced there must be among
            // section 6's records.
            if (c.dependency == 0 && !IsOwnClass(lib_.Text(c.name))) {
                Fail(where + ": class " + lib_.Text(c.name) + " of the library itself has no class record");
            }
        }
    }

    void CheckFunctionReferences() {
        std::set<std::pair<int32_t, std::string>> seen;
        for (size_t k = 0; k < lib_.functionReferences.size(); ++k) {
            const FunctionReference& f = lib_.functionReferences[k];
            const std::string where = Formatted("section 5 entry %zu", k);
            if (!ValidClassReference(f.classReference)) {
                Fail(Formatted("%s: class reference %d outside the %zu class references", where.c_str(),
                               f.classReference, lib_.classReferences.size()));
                // The use is recorded even though the entry is bad; otherwise the text would later
                // show up as unused or upset the numbering.
                UseString(f.name, where);
                continue;
            }
            if (!UseString(f.name, where)) continue;
            const std::string name = lib_.Text(f.name);
            const std::string owner = lib_.ClassReferenceName(f.classReference);
            if (!seen.insert({f.classReference, name}).second) Fail(where + ": repeats an earlier function reference");
            const LinkName link = ParseLinkName(name);
            // The class is stated twice, in the link name and through the class reference, and the
            // two must agree.
            if (!link.valid || link.className != owner) {
                Fail(where + ": " + name + " is not a link name of a function of class " + owner);
            }
            if (f.slot < -1) Fail(Formatted("%s: slot %d", where.c_str(), f.slot));
            // Functions of other libraries can't be looked up from here. For the library's own,
            // the slot in the reference must repeat the one in the function's record.
            if (lib_.classReferences[size_t(f.classReference)].dependency != 0) continue;
            if (!IsOwnClass(owner)) continue;  // reported with the class reference
            const auto found = ownFunctions_.find(name);
            if (found == ownFunctions_.end()) {
                Fail(where + ": class " + owner + " has no function " + name);
            } else if (found->second->slot != f.slot) {
                Fail(Formatted("%s: slot %d, the function's record says %d", where.c_str(), f.slot,
                               found->second->slot));
            }
        }
    }

    void CheckPool() {
        const size_t n = lib_.strings.size();
        // The texts in file order, back to back from offset 0.
        std::vector<size_t> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = i;
        // Indexes are given by order of use while the texts lie in bucket order, so the layout
        // check needs the indexes sorted by offset.
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return lib_.stringOffsets[a] < lib_.stringOffsets[b]; });
        // Runs along as the offset the next text should have, each text taking its length plus a
        // NUL. The texts "", "a" and "bc" start at 0, 1 and 3 and end at 6; the area is then 8
        // bytes with 2 of padding.
        size_t expected = 0;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = order[k];
            if (lib_.stringOffsets[i] != expected) {
                Fail(Formatted("section 3: text %zu starts at %u, expected %zu (texts lie back to back)", i,
                               lib_.stringOffsets[i], expected));
                // One wrong offset would make those after it look wrong too. The return also skips
                // the bucket and numbering checks.
                return;
            }
            expected += lib_.strings[i].size() + 1;
        }
        // The min keeps the unsigned subtraction from wrapping when the texts overrun the area;
        // that case is caught by the first test below.
        const size_t padding = areaSize_ - std::min(expected, areaSize_);
        if (expected > areaSize_ || padding > 3 || areaSize_ % 4 != 0) {
            Fail(Formatted(
                "section 3: %zu text bytes in an area of %zu; expected 0 to 3 bytes of padding up to a multiple of 4",
                expected, areaSize_));
        } else {
            for (size_t b = expected; b < areaSize_; ++b) {
                if (area_[b] != 0) Fail(Formatted("section 3: padding byte at %zu is not zero", b));
            }
        }
        // Bucket 0 to 60, ascending bytes within a bucket; each text once.
        for (size_t k = 1; k < n; ++k) {
            const std::string& a = lib_.strings[order[k - 1]];
            const std::string& b = lib_.strings[order[k]];
            // The pair compares the bucket first and the text second. The bucket is computed from
            // the text, so equal pairs mean equal texts, and in a correctly sorted pool a text
            // stored twice has its copy right beside it.
            const auto ka = std::make_pair(PoolBucket(a), a);
            const auto kb = std::make_pair(PoolBucket(b), b);
            if (ka == kb) {
                Fail("section 3: text \"" + b + "\" stored twice");
            } else if (kb < ka) {
                Fail(Formatted("section 3: text \"%s\" (bucket %u) follows \"%s\" (bucket %u): not in bucket order",
                               b.c_str(), PoolBucket(b), a.c_str(), PoolBucket(a)));
            }
        }
        CheckNumbering();
    }

    // Code asks for its texts while it is generated, before the writer; the
    // writer's own texts are numbered in the order it first asks for them.
    void CheckNumbering() {
        const size_t n = lib_.strings.size();
        std::vector<bool> used(n, false);
        for (int32_t i : codeStrings_) used[size_t(i)] = true;
        for (int32_t i : writerOrder_) used[size_t(i)] = true;
        for (size_t i = 0; i < n; ++i) {
            if (!used[i]) Fail(Formatted("section 3: text %zu \"%s\" is used by nothing", i, lib_.strings[i].c_str()));
        }
        const int32_t codeCount = int32_t(codeStrings_.size());
        // The set holds distinct indexes from 0 up, so its largest being one less than its size
        // proves that they are 0, 1, 2 and so on without a gap. {0, 1, 2} passes; {0, 1, 4} has
        // size 3 but ends in 4.
        if (!codeStrings_.empty() && *codeStrings_.rbegin() != codeCount - 1) {
            Fail("section 3: the texts of the code are not numbered before the writer's");
            return;
        }
        // Only a text's first use takes a number, and texts the code used already have theirs.
        // With code texts 0 to 2 and the writer's uses 1, 3, 3, 4, the 1 and the second 3 are
        // skipped, and 3 and 4 match the expected numbers.
        int32_t next = codeCount;
        std::set<int32_t> numbered(codeStrings_);
        for (int32_t i : writerOrder_) {
            if (!numbered.insert(i).second) continue;
            if (i != next) {
                Fail(Formatted("section 3: text %d \"%s\" is numbered out of the order of first use (expected %d)", i,
                               lib_.strings[size_t(i)].c_str(), next));
                return;
            }
            ++next;
        }
    }

    // The name, then the functions, then the members are visited in this order on purpose: each
    // visit records text uses, and the numbering check expects them so.
    void CheckClass(const Class& c) {
        const std::string name = lib_.Text(c.name);
        const std::string where = "class " + name;
        UseString(c.name, where);
        if (c.flags & ~0x14Cu) Fail(Formatted("%s: class flags 0x%X outside 0x14C", where.c_str(), c.flags));
        // Wide, so that no word of the file makes the arithmetic overflow.
        const long long instanceWords = c.instanceWord - 3LL;
        // The class's own members fill the end of the instance, and what lies before them is the
        // base block. An instance word of 10 with 3 members gives 7 words, a base block of 4 and
        // members at words 4 to 6.
        const long long baseBlock = instanceWords - (long long)c.members.size();
        CheckAncestors(c, where, baseBlock);
        if (c.functions.empty()) {
            Fail(where + ": no initialiser record");
        } else {
            // The initialiser has a record but no slot, so it doesn't count. What the virtual
            // table holds beyond the class's own functions is inherited; a negative result is
            // reported by CheckVirtualTable.
            const int32_t ownFunctions = int32_t(c.functions.size()) - 1;
            const int32_t inherited = int32_t(c.virtualTable.size()) - ownFunctions;
            for (size_t i = 0; i < c.functions.size(); ++i) {
                CheckFunction(c, c.functions[i], i + 1 == c.functions.size(), instanceWords);
            }
            CheckVirtualTable(c, where, inherited);
            CheckLayout(c, where, inherited);
        }
        CheckMembers(c, where, baseBlock);
    }

    void CheckAncestors(const Class& c, const std::string& where, long long baseBlock) {
        // Without ancestors the base block is exactly the two leading words; with ancestors it can
        // only be larger or equal.
        if (baseBlock < 2 || (c.ancestors.empty() && baseBlock != 2)) {
            Fail(Formatted("%s: instance word %d with %zu members leaves a base block of %lld words", where.c_str(),
                           c.instanceWord, c.members.size(), baseBlock));
        }
        // The list is flat: a direct base is followed by the ancestors it brings along, and those
        // are measured against the last direct base seen. With a direct base at word 2 and its own
        // ancestor at 4, nextFree becomes 6, the lowest word for the next direct base.
        std::set<int32_t> seen;
        long long directOffset = 0;
        long long nextFree = 2;  // where the next direct base's block begins at the earliest
        for (size_t k = 0; k < c.ancestors.size(); ++k) {
            const Ancestor& a = c.ancestors[k];
            const std::string at = Formatted("%s ancestor %zu", where.c_str(), k);
            if (!ValidClassReference(a.classReference)) {
                Fail(Formatted("%s: class reference %d outside the table", at.c_str(), a.classReference));
                continue;
            }
            const ClassReference& ref = lib_.classReferences[size_t(a.classReference)];
            if (ref.dependency == 0 && lib_.Text(ref.name) == lib_.Text(c.name))
                Fail(at + ": the class derives from itself");
            if (!seen.insert(a.classReference).second) Fail(at + ": " + lib_.Text(ref.name) + " appears twice");
            if (a.direct != 0 && a.direct != 1) Fail(Formatted("%s: direct word %d", at.c_str(), a.direct));
            // An inherited entry in front would have no direct base to be measured against.
            if (k == 0 && a.direct != 1) Fail(at + ": the first ancestor is not a direct base");
            if (a.direct == 1) {
                // The first direct base must start right behind the two leading words. Later ones
                // have only a lower bound, since a base's own members may lie in between and their
                // number isn't in the list.
                if (k == 0 ? a.offset != 2 : a.offset < nextFree) {
                    Fail(Formatted("%s: direct base block at word %d, expected %s%lld", at.c_str(), a.offset,
                                   k == 0 ? "" : "at least ", k == 0 ? 2LL : nextFree));
                }
                directOffset = a.offset;
                nextFree = a.offset + 2LL;
            } else if (a.offset < directOffset + 2) {
                Fail(Formatted("%s: inherited block at word %d lies outside its direct base's block at %lld",
                               at.c_str(), a.offset, directOffset));
            } else {
                nextFree = std::max(nextFree, a.offset + 2LL);
            }
            // A block takes at least two words, and both must lie ahead of the class's own
            // members. The sum is made in long long, so a huge offset from the file can't
            // overflow.
            if (a.offset + 2LL > baseBlock) {
                Fail(Formatted("%s: block at word %d runs into the class's own members at %lld", at.c_str(), a.offset,
                               baseBlock));
            }
        }
    }

    void CheckMembers(const Class& c, const std::string& where, long long baseBlock) {
        std::set<std::string> names;
        std::vector<int32_t> slots, referenceSlots;
        for (const Member& m : c.members) {
            const std::string at = where + " member " + lib_.Text(m.name);
            if (UseString(m.name, where + " member") && !names.insert(lib_.Text(m.name)).second)
                Fail(at + ": declared twice");
            if (m.type < 0 || m.type > 11) Fail(Formatted("%s: type code %d", at.c_str(), m.type));
            CheckTypeClass(m.type, m.typeClass, at);
            if (m.isPublic != 0 && m.isPublic != 1) Fail(Formatted("%s: public word %d", at.c_str(), m.isPublic));
            slots.push_back(m.slot);
            if (IsReferenceType(m.type)) referenceSlots.push_back(m.slot);
        }
        // Members may be listed in another order than their slots, so the slots are sorted before
        // the test that they run on from baseBlock. A gap, a repeat or a slot outside the range
        // breaks the run; the first break is enough to report.
        std::sort(slots.begin(), slots.end());
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i] != baseBlock + (long long)i) {
                Fail(Formatted("%s: member slots are not the words %lld to %lld", where.c_str(), baseBlock,
                               baseBlock + (long long)slots.size() - 1));
                break;
            }
        }
        // Both lists are sorted copies, so the order in section 12 doesn't matter, but a missing,
        // extra or repeated slot does.
        std::vector<int32_t> listed = c.referenceMembers;
        std::sort(listed.begin(), listed.end());
        std::sort(referenceSlots.begin(), referenceSlots.end());
        if (listed != referenceSlots)
            Fail(where + ": reference members of section 12 differ from the reference-typed members");
    }

    // A class-typed value names its class by reference; any other type has -1.
    void CheckTypeClass(int32_t type, int32_t typeClass, const std::string& at) {
        // Codes 5 and 11 are object and object[]. They may also carry -1, which TypeText shows as
        // the plain "object" or "object[]".
        if (type == 5 || type == 11) {
            if (typeClass != -1 && !ValidClassReference(typeClass))
                Fail(Formatted("%s: class reference %d outside the table", at.c_str(), typeClass));
        } else if (typeClass != -1) {
            Fail(Formatted("%s: class reference %d for a type without a class", at.c_str(), typeClass));
        }
    }

    // The name of a type as a signature shows it.
    std::string TypeText(int32_t type, int32_t typeClass) const {
        // Type 11 with a reference to class Foo reads "Foo[]". A code out of range yields "?", so
        // the comparison with the link name fails instead of indexing past kTypeNames.
        if ((type == 5 || type == 11) && typeClass != -1)
            return lib_.ClassReferenceName(typeClass) + (type == 11 ? "[]" : "");
        return type >= 0 && type <= 11 ? kTypeNames[type] : "?";
    }

    void CheckFunction(const Class& c, const Function& f, bool last, long long instanceWords) {
        const std::string className = lib_.Text(c.name);
        const std::string name = lib_.Text(f.name);
        const std::string at = "class " + className + ", " + (name.empty() ? "unnamed function" : name);
        UseString(f.name, at);
        // P, L and T are the counts of parameters, locals and temporaries. argumentWords is P + 1,
        // as the object itself is passed too. They are held as long long so that sums of arbitrary
        // words from the file can't overflow.
        const long long p = f.argumentWords - 1LL, l = f.locals, t = f.temporaries;
        const bool initialiser = (f.flags & 0x20) != 0;
        // Flag 0x20 and the last place must come together: one without the other is a violation,
        // in either direction.
        if (initialiser != last)
            Fail(at + (last ? ": the last record is not the initialiser (flags 0x20)"
                            : ": flags 0x20 on a record before the last"));
        if (f.flags & ~0x3Bu) Fail(Formatted("%s: function flags 0x%X outside 0x3B", at.c_str(), f.flags));
        // The initialiser's name is no link name, so CheckSignature can't judge it; its name and
        // fixed words are compared here. For class Foo the name must be "::Foo()".
        if (last) {
            if (name != "::" + className + "()") Fail(at + ": the initialiser is not named ::" + className + "()");
            if (f.flags != 0x20 || f.returnType != 0 || f.returnClass != -1 || f.slot != -1 || p != 0 || l != 0 ||
                !f.referenceSlots.empty() || f.hasLineTable) {
                Fail(Formatted(
                    "%s: initialiser words flags 0x%X, return %d/%d, slot %d, P+1 %d, L %d, R %zu, line table %d; "
                    "expected 0x20, 0/-1, -1, 1, 0, 0, none",
                    at.c_str(), f.flags, f.returnType, f.returnClass, f.slot, f.argumentWords, f.locals,
                    f.referenceSlots.size(), int(f.hasLineTable)));
            }
        } else {
            CheckSignature(className, f, at, p);
        }
        if (p < 0 || l < 0 || t < 0 || t > 8) {
            Fail(Formatted("%s: P+1 %d, L %d, T %d", at.c_str(), f.argumentWords, f.locals, f.temporaries));
        }
        // The frame numbers follow from P, L and T. With P = 2, L = 3 and T = 1 the frame advance
        // is 8, the base offset -2, the record offset 5 and the stack need at least 8.
        if (f.frameAdvance != l + t + 4) {
            Fail(Formatted("%s: frame advance %d, expected L + T + 4 = %lld", at.c_str(), f.frameAdvance, l + t + 4));
        }
        if (f.baseOffset != -p) Fail(Formatted("%s: base offset %d, expected -P = %lld", at.c_str(), f.baseOffset, -p));
        if (f.recordOffset != l + t + 1) {
            Fail(Formatted("%s: record offset %d, expected L + T + 1 = %lld", at.c_str(), f.recordOffset, l + t + 1));
        }
        if (f.stackNeed < l + t + 4) {
            Fail(Formatted("%s: stack need %d below L + T + 4 = %lld", at.c_str(), f.stackNeed, l + t + 4));
        }
        std::set<int32_t> distinct;
        // Slot 0 is the object and may not be listed; 1 to P are the parameters and P + 1 to P + L
        // the locals. Temporaries lie beyond that and are not allowed either.
        for (int32_t slot : f.referenceSlots) {
            if (slot < 1 || slot > p + l) {
                Fail(Formatted("%s: reference slot %d outside the parameters and locals 1 to %lld", at.c_str(), slot,
                               p + l));
            }
            if (!distinct.insert(slot).second) Fail(Formatted("%s: reference slot %d listed twice", at.c_str(), slot));
        }
        // Flag 0x02 marks a native function. It has to return here, because CheckCode would go on
        // to check instructions and line entries that a native function must not have.
        if (f.flags & 0x02) {
            if (!f.code.empty()) Fail(at + ": a native function with code");
            if (!f.hasLineTable || !f.lines.empty())
                Fail(at + ": a native function needs the line-table marker and no entries");
            return;
        }
        // The initialiser alone may have empty code.
        if (!last && f.code.empty()) Fail(at + ": no code");
        CheckCode(c, f, at, instanceWords);
    }

    void CheckSignature(const std::string& className, const Function& f, const std::string& at, long long p) {
        const LinkName link = ParseLinkName(lib_.Text(f.name));
        if (!link.valid) {
            Fail(at + ": not a link name");
            return;
        }
        if (link.className != className) Fail(at + ": link name of another class");
        if (f.returnType < 0 || f.returnType > 11) Fail(Formatted("%s: return type code %d", at.c_str(), f.returnType));
        CheckTypeClass(f.returnType, f.returnClass, at);
        // The record's type is turned into text and compared with the name, so code 5 with a
        // reference to Foo must stand for a link name beginning "$Foo@".
        if (link.returnType != TypeText(f.returnType, f.returnClass)) {
            Fail(Formatted("%s: return type %d/%d does not match the link name", at.c_str(), f.returnType,
                           f.returnClass));
        }
        if (f.slot < 0 || f.slot > 32767) Fail(Formatted("%s: slot %d", at.c_str(), f.slot));
        // Both bits must be set for this to fail: 0x02 is native and 0x10 is thread.
        if ((f.flags & 0x12) == 0x12) Fail(at + ": native and thread together");
        if ((f.flags & 0x10) && f.returnType != 0) Fail(at + ": a thread function that returns a value");
        // The return is needed because the loop below uses the slot number as a subscript into the
        // link name's parameters.
        if ((long long)link.parameters.size() != p) {
            Fail(Formatted("%s: P + 1 = %d for %zu parameters", at.c_str(), f.argumentWords, link.parameters.size()));
            return;
        }
        // Parameter slots count from 1, the list from 0. For "(int,string)" slot 2 must be among
        // the reference slots and slot 1 must not. Slots of locals are not compared, as the name
        // says nothing about them.
        std::set<int32_t> listed(f.referenceSlots.begin(), f.referenceSlots.end());
        for (int32_t slot = 1; slot <= p; ++slot) {
            const bool reference = IsReferenceTypeName(link.parameters[size_t(slot - 1)]);
            if (reference != (listed.count(slot) != 0)) {
                Fail(Formatted("%s: parameter slot %d (%s) %s the reference slots", at.c_str(), slot,
                               link.parameters[size_t(slot - 1)].c_str(), reference ? "missing from" : "wrongly in"));
            }
        }
    }

    void CheckCode(const Class& c, const Function& f, const std::string& at, long long instanceWords) {
        const DecodedCode decoded = DecodeCode(f.code);
        // After a decoding error the offsets of later instructions are unknown, so the remaining
        // code checks would have nothing to stand on.
        if (!decoded.error.empty()) {
            Fail(Formatted("%s: code at %04X: %s", at.c_str(), decoded.errorOffset, decoded.error.c_str()));
            return;
        }
        // Jumps, switch and wait targets and line entries must hit the first byte of an
        // instruction; this set tells such offsets from ones inside an operand.
        std::set<uint32_t> starts;
        for (const Instruction& ins : decoded.instructions) starts.insert(ins.offset);
        const auto target = [&](uint32_t offset, uint32_t from) {
            if (!starts.count(offset))
                Fail(Formatted("%s: code at %04X: target %04X is not an instruction of the code", at.c_str(), from,
                               offset));
        };
        // Counts the object's slot 0 as well: with argumentWords 3, L = 3 and T = 1 there are 7
        // slots, and 6 is the last one allowed.
        const long long frameSlots = (long long)f.argumentWords + f.locals + f.temporaries;  // me to P + L + T
        const bool isVoid = f.returnType == 0;
        const bool returnsReference = IsReferenceType(f.returnType);
        for (const Instruction& ins : decoded.instructions) {
            const OpcodeInfo& info = *FindOpcode(ins.opcode);
            const std::string here = Formatted("%s: code at %04X %s", at.c_str(), ins.offset, info.name);
            switch (info.form) {
                case OperandForm::Target:
                    target(uint32_t(ins.operand), ins.offset);
                    break;
                case OperandForm::Local:
                    if (ins.operand >= frameSlots) {
                        Fail(Formatted("%s: frame slot %d beyond P + L + T = %lld", here.c_str(), ins.operand,
                                       frameSlots - 1));
                    }
                    break;
                case OperandForm::Member:
                    if (ins.opcode >= 103 && (ins.operand < 2 || ins.operand >= instanceWords)) {
                        Fail(Formatted("%s: member word %d outside the instance's words 2 to %lld", here.c_str(),
                                       ins.operand, instanceWords - 1));
                    }
                    break;
                case OperandForm::Class:
                    if (!ValidClassReference(ins.operand))
                        Fail(Formatted("%s: class reference %d outside the table", here.c_str(), ins.operand));
                    break;
                case OperandForm::String:
                    UseString(ins.operand, here, false);
                    break;
                case OperandForm::SwitchTable:
                    // Strictly ascending also rules out a value that occurs twice. Starting at 1
                    // lets tables with no case or a single case through.
                    for (size_t i = 1; i < ins.caseValues.size(); ++i) {
                        if (ins.caseValues[i] <= ins.caseValues[i - 1])
                            Fail(here + ": case values not in strictly ascending order");
                    }
                    for (uint32_t t : ins.targets) target(t, ins.offset);
                    break;
                case OperandForm::WaitTable:
                    // A message entry holds two string indexes, and both count as uses by code.
                    for (const auto& message : ins.messages) {
                        UseString(message.first, here, false);
                        UseString(message.second, here, false);
                    }
                    for (uint32_t t : ins.targets) target(t, ins.offset);
                    break;
                default:
                    break;
            }
            const std::string op = info.name;
            // The three return instructions divide the types between them: OP_Return for void,
            // OP_ReturnValue for plain values, OP_ReturnRef for what IsReferenceType names. A
            // string function that ends in OP_ReturnValue is reported.
            if ((op == "OP_Return" && !isVoid) || (op == "OP_ReturnValue" && (isVoid || returnsReference)) ||
                (op == "OP_ReturnRef" && !returnsReference)) {
                Fail(Formatted("%s: does not match the return type %d", here.c_str(), f.returnType));
            }
        }
        if (!decoded.instructions.empty()) {
            // The last instruction must send control elsewhere, or execution would go on into the
            // bytes behind the code.
            const std::string lastOp = FindOpcode(decoded.instructions.back().opcode)->name;
            if (lastOp != "OP_Return" && lastOp != "OP_ReturnValue" && lastOp != "OP_ReturnRef" &&
                lastOp != "OP_Jump" && lastOp != "OP_Switch" && lastOp != "OP_Wait") {
                Fail(at + ": the code can run past its end (last instruction " + lastOp + ")");
            }
        }
        CheckLines(f, at, starts);
        CheckDepth(c, f, at, decoded);
    }

    void CheckLines(const Function& f, const std::string& at, const std::set<uint32_t>& starts) {
        if (!f.hasLineTable) {
            // The initialiser, marked by flag 0x20, is the one kind of function that may lack the
            // marker.
            if (!(f.flags & 0x20)) Fail(at + ": no line-table marker after the code");
            return;
        }
        // An entry at offset 0 gives the code ahead of the second entry a line too.
        if (!f.code.empty() && (f.lines.empty() || f.lines[0].offset != 0))
            Fail(at + ": line table does not start at offset 0");
        for (size_t i = 0; i < f.lines.size(); ++i) {
            const LineEntry& e = f.lines[i];
            // The sign is tested before the conversion, which would turn a negative offset into a
            // large positive one.
            if (e.offset < 0 || !starts.count(uint32_t(e.offset)))
                Fail(Formatted("%s: line entry %zu at %d is not an instruction", at.c_str(), i, e.offset));
            if (e.line < 1) Fail(Formatted("%s: line entry %zu has line %d", at.c_str(), i, e.line));
            if (i > 0 && e.offset <= f.lines[i - 1].offset)
                Fail(Formatted("%s: line entry %zu does not follow its predecessor", at.c_str(), i));
            if (i > 0 && e.line == f.lines[i - 1].line)
                Fail(Formatted("%s: line entry %zu repeats line %d", at.c_str(), i, e.line));
        }
    }

    // The return type of a call through the class's own virtual table, from
    // the link name of the function in that slot; -1 when unknown.
    int CallResult(const Class& c, uint16_t slot, int32_t parameters, const std::string& here) {
        if (slot >= c.virtualTable.size()) {
            Fail(Formatted("%s: slot %u beyond the virtual table of %zu", here.c_str(), slot, c.virtualTable.size()));
            return -1;
        }
        // The slot leads to a function reference and that to a link name, which states the
        // parameters and the return type. A wrong argument count is reported, yet the result is
        // still given so that the depth count can go on.
        const LinkName link = ParseLinkName(lib_.FunctionReferenceName(c.virtualTable[slot].functionReference));
        if (!link.valid) return -1;
        if (int32_t(link.parameters.size()) != parameters) {
            Fail(Formatted("%s: %d arguments for %zu parameters", here.c_str(), parameters, link.parameters.size()));
        }
        return link.returnType == "void" ? 0 : 1;
    }

    // The operand-stack depth as the generator counts it, instruction after
    // instruction in code order; D is its greatest value. Calls whose callee
    // the library cannot tell leave D unchecked.
    void CheckDepth(const Class& c, const Function& f, const std::string& at, const DecodedCode& decoded) {
        // A handler starts with a word on the stack that no instruction before it pushed, so the
        // targets of the wait tables are gathered before the walk.
        std::set<uint32_t> handlers;
        for (const Instruction& ins : decoded.instructions) {
            if (FindOpcode(ins.opcode)->form == OperandForm::WaitTable)
                handlers.insert(ins.targets.begin(), ins.targets.end());
        }
        // The mark is what lets a call be resolved: when the receiver is a copy of the running
        // object, its class's virtual table is known. For other receivers the result is unknown.
        std::vector<uint8_t> stack;  // 1: a copy of me
        size_t greatest = 0;
        for (const Instruction& ins : decoded.instructions) {
            const OpcodeInfo& info = *FindOpcode(ins.opcode);
            const std::string here = Formatted("%s: code at %04X %s", at.c_str(), ins.offset, info.name);
            if (handlers.count(ins.offset)) {
                stack.push_back(0);  // the message a handler starts with
                greatest = std::max(greatest, stack.size());
            }
            int pops = info.pops, pushes = info.pushes;
            if (info.pops == kCallEffect) {
                // The operand is minus the number of arguments. With operand -2 and 4 words on the
                // stack, the receiver is at index 4 - 1 - 2 = 1, and the call takes 3 words: the
                // receiver and two arguments.
                const int32_t parameters = -ins.operand;
                if (parameters < 0 || size_t(parameters) >= stack.size()) {
                    Fail(Formatted("%s: receiver at %d outside the %zu words on the stack", here.c_str(), ins.operand,
                                   stack.size()));
                    return;
                }
                pops = parameters + 1;
                // Read before the words are popped, since the mark goes with them.
                const bool onMe = stack[stack.size() - 1 - size_t(parameters)] != 0;
                const std::string op = info.name;
                if (op == "OP_StartThread") {
                    pushes = 0;
                } else if (op == "OP_CallInherited") {
                    // An inherited call runs the base's version of the current function, so both
                    // its arguments and its result must be those of the running function.
                    if (parameters != f.argumentWords - 1LL)
                        Fail(here + ": arguments differ from the running function's");
                    pushes = f.returnType == 0 ? 0 : 1;
                } else if (onMe) {
                    pushes = CallResult(c, ins.slot, parameters, here);
                    if (pushes < 0) return;
                } else {
                    // Whether this call leaves a result is unknown, so a count from here on would
                    // be a guess. Leaving early skips the comparison with the stack need.
                    return;
                }
            }
            // Must come before the pop: size() - pops would wrap, and resize would be asked for an
            // enormous stack.
            if (size_t(pops) > stack.size()) {
                Fail(Formatted("%s: takes %d words from a stack of %zu", here.c_str(), pops, stack.size()));
                return;
            }
            const std::string op = info.name;
            // The copying and swapping instructions are handled apart so that the marks move with
            // their words. Treated as plain pops and pushes they would put 0 in place of the mark,
            // and a later call on the copied object would end the check.
            if (op == "OP_Dup" || op == "OP_DupRef") {
                stack.push_back(stack.back());
            } else if (op == "OP_Dup2Ref") {
                const uint8_t under = stack[stack.size() - 2], top = stack.back();
                stack.push_back(under);
                stack.push_back(top);
            } else if (op == "OP_Swap") {
                std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
            } else {
                stack.resize(stack.size() - size_t(pops));
                // A mark is born in one place: loading frame slot 0, the object itself, as a
                // reference.
                for (int i = 0; i < pushes; ++i) stack.push_back(op == "OP_LoadLocalRef" && ins.operand == 0 ? 1 : 0);
            }
            greatest = std::max(greatest, stack.size());
        }
        if (!stack.empty())
            Fail(Formatted("%s: %zu words left on the operand stack at the end of the code", at.c_str(), stack.size()));
        // Solves stackNeed = L + T + 4 + D for D. With L = 3, T = 1 and a stack need of 10, D is
        // 2, and the walk must have peaked at exactly 2 words.
        const long long depth = f.stackNeed - ((long long)f.locals + f.temporaries + 4);
        if (depth != (long long)greatest) {
            Fail(Formatted("%s: stack need %d gives D = %lld, the code reaches %zu", at.c_str(), f.stackNeed, depth,
                           greatest));
        }
    }

    void CheckVirtualTable(const Class& c, const std::string& where, int32_t inherited) {
        // A class without ancestors has nothing to inherit, so its table must hold just its own
        // functions.
        if (inherited < 0 || (c.ancestors.empty() && inherited != 0)) {
            Fail(Formatted("%s: virtual table of %zu for %zu own functions", where.c_str(), c.virtualTable.size(),
                           c.functions.size() - 1));
            return;
        }
        std::vector<int32_t> ownSlots;
        for (size_t i = 0; i + 1 < c.functions.size(); ++i) {
            const Function& f = c.functions[i];
            ownSlots.push_back(f.slot);
            // Skipped here because it can't be used as a subscript; the run of slots checked below
            // breaks on it and reports it.
            if (f.slot < 0 || size_t(f.slot) >= c.virtualTable.size()) continue;
            const VirtualEntry& e = c.virtualTable[size_t(f.slot)];
            if (lib_.FunctionReferenceName(e.functionReference) != lib_.Text(f.name) || e.blockOffset != 0) {
                Fail(Formatted("%s: virtual slot %d does not hold its own function %s at block 0", where.c_str(),
                               f.slot, lib_.Text(f.name).c_str()));
            }
        }
        // The inherited slots come first and the class's own functions take the end of the table.
        // A table of 7 with 3 own functions leaves inherited = 4, so the own slots must be 4, 5
        // and 6, in whatever order the records list them.
        std::sort(ownSlots.begin(), ownSlots.end());
        for (size_t i = 0; i < ownSlots.size(); ++i) {
            if (ownSlots[i] != inherited + int32_t(i)) {
                Fail(Formatted("%s: own function slots are not %d to %zu", where.c_str(), inherited,
                               c.virtualTable.size() - 1));
                break;
            }
        }
        for (size_t s = 0; s < c.virtualTable.size(); ++s) {
            const VirtualEntry& e = c.virtualTable[s];
            const std::string at = Formatted("%s virtual slot %zu", where.c_str(), s);
            if (e.functionReference < 0 || size_t(e.functionReference) >= lib_.functionReferences.size()) {
                Fail(Formatted("%s: function reference %d outside the table", at.c_str(), e.functionReference));
                continue;
            }
            const int32_t owner = lib_.functionReferences[size_t(e.functionReference)].classReference;
            const ClassReference* ref = ValidClassReference(owner) ? &lib_.classReferences[size_t(owner)] : nullptr;
            const bool own = ref && ref->dependency == 0 && lib_.Text(ref->name) == lib_.Text(c.name);
            // Block 0 stands for the class itself, so the function there must be its own, also
            // when it sits in one of the inherited slots.
            if (e.blockOffset == 0) {
                if (!own) Fail(at + ": block 0 holds a function of another class");
                continue;
            }
            // Another offset must be one from the ancestor list, and that ancestor must be the
            // class whose function the slot refers to.
            const auto ancestor = std::find_if(c.ancestors.begin(), c.ancestors.end(),
                                               [&](const Ancestor& a) { return a.offset == e.blockOffset; });
            if (ancestor == c.ancestors.end() || ancestor->classReference != owner) {
                Fail(Formatted("%s: block %d is not the block of the class that declares the function", at.c_str(),
                               e.blockOffset));
            }
        }
    }

    void CheckLayout(const Class& c, const std::string& where, int32_t inherited) {
        // Two triples for each ancestor, in the list's order, and one for the class itself. The
        // subscripts 2k and 2k + 1 below depend on this count, hence the return when it is off.
        const size_t expected = 2 * c.ancestors.size() + 1;
        if (c.layout.size() != expected) {
            Fail(Formatted("%s: %zu layout triples, expected 2 x %zu + 1", where.c_str(), c.layout.size(),
                           c.ancestors.size()));
            return;
        }
        for (size_t k = 0; k < c.ancestors.size(); ++k) {
            // Wide because -x would overflow for the lowest 32-bit value. An ancestor at word 4
            // must have the triples {0, 4, -4} and {1, 5, b}, where b is a slot base from 0 to the
            // number of inherited slots.
            const long long x = c.ancestors[k].offset;
            const LayoutEntry& a = c.layout[2 * k];
            const LayoutEntry& b = c.layout[2 * k + 1];
            if (a.kind != 0 || a.index != x || a.value != -x) {
                Fail(Formatted("%s: layout triple %zu is {%d, %d, %d}, expected {0, %lld, %lld}", where.c_str(), 2 * k,
                               a.kind, a.index, a.value, x, -x));
            }
            if (b.kind != 1 || b.index != x + 1 || b.value < 0 || b.value > inherited) {
                Fail(Formatted("%s: layout triple %zu is {%d, %d, %d}, expected {1, %lld, a slot base 0 to %d}",
                               where.c_str(), 2 * k + 1, b.kind, b.index, b.value, x + 1, inherited));
            }
        }
        const LayoutEntry& own = c.layout.back();
        if (own.kind != 1 || own.index != 1 || own.value != 0) {
            Fail(Formatted("%s: last layout triple is {%d, %d, %d}, expected {1, 1, 0}", where.c_str(), own.kind,
                           own.index, own.value));
        }
    }

    // The Reading is changed only through Fail; the library inside it is reached through a const
    // reference.
    Reading& r_;
    const Library& lib_;
    const uint8_t* area_;
    size_t areaSize_;
    // The pointers lead into the library's vectors, so the tables are good as long as those are
    // not resized.
    std::unordered_map<std::string, const Class*> ownClasses_;
    std::unordered_map<std::string, const Function*> ownFunctions_;
    std::vector<int32_t> writerOrder_;
    std::set<int32_t> codeStrings_;
};

}  // namespace

// An index outside the pool gives an empty text, so messages can name a record whose index is bad.
// An empty result alone doesn't show that the index was wrong.
std::string Library::Text(int32_t index) const {
    return index >= 0 && size_t(index) < strings.size() ? strings[size_t(index)] : std::string();
}

std::string Library::ClassReferenceName(int32_t index) const {
    // Two lookups, each with its own bounds: a valid reference with a bad name index ends in an
    // empty text too.
    return index >= 0 && size_t(index) < classReferences.size() ? Text(classReferences[size_t(index)].name)
                                                                : std::string();
}

std::string Library::FunctionReferenceName(int32_t index) const {
    return index >= 0 && size_t(index) < functionReferences.size() ? Text(functionReferences[size_t(index)].name)
                                                                   : std::string();
}

uint32_t PoolBucket(const std::string& text) {
    uint32_t h = 0;
    // The cast to signed char makes the result the same whether plain char is signed or not; a
    // byte of 0xFF adds -1. The sum wraps in 32 bits. For "ab" it is 97 x 3 + 98 = 389, and 389 %
    // 61 is bucket 23.
    for (char c : text) h = h * 3 + uint32_t(int32_t(static_cast<signed char>(c)));
    return h % 61;
}

Reading ReadLibrary(const uint8_t* data, size_t size) {
    Reading reading;
    // The reader fills this Reading directly. It must still exist when Checker runs, because the
    // pool area is handed over from it.
    Reader reader(data, size, reading);
    reader.Run();
    // Cross-record rules need every record; a cut-off image has its cut reported.
    if (reading.complete) Checker(reading, reader.PoolArea(), reader.PoolAreaSize()).Run();
    // Makes sure that an incomplete reading comes with at least one violation, so an empty list
    // can't be mistaken for success.
    if (!reading.complete && reading.violations.empty())
        reading.violations.push_back("the image could not be read to its end");
    return reading;
}

bool ParseHexListing(const std::string& text, Bytes& out, std::string& error) {
    // Digits are gathered across spaces, line ends and comments and paired only at the end, so "4
    // C" still makes the byte 0x4C.
    std::string digits;
    size_t line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A comment is skipped up to the character before the line end, so that the line end
        // itself is still seen and counted.
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '\n') {
            ++line;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            // The test converts to unsigned char because isxdigit is undefined for negative
            // values, which bytes above 0x7F can have as plain char.
            digits += c;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            error = Formatted("line %zu: '%c' is not a hexadecimal digit", line, c);
            return false;
        }
    }
    if (digits.size() % 2 != 0) {
        error = "an odd number of hexadecimal digits";
        return false;
    }
    // out is written only here, so a failed parse leaves the caller's bytes as they were.
    out = Hex(digits.c_str());
    return true;
}

}  // namespace Gsl
