// Views over a loaded binary soup: container views that walk the records of
// one body, value nodes that borrow their bytes from the image, and the
// overlay that records removals and additions made through the views.
#include "soup/BinarySoupView.h"

#include <cstring>
#include <functional>
#include <string_view>

#include "core/TextEncoding.h"
#include "os/Assert.h"

namespace {

constexpr uintptr_t kAlignedRecordBoundary = 16;
constexpr size_t kFirstNameSlots = 64;
constexpr size_t kMostNameSlots = 16384;

uint64_t NameHash(std::string_view text) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    uint64_t tail = 0;
    for (size_t k = 0; i < text.size(); ++i, k += 8) tail |= uint64_t(static_cast<unsigned char>(text[i])) << k;
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 32);
}
// A Windows-1252 text grows at most threefold in UTF-8, so two rounds of
// growing always suffice; the bound only guards against a misreporting converter.
constexpr int kConversionRounds = 4;

// Calls visit (record, offset) for each record of the body in file order
// until it returns false. Bodies are validated when loaded, so the checks of
// ReadBinaryRecord only ever end the walk at the body's end.
template <class Visit>
void WalkRecords(const uint8_t* body, uint32_t length, Visit&& visit) {
    const uint8_t* end = body + length;
    const uint8_t* p = body;
    BinaryRecord record;
    while (ReadBinaryRecord(p, end, record)) {
        if (!visit(record, uint32_t(p - body))) return;
        p += record.size;
    }
    KORVEX_ASSERT(p <= end && end - p <= 5);
}

// Whether the record's name text equals the given text, which holds no NUL.
bool NameEquals(const BinaryRecord& record, const char* text, uint32_t length) {
    // The name's last byte is its NUL, so name[length] lies inside it.
    if (record.nameSize < length + 1) return false;
    return record.name[length] == 0 && std::memcmp(record.name, text, length) == 0;
}

// A text of a version-0 file as UTF-8 with one NUL: the bytes before the
// payload's first NUL, converted from the ANSI page when any has the high bit
// set; a text that cannot be converted is empty.
std::vector<uint8_t> LegacyTextAsUtf8(const uint8_t* payload, uint32_t size) {
    const void* nul = std::memchr(payload, 0, size);
    const uint32_t length = nul ? uint32_t(static_cast<const uint8_t*>(nul) - payload) : size;
    std::vector<uint8_t> text(payload, payload + length);
    text.push_back(0);
    bool high = false;
    for (uint32_t i = 0; i < length && !high; ++i) high = payload[i] >= 0x80;
    if (!high) return text;

    for (int round = 0; round < kConversionRounds; ++round) {
        const int result =
            ConvertCodePage(reinterpret_cast<char*>(text.data()), int(text.size()), kCodePageAnsi, kCodePageUtf8);
        if (result == 0) {
            text.resize(std::strlen(reinterpret_cast<const char*>(text.data())) + 1);
            return text;
        }
        if (result < 0 || size_t(result) <= text.size()) break;
        text.resize(size_t(result), 0);
    }
    return std::vector<uint8_t>(1, 0);
}

}  // namespace

// ---- overlay ----

size_t BinarySoupOverlay::HiddenKeyHash::operator()(const HiddenKey& k) const {
    return std::hash<const void*>()(k.payload) ^ (std::hash<const void*>()(k.owner) * 31);
}

void BinarySoupOverlay::Changed() {
    active_ = true;
    ++generation_;
}

bool BinarySoupOverlay::IsHidden(const uint8_t* payload, const uint8_t* owner) const {
    return active_ && hidden_.count(HiddenKey{payload, owner}) != 0;
}

void BinarySoupOverlay::Hide(const uint8_t* payload, const uint8_t* owner) {
    hidden_.insert(HiddenKey{payload, owner});
    Changed();
}

void BinarySoupOverlay::Add(const uint8_t* owner, const Ryn::PString& name, const MPPtr<ACSChunk>& node) {
    entries_.PushBack(BinaryOverlayEntry{owner, node, name});
    Changed();
}

BlockList<BinaryOverlayEntry, 16>::Iterator BinarySoupOverlay::FindAddedEntry(const uint8_t* owner,
                                                                            const ACSChunk* node) {
    auto it = entries_.Begin();
    while (!it.IsEnd() && !(it.Get()->owner == owner && it.Get()->node.Get() == node)) it.Next();
    return it;
}

// Erased rather than cleared for reuse: a tag set again through a view goes
// to the end of the body's order, as it does in every other soup.
bool BinarySoupOverlay::RemoveAdded(const uint8_t* owner, const ACSChunk* node) {
    auto it = FindAddedEntry(owner, node);
    if (it.IsEnd()) return false;
    entries_.Erase(it);
    Changed();
    return true;
}

bool BinarySoupOverlay::HasAdded(const uint8_t* owner, const ACSChunk* node) {
    return node && !FindAddedEntry(owner, node).IsEnd();
}

