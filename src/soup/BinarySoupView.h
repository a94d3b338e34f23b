// Loaded binary soups: the file image with its edit overlay (TDBBinaryFile),
// the read-only container view of one body (TDBBinarySoup) and the value node
// whose bytes live in the image (TDBDataChunk). Views walk the image on
// demand; edits made through them are kept in the overlay, never in the image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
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

private:
    struct AlignedFree {
        void operator()(uint8_t* bytes) const;
    };
    void DropBody();

    int32_t version_ = 0;
    int32_t bodyLength_ = 0;
    std::unique_ptr<uint8_t[], AlignedFree> body_;
    BinarySoupOverlay overlay_;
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

private:
    const uint8_t* End() const { return body_ + length_; }
    bool IsHidden(const BinaryRecord& record) const;
    // Brings the table of what this view shows up to the file's edit generation.
    void RefreshTable();
    MPPtr<ACSChunk> MakeLegacyText(const BinaryRecord& record);
    MPPtr<ACSChunk> MakeAlignedRaw(const BinaryRecord& record);

    MPPtr<TDBBinaryFile> file_;
    const uint8_t* body_;
    uint32_t length_;

    // Cached per view, valid for one edit generation: enumerating a body costs one walk.
    bool tableKnown_ = false;
    uint64_t tableGeneration_ = 0;
    std::vector<uint32_t> visible_;  // offsets of the visible records in the body
    std::vector<const BinaryOverlayEntry*> added_;
};

// A read-only value of a loaded file. Its bytes are borrowed from the image,
// or owned when the record's text had to be converted; either way the node
// remembers its record's payload address, which is what a removal hides.
class TDBDataChunk : public ACSChunk {
public:
    TDBDataChunk(MPPtr<TDBBinaryFile> file, const uint8_t* payload, int32_t type, const uint8_t* data, uint32_t size);
    TDBDataChunk(MPPtr<TDBBinaryFile> file, const uint8_t* payload, int32_t type, std::vector<uint8_t> ownBytes);

    const uint8_t* GetData() override { return data_; }
    uint32_t GetDataSize() override { return size_; }
    int32_t GetType() override { return type_; }

    TDBBinaryFile* GetFile() const { return file_.Get(); }
    const uint8_t* GetPayload() const { return payload_; }

private:
    MPPtr<TDBBinaryFile> file_;
    std::vector<uint8_t> ownBytes_;
    const uint8_t* payload_;
    const uint8_t* data_;
    uint32_t size_;
    int32_t type_;
};
