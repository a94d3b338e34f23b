// Loaded binary soups: the file image with its edit overlay (TDBBinaryFile),
// the read-only container view of one body (TDBBinarySoup) and the value node
// whose bytes live in the image (TDBDataChunk). Views walk the image on
// demand; edits made through them are kept in the overlay, never in the image.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/BlockList.h"
#include "ryn/PString.h"
#include "soup/BinarySoup.h"
#include "soup/Soup.h"

class TStream;

// A tag added through a view of one body.
struct BinaryOverlayEntry {
    const uint8_t* owner = nullptr;  // the body the tag belongs to
    MPPtr<ACSChunk> node;
    Ryn::PString name;
};

// The edits made through the views of one loaded file: records hidden by a
// removal, keyed by (payload address, body address), and added tags. Every
// change moves the edit generation on, so views can tell when what they
// cached about their body has gone stale.
class BinarySoupOverlay {
public:
    BinarySoupOverlay() = default;
    BinarySoupOverlay(const BinarySoupOverlay&) = delete;
    BinarySoupOverlay& operator=(const BinarySoupOverlay&) = delete;

    // False until the first edit: lookups of a file never edited skip the overlay.
    bool IsActive() const { return active_; }
    uint64_t Generation() const { return generation_; }

    bool IsHidden(const uint8_t* payload, const uint8_t* owner) const;
    void Hide(const uint8_t* payload, const uint8_t* owner);

    void Add(const uint8_t* owner, const Ryn::PString& name, const MPPtr<ACSChunk>& node);
    // Removes the body's added entry holding that very node; false when there is none.
    bool RemoveAdded(const uint8_t* owner, const ACSChunk* node);
    bool HasAdded(const uint8_t* owner, const ACSChunk* node);
    // The body's first added entry with that name, or null.
    const BinaryOverlayEntry* FindAdded(const uint8_t* owner, const Ryn::PString& name);
    // The body's added entries in overlay order.
    void CollectAdded(const uint8_t* owner, std::vector<const BinaryOverlayEntry*>& out);

private:
    struct HiddenKey {
        const uint8_t* payload;
        const uint8_t* owner;
        bool operator==(const HiddenKey& o) const { return payload == o.payload && owner == o.owner; }
    };
    struct HiddenKeyHash {
        size_t operator()(const HiddenKey& k) const;
    };

    BlockList<BinaryOverlayEntry, 16>::Iterator FindAddedEntry(const uint8_t* owner, const ACSChunk* node);
    void Changed();

    BlockList<BinaryOverlayEntry, 16> entries_;
    std::unordered_set<HiddenKey, HiddenKeyHash> hidden_;
    uint64_t generation_ = 0;
    bool active_ = false;
};

// A loaded file of some soup format.
class ACSFile : public ReferenceCountMP {
public:
    virtual bool Read(TStream& stream) = 0;
    virtual MPPtr<ACSChunk> GetRoot() = 0;
};

// One loaded binary soup: the header's version, the body image (kept at a
// 16-byte-aligned address, so the padding of aligned records follows from
// their offset in the file) and the overlay of the edits made through views.
class TDBBinaryFile : public ACSFile {
public:
    TDBBinaryFile() = default;

    // Reads the header and the body from the stream's position; see BinarySoup.h.
    bool Read(TStream& stream) override;
    // The view over the whole body; NoTag without a body or for a version other than 0 and 1.
    MPPtr<ACSChunk> GetRoot() override;
    // The records of the body, and of every nested body, lie whole inside their
    // bodies, with names ending in their NUL, no deeper than kMaxBinarySoupNesting.
    static bool ValidateBody(const uint8_t* start, uint32_t length);

    int32_t GetVersion() const { return version_; }
    const uint8_t* GetBody() const { return body_.get(); }
    int32_t GetBodyLength() const { return bodyLength_; }
    BinarySoupOverlay& Overlay() { return overlay_; }

    // The interned name of a record's name text. A file repeats a small
    // vocabulary of names, so those met before come from a table of its own
    // instead of the program's locked intern table.
    Ryn::PString InternName(std::string_view text);

private:
    struct AlignedFree {
        void operator()(uint8_t* bytes) const;
    };
    struct NameSlot {
        uint64_t hash = 0;
        Ryn::PString name;
    };
    void DropBody();