const BinaryOverlayEntry* BinarySoupOverlay::FindAdded(const uint8_t* owner, const Ryn::PString& name) {
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        const BinaryOverlayEntry* e = it.Get();
        if (e->owner == owner && e->name == name) return e;
    }
    return nullptr;
}

void BinarySoupOverlay::CollectAdded(const uint8_t* owner, std::vector<const BinaryOverlayEntry*>& out) {
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        const BinaryOverlayEntry* e = it.Get();
        if (e->owner == owner) out.push_back(e);
    }
}

// ---- name table of a file ----

Ryn::PString TDBBinaryFile::InternName(std::string_view text) {
    if (text.empty()) return Ryn::PString();
    // Another thread in the table: the program's own table serves this one.
    if (namesBusy_.test_and_set(std::memory_order_acquire)) return Ryn::PString(text);
    const uint64_t hash = NameHash(text);
    if (namesUsed_ * 2 >= names_.size() && names_.size() < kMostNameSlots) {
        std::vector<NameSlot> grown(names_.empty() ? kFirstNameSlots : names_.size() * 2);
        for (NameSlot& old : names_) {
            if (old.name.IsEmpty()) continue;
            size_t i = old.hash & (grown.size() - 1);
            while (!grown[i].name.IsEmpty()) i = (i + 1) & (grown.size() - 1);
            grown[i] = std::move(old);
        }
        names_ = std::move(grown);
    }
    // At most half the slots are taken, so the probe always meets a free one.
    const size_t mask = names_.size() - 1;
    KORVEX_ASSERT(namesUsed_ * 2 <= names_.size() && (names_.size() & mask) == 0);
    Ryn::PString name;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        NameSlot& slot = names_[i];
        if (slot.name.IsEmpty()) {
            name = Ryn::PString(text);
            // A table grown to its largest keeps the names it has.
            if (namesUsed_ * 2 < names_.size()) {
                slot.hash = hash;
                slot.name = name;
                ++namesUsed_;
            }
            break;
        }
        if (slot.hash == hash && slot.name.View() == text) {
            name = slot.name;
            break;
        }
    }
    namesBusy_.clear(std::memory_order_release);
    return name;
}

// ---- container view ----

TDBBinarySoup::TDBBinarySoup(MPPtr<TDBBinaryFile> file, const uint8_t* body, uint32_t length)
    : file_(std::move(file)), body_(body), length_(length) {}

bool TDBBinarySoup::IsHidden(const BinaryRecord& record) const {
    return file_->Overlay().IsHidden(record.payload, body_);
}

MPPtr<ACSChunk> TDBBinarySoup::GetNamedTag(const Ryn::PString& name) {
    // The empty name matches no record, only added tags.
    if (!name.IsEmpty()) {
        const char* text = name.c_str();
        const uint32_t length = uint32_t(std::strlen(text));
        MPPtr<ACSChunk> found;
        WalkRecords(body_, length_, [&](const BinaryRecord& record, uint32_t) {
            if (!NameEquals(record, text, length) || IsHidden(record)) return true;
            found = MakeChunk(record);
            return false;
        });
        if (found) return found;
    }
    BinarySoupOverlay& overlay = file_->Overlay();
    if (overlay.IsActive()) {
        if (const BinaryOverlayEntry* e = overlay.FindAdded(body_, name)) return e->node;
    }
    return NoTag::Get();
}

MPPtr<ACSChunk> TDBBinarySoup::FindNamedTag(const Ryn::PString& name) { return GetNamedTag(name); }

void TDBBinarySoup::RefreshTable() {
    BinarySoupOverlay& overlay = file_->Overlay();
    if (tableKnown_ && tableGeneration_ == overlay.Generation()) return;
    visible_.clear();
    added_.clear();
    cursorIndex_ = -1;
    records_ = 0;
    // A file never edited hides nothing: counting its records is enough.
    listed_ = overlay.IsActive();
    WalkRecords(body_, length_, [&](const BinaryRecord& record, uint32_t offset) {
        if (!listed_) {
            ++records_;
        } else if (!IsHidden(record)) {
            visible_.push_back(offset);
            ++records_;
        }
        return true;
    });
    if (listed_) overlay.CollectAdded(body_, added_);
    tableGeneration_ = overlay.Generation();
    tableKnown_ = true;
}

bool TDBBinarySoup::VisibleRecord(uint32_t i, BinaryRecord& record) {
    if (listed_) {
        KORVEX_ASSERT(i < visible_.size());
        return ReadBinaryRecord(body_ + visible_[i], End(), record);
    }
    // On from the record after the one read last when i lies there or
    // beyond, else from the first.
    if (cursorIndex_ < 0 || i < uint32_t(cursorIndex_)) {
        cursorIndex_ = 0;
        cursorOffset_ = 0;
    }
    for (;;) {
        if (!ReadBinaryRecord(body_ + cursorOffset_, End(), record)) {
            cursorIndex_ = -1;
            return false;
        }
        cursorOffset_ += record.size;
        if (uint32_t(cursorIndex_++) == i) return true;
    }
}