    int32_t version_ = 0;
    int32_t bodyLength_ = 0;
    std::unique_ptr<uint8_t[], AlignedFree> body_;
    BinarySoupOverlay overlay_;
    std::vector<NameSlot> names_;
    size_t namesUsed_ = 0;
    // Held while the table is used; a reader that finds it held goes to the
    // program's table instead of waiting.
    std::atomic_flag namesBusy_;  // clear when made
};

// The read-only container view of one body of a loaded file. Lookups walk the
// records; removals and additions go to the file's overlay, so every view of
// the body sees them.
class TDBBinarySoup : public ACSChunk {
public:
    TDBBinarySoup(MPPtr<TDBBinaryFile> file, const uint8_t* body, uint32_t length);

    MPPtr<ACSChunk> GetNamedTag(const Ryn::PString& name) override;
    MPPtr<ACSChunk> FindNamedTag(const Ryn::PString& name) override;
    int32_t CountTags() override;
    bool GetTagAt(int32_t index, Ryn::PString& name, MPPtr<ACSChunk>& node) override;
    void AddTag(const Ryn::PString& name, const MPPtr<ACSChunk>& node) override;
    void RemoveTag(ACSChunk* node) override;
    MPPtr<ACSChunk> CreateTag(int32_t type, const MPPtr<ACSRawDataCore>& core) override;
    int32_t GetType() override { return kTagContainer; }

    // The node of one record of this body; a new object on every call.
    MPPtr<ACSChunk> MakeChunk(const BinaryRecord& record);

    TDBBinaryFile* GetFile() const { return file_.Get(); }
    const uint8_t* GetBody() const { return body_; }
    uint32_t GetLength() const { return length_; }

private:
    const uint8_t* End() const { return body_ + length_; }
    bool IsHidden(const BinaryRecord& record) const;
    // Brings the table of what this view shows up to the file's edit generation.
    void RefreshTable();
    // Reads the i-th visible record (i below the record count).
    bool VisibleRecord(uint32_t i, BinaryRecord& record);

    MPPtr<TDBBinaryFile> file_;
    const uint8_t* body_;
    uint32_t length_;

    // Cached per view, valid for one edit generation: enumerating a body costs
    // one walk to count and one to read. While the file has never been edited
    // every record is visible and GetTagAt steps on from the record it read
    // last; after an edit the offsets of the visible records are listed.
    bool tableKnown_ = false;
    bool listed_ = false;
    uint64_t tableGeneration_ = 0;
    uint32_t records_ = 0;  // visible records
    std::vector<uint32_t> visible_;  // offsets of the visible records, when listed
    std::vector<const BinaryOverlayEntry*> added_;
    int32_t cursorIndex_ = -1;  // the record at cursorOffset_: the one after the record read last
    uint32_t cursorOffset_ = 0;
};

// A read-only value of a loaded file. Its bytes are borrowed from the image,
// or owned when the record's text had to be converted; either way the node
// remembers its record's payload address, which is what a removal hides.
class TDBDataChunk : public ACSChunk {
public:
    TDBDataChunk(MPPtr<TDBBinaryFile> file, const uint8_t* payload, int32_t type, const uint8_t* data, uint32_t size);
    TDBDataChunk(MPPtr<TDBBinaryFile> file, const uint8_t* payload, int32_t type, const std::vector<uint8_t>& ownBytes);

    const uint8_t* GetData() override { return data_; }
    uint32_t GetDataSize() override { return size_; }
    int32_t GetType() override { return type_; }

    TDBBinaryFile* GetFile() const { return file_.Get(); }
    const uint8_t* GetPayload() const { return payload_; }

private:
    MPPtr<TDBBinaryFile> file_;
    std::unique_ptr<uint8_t[]> ownBytes_;  // only for a converted text
    const uint8_t* payload_;
    const uint8_t* data_;
    uint32_t size_;
    int32_t type_;
};

// The tag type and value bytes that a record other than a container's reads
// as: what the node TDBBinarySoup::MakeChunk makes of it gives. A version-0
// text is converted into `scratch`, valid until it is used again.
struct BinaryRecordValue {
    int32_t type;
    const uint8_t* data;  // null when there are no bytes
    uint32_t size;
};
BinaryRecordValue ReadLegacyTextValue(const BinaryRecord& record, std::vector<uint8_t>& scratch);
BinaryRecordValue ReadAlignedRawValue(const TDBBinaryFile& file, const BinaryRecord& record);