int32_t TDBBinarySoup::CountTags() {
    RefreshTable();
    return int32_t(records_ + added_.size());
}

bool TDBBinarySoup::GetTagAt(int32_t index, Ryn::PString& name, MPPtr<ACSChunk>& node) {
    RefreshTable();
    uint32_t i = uint32_t(index);
    if (i < records_) {
        BinaryRecord record;
        if (VisibleRecord(i, record)) {
            name = file_->InternName(record.NameText());
            node = MakeChunk(record);
            return true;
        }
    } else if ((i -= records_) < added_.size()) {
        // An added tag with the empty name is not enumerated.
        name = added_[i]->name;
        node = added_[i]->node;
        return !name.IsEmpty();
    }
    name = Ryn::PString();
    node = NoTag::Get();
    return false;
}

void TDBBinarySoup::AddTag(const Ryn::PString& name, const MPPtr<ACSChunk>& node) {
    if (!node) return;
    BinarySoupOverlay& overlay = file_->Overlay();
    if (overlay.HasAdded(body_, node.Get())) return;
    overlay.Add(body_, name, node);
}

void TDBBinarySoup::RemoveTag(ACSChunk* node) {
    if (!node || NoTag::Is(node)) return;
    BinarySoupOverlay& overlay = file_->Overlay();
    if (overlay.RemoveAdded(body_, node)) return;

    // A record is known by its payload address, whichever node stands for it.
    const uint8_t* payload = nullptr;
    if (auto* view = dynamic_cast<TDBBinarySoup*>(node)) {
        if (view->file_ == file_) payload = view->body_;
    } else if (auto* chunk = dynamic_cast<TDBDataChunk*>(node)) {
        if (chunk->GetFile() == file_.Get()) payload = chunk->GetPayload();
    }
    if (!payload || payload < body_ || payload > End()) return;
    WalkRecords(body_, length_, [&](const BinaryRecord& record, uint32_t) {
        if (record.payload != payload) return true;
        if (!IsHidden(record)) overlay.Hide(payload, body_);
        return false;
    });
}

MPPtr<ACSChunk> TDBBinarySoup::CreateTag(int32_t type, const MPPtr<ACSRawDataCore>& core) {
    if (type == kTagContainer) return MakeMP<TDBContainerTag>();
    return MakeMP<TDBDataTag>(type, core);
}

MPPtr<ACSChunk> TDBBinarySoup::MakeChunk(const BinaryRecord& record) {
    if (record.type == kRecordContainer) return MakeMP<TDBBinarySoup>(file_, record.payload, record.payloadSize);
    if (record.type == kRecordText && file_->GetVersion() == 0 && record.payloadSize > 0) {
        return MakeMP<TDBDataChunk>(file_, record.payload, kTagText,
                                    LegacyTextAsUtf8(record.payload, record.payloadSize));
    }
    std::vector<uint8_t> unused;  // only a version-0 text is converted
    const BinaryRecordValue value = ReadRecordValue(*file_, record, unused);
    return MakeMP<TDBDataChunk>(file_, record.payload, value.type, value.data, value.size);
}

// ---- record values ----

BinaryRecordValue ReadLegacyTextValue(const BinaryRecord& record, std::vector<uint8_t>& scratch) {
    scratch = LegacyTextAsUtf8(record.payload, record.payloadSize);
    return {kTagText, scratch.data(), uint32_t(scratch.size())};
}

BinaryRecordValue ReadAlignedRawValue(const TDBBinaryFile& file, const BinaryRecord& record) {
    KORVEX_ASSERT(record.payload >= file.GetBody() &&
                  record.payload + record.payloadSize <= file.GetBody() + file.GetBodyLength());
    // The image starts 16-aligned, so this is the padding the writer saw at the record's file offset.
    const uintptr_t offset = uintptr_t(record.payload - file.GetBody());
    const uint32_t padding = uint32_t((kAlignedRecordBoundary - offset % kAlignedRecordBoundary) % kAlignedRecordBoundary);
    if (record.payloadSize <= padding) return {kTagRaw, nullptr, 0};
    return {kTagRaw, record.payload + padding, record.payloadSize - padding};
}

// ---- value node ----

TDBDataChunk::TDBDataChunk(MPPtr<TDBBinaryFile> file, const uint8_t* payload, int32_t type, const uint8_t* data,
                           uint32_t size)
    : file_(std::move(file)), payload_(payload), data_(size ? data : nullptr), size_(data ? size : 0), type_(type) {}

TDBDataChunk::TDBDataChunk(MPPtr<TDBBinaryFile> file, const uint8_t* payload, int32_t type,
                           const std::vector<uint8_t>& ownBytes)
    : file_(std::move(file)), payload_(payload), data_(nullptr), size_(0), type_(type) {
    if (ownBytes.empty()) return;
    ownBytes_.reset(new uint8_t[ownBytes.size()]);
    std::memcpy(ownBytes_.get(), ownBytes.data(), ownBytes.size());
    data_ = ownBytes_.get();
    size_ = uint32_t(ownBytes.size());
}