inline BinaryRecordValue ReadRecordValue(const TDBBinaryFile& file, const BinaryRecord& record,
                                         std::vector<uint8_t>& scratch) {
    const uint8_t* data = record.payloadSize ? record.payload : nullptr;
    switch (record.type) {
        case kRecordInts: return {kTagInts, data, record.payloadSize};
        case kRecordFloats: return {kTagFloats, data, record.payloadSize};
        case kRecordRaw: return {kTagRaw, data, record.payloadSize};
        case kRecordKUID: return {kTagKUID, data, record.payloadSize};
        case kRecordText:
            if (file.GetVersion() == 0 && record.payloadSize > 0) return ReadLegacyTextValue(record, scratch);
            return {kTagText, data, record.payloadSize};
        case kRecordAlignedRaw: return ReadAlignedRawValue(file, record);
        default: return {kTagNone, nullptr, 0};
    }
}

// Walks every tag under a container depth first, in the order of CountTags
// and GetTagAt (an index GetTagAt refuses is passed over), calling the
// sink's Value(name, type, data, size) for a value, and Enter(name) and
// Leave() around the tags of a container. The records of a loaded binary
// soup are read where they lie, without a node or an interned name for
// each: the walk costs what reading the file's bytes costs. Any other
// container, and a tag added to a loaded view, is walked through GetTagAt.
// The names and bytes handed over are valid during the call only, and the
// sink must not edit the soup.
template <class Sink>
void WalkSoupTags(ACSChunk* container, Sink& sink);

namespace soup_walk {

template <class Sink>
void Container(ACSChunk* container, Sink& sink, std::vector<uint8_t>& scratch);

template <class Sink>
void Node(std::string_view name, ACSChunk* node, Sink& sink, std::vector<uint8_t>& scratch) {
    if (node->GetType() == kTagContainer) {
        sink.Enter(name);
        Container(node, sink, scratch);
        sink.Leave();
        return;
    }
    const uint32_t size = node->GetDataSize();
    const uint8_t* data = node->GetData();
    sink.Value(name, node->GetType(), size ? data : nullptr, data ? size : 0);
}

template <class Sink>
void Body(TDBBinaryFile& file, const uint8_t* body, uint32_t length, Sink& sink, std::vector<uint8_t>& scratch) {
    BinarySoupOverlay& overlay = file.Overlay();
    const bool edited = overlay.IsActive();
    const uint8_t* end = body + length;
    BinaryRecord record;
    for (const uint8_t* p = body; ReadBinaryRecord(p, end, record); p += record.size) {
        if (edited && overlay.IsHidden(record.payload, body)) continue;
        if (record.type == kRecordContainer) {
            sink.Enter(record.NameText());
            Body(file, record.payload, record.payloadSize, sink, scratch);
            sink.Leave();
            continue;
        }
        const BinaryRecordValue value = ReadRecordValue(file, record, scratch);
        sink.Value(record.NameText(), value.type, value.data, value.size);
    }
    if (!edited) return;
    std::vector<const BinaryOverlayEntry*> added;
    overlay.CollectAdded(body, added);
    for (const BinaryOverlayEntry* entry : added) {
        // GetTagAt refuses an added tag with the empty name.
        if (!entry->name.IsEmpty()) Node(entry->name.View(), entry->node.Get(), sink, scratch);
    }
}

template <class Sink>
void Container(ACSChunk* container, Sink& sink, std::vector<uint8_t>& scratch) {
    if (auto* view = dynamic_cast<TDBBinarySoup*>(container)) {
        Body(*view->GetFile(), view->GetBody(), view->GetLength(), sink, scratch);
        return;
    }
    const int32_t count = container->CountTags();
    Ryn::PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = 0; i < count; ++i) {
        if (container->GetTagAt(i, name, node)) Node(name.View(), node.Get(), sink, scratch);
    }
}

}  // namespace soup_walk

template <class Sink>
void WalkSoupTags(ACSChunk* container, Sink& sink) {
    if (!container) return;
    std::vector<uint8_t> scratch;
    soup_walk::Container(container, sink, scratch);
}
