// Soup objects: value cores, the bare node and NoTag, the editable container
// and value node, and the deep copy of a tree.
#include "soup/Soup.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "os/Assert.h"
#include "ryn/Alloc.h"

namespace {

// Created on first use (a function-local static is initialised once, even
// with threads) and never destroyed: references to it may be released by
// other static objects at exit.
ACSChunk* SharedNoTag() {
    static ACSChunk* const node = new ACSChunk;
    return node;
}

// Byte order of the names, unsigned, as strcmp compares; the empty name has
// no characters and so sorts first.
bool NameBefore(const TDBContainerTag::Entry& a, const TDBContainerTag::Entry& b) {
    return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
}

}  // namespace

// ---- ACSRawDataCore ----

MPPtr<ACSRawDataCore> ACSRawDataCore::Create(uint32_t size, uint8_t* buffer) {
    if (size == 0 || !buffer) {
        // The buffer was handed over, so it must not leak when refused.
        delete[] buffer;
        return nullptr;
    }
    MPPtr<ACSRawDataCore> core = MPPtr<ACSRawDataCore>::Adopt(new ACSRawDataCore);
    core->data_ = buffer;
    core->size_ = size;
    core->owns_ = true;
    return core;
}

MPPtr<ACSRawDataCore> ACSRawDataCore::CreateBorrowed(uint32_t size, const uint8_t* data,
                                                     const MPPtr<ACSChunk>& owner) {
    if (size == 0 || !data) return nullptr;
    MPPtr<ACSRawDataCore> core = MPPtr<ACSRawDataCore>::Adopt(new ACSRawDataCore);
    core->data_ = data;
    core->size_ = size;
    core->owns_ = false;
    core->owner_ = owner;
    return core;
}

MPPtr<ACSRawDataCore> ACSRawDataCore::CreateCopy(uint32_t size, const void* bytes) {
    if (size == 0 || !bytes) return nullptr;
    uint8_t* buffer = new uint8_t[size];
    std::memcpy(buffer, bytes, size);
    return Create(size, buffer);
}

ACSRawDataCore::~ACSRawDataCore() {
    if (owns_) delete[] data_;
}

// ---- ACSChunk: the bare node answers everything with an empty result ----

MPPtr<ACSChunk> ACSChunk::GetNamedTag(const Ryn::PString&) { return NoTag::Get(); }
MPPtr<ACSChunk> ACSChunk::FindNamedTag(const Ryn::PString&) { return NoTag::Get(); }
ACSChunk* ACSChunk::LendNamedTag(const Ryn::PString&) { return nullptr; }
int32_t ACSChunk::CountTags() { return 0; }

bool ACSChunk::GetTagAt(int32_t, Ryn::PString& name, MPPtr<ACSChunk>& node) {
    name = Ryn::PString();
    node = NoTag::Get();
    return false;
}

void ACSChunk::SortTags() {}
void ACSChunk::SwapTags(ACSChunk*, ACSChunk*) {}
void ACSChunk::AddTag(const Ryn::PString&, const MPPtr<ACSChunk>&) {}
void ACSChunk::RemoveTag(ACSChunk*) {}
MPPtr<ACSChunk> ACSChunk::CreateTag(int32_t, const MPPtr<ACSRawDataCore>&) { return NoTag::Get(); }
const uint8_t* ACSChunk::GetData() { return nullptr; }
uint32_t ACSChunk::GetDataSize() { return 0; }
int32_t ACSChunk::GetType() { return kTagNone; }
void ACSChunk::SetData(int32_t, const MPPtr<ACSRawDataCore>&) {}
bool ACSChunk::RewriteValue(int32_t, const void*, uint32_t) { return false; }

void ACSChunk::SetNamedValue(const Ryn::PString& name, int32_t type, const void* bytes, uint32_t size) {
    MPPtr<ACSChunk> old = FindNamedTag(name);
    if (old && !NoTag::Is(old.Get())) RemoveTag(old.Get());
    AddTag(name, CreateTag(type, ACSRawDataCore::CreateCopy(size, bytes)));
}

MPPtr<ACSRawDataCore> ACSChunk::GetRawData(ACSChunk* node) {
    if (!node) return nullptr;
    return ACSRawDataCore::CreateBorrowed(node->GetDataSize(), node->GetData(), MPPtr<ACSChunk>(node));
}

void ACSChunk::CopyTree(ACSChunk* target, ACSChunk* source) {
    // A tree copied onto itself would be emptied before it is read.
    if (!target || target == source || NoTag::Is(target)) return;
    // Emptying the target may drop the last other reference to the source.
    const MPPtr<ACSChunk> keep(source);

    if (source && source->GetType() != kTagNone) target->SetData(source->GetType(), GetRawData(source));

    Ryn::PString name;
    MPPtr<ACSChunk> node;
    for (int32_t i = target->CountTags() - 1; i >= 0; --i) {
        target->GetTagAt(i, name, node);
        if (node && !NoTag::Is(node.Get())) target->RemoveTag(node.Get());
    }
    if (!source) return;

    const int32_t count = source->CountTags();
    for (int32_t i = 0; i < count; ++i) {
        source->GetTagAt(i, name, node);
        if (!node) node = NoTag::Get();
        MPPtr<ACSChunk> copy = target->CreateTag(node->GetType(), nullptr);
        CopyTree(copy.Get(), node.Get());
        target->AddTag(name, copy);
    }
}

// ---- NoTag ----

MPPtr<ACSChunk> NoTag::Get() { return MPPtr<ACSChunk>(SharedNoTag()); }

bool NoTag::Is(const ACSChunk* node) { return node && node == SharedNoTag(); }

// ---- TDBContainerTag ----

MPPtr<ACSChunk> TDBContainerTag::GetNamedTag(const Ryn::PString& name) {
    return MPPtr<ACSChunk>(TDBContainerTag::LendNamedTag(name));
}

ACSChunk* TDBContainerTag::LendNamedTag(const Ryn::PString& name) {
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        if (it.Get()->name == name) return it.Get()->node.Get();
    }
    // NoTag is never freed.
    return SharedNoTag();
}

MPPtr<ACSChunk> TDBContainerTag::FindNamedTag(const Ryn::PString& name) { return GetNamedTag(name); }

int32_t TDBContainerTag::CountTags() { return entries_.Count(); }

bool TDBContainerTag::GetTagAt(int32_t index, Ryn::PString& name, MPPtr<ACSChunk>& node) {
    if (index < 0) return ACSChunk::GetTagAt(index, name, node);
    // From the last entry given when the index lies at or after it, else from the first.
    if (cursorIndex_ < 0 || index < cursorIndex_) {
        cursor_ = entries_.Begin();
        cursorIndex_ = 0;
    }
    cursor_.AdvanceBy(index - cursorIndex_);
    if (cursor_.IsEnd()) {
        ForgetCursor();
        return ACSChunk::GetTagAt(index, name, node);
    }
    cursorIndex_ = index;
    const Entry* entry = cursor_.Get();
    name = entry->name;
    node = entry->node;
    return true;
}

void TDBContainerTag::SortTags() {
    if (entries_.Count() < 2) return;
    ForgetCursor();
    std::vector<Entry> sorted;
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) sorted.push_back(std::move(*it.Get()));
    std::sort(sorted.begin(), sorted.end(), NameBefore);
    size_t i = 0;
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) *it.Get() = std::move(sorted[i++]);
}

void TDBContainerTag::SwapTags(ACSChunk* a, ACSChunk* b) {
    Entry* entryA = nullptr;
    Entry* entryB = nullptr;
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        ACSChunk* node = it.Get()->node.Get();
        if (node == a) entryA = it.Get();
        else if (node == b) entryB = it.Get();
    }
    if (!entryA || !entryB || entryA == entryB) return;
    std::swap(entryA->node, entryB->node);
}

void TDBContainerTag::AddTag(const Ryn::PString& name, const MPPtr<ACSChunk>& node) {
    if (!node) return;
    entries_.PushBack(Entry{name, node});
}

void TDBContainerTag::AppendEntry(Ryn::PString&& name, MPPtr<ACSChunk>&& node) {
    if (!node) return;
    entries_.PushBack(Entry{std::move(name), std::move(node)});
}

void TDBContainerTag::RemoveTag(ACSChunk* node) {
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        if (it.Get()->node.Get() == node) {
            ForgetCursor();
            entries_.Erase(it);
            return;
        }
    }
}

bool TDBContainerTag::RemoveNamedEntry(const Ryn::PString& name) {
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        if (it.Get()->name == name) {
            ForgetCursor();
            entries_.Erase(it);
            return true;
        }
    }
    return false;
}

void TDBContainerTag::SetNamedValue(const Ryn::PString& name, int32_t type, const void* bytes, uint32_t size) {
    for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) {
        if (it.Get()->name != name) continue;
        ForgetCursor();
        if (it.Get()->node->RewriteValue(type, bytes, size)) {
            // A name and a counted pointer: both move as bytes.
            entries_.MoveToBackAsBytes(it);
            return;
        }
        entries_.Erase(it);
        break;
    }
    MPPtr<ACSChunk> node = TDBDataTag::NewInline(type, bytes, size);
    entries_.PushBack(Entry{name, std::move(node)});
}

MPPtr<ACSChunk> TDBContainerTag::CreateTag(int32_t type, const MPPtr<ACSRawDataCore>& core) {
    if (type == kTagContainer) return MakeMP<TDBContainerTag>();
    return MakeMP<TDBDataTag>(type, core);
}

// ---- TDBDataTag ----

TDBDataTag::TDBDataTag(int32_t type, MPPtr<ACSRawDataCore> core)
    : type_(type), size_(core ? core->Size() : 0) {
    held_.core = core.Detach();
}

TDBDataTag::~TDBDataTag() {
    static_assert(sizeof(TDBDataTag) == kOwnBytesAt + sizeof(Held), "own bytes start in the last field");
    if (!ownBytes_ && held_.core) held_.core->Release();
}

void TDBDataTag::SetData(int32_t type, const MPPtr<ACSRawDataCore>& core) {
    // The new reference is taken before the old one goes: the core may be the same.
    ACSRawDataCore* taken = MPPtr<ACSRawDataCore>(core).Detach();
    if (!ownBytes_ && held_.core) held_.core->Release();
    held_.core = taken;
    ownBytes_ = false;
    type_ = type;
    size_ = taken ? taken->Size() : 0;
}

bool TDBDataTag::RewriteValue(int32_t type, const void* bytes, uint32_t size) {
    // One reference is the container's: no handle, borrowed core or copy
    // holds the node to see its bytes change.
    if (!ownBytes_ || type != type_ || size != size_ || GetRefCount() != 1) return false;
    std::memcpy(OwnBytes(), bytes, size);
    return true;
}

namespace {

// A value node whose bytes follow it in the same allocation.
class InlineDataTag final : public TDBDataTag {
public:
    InlineDataTag(int32_t type, uint32_t size) : TDBDataTag(type, size) {}
    uint8_t* Bytes() { return OwnBytes(); }

    static void* operator new(size_t, uint32_t size) { return ::operator new(AllocationFor(size)); }
    static void operator delete(void* object) { ::operator delete(object); }
    // Only for a constructor that throws, which this one never does.
    static void operator delete(void* object, uint32_t) { ::operator delete(object); }
};

}  // namespace

MPPtr<ACSChunk> TDBDataTag::NewInline(int32_t type, const void* bytes, uint32_t size) {
    if (size == 0 || !bytes) return MakeMP<TDBDataTag>(type, nullptr);
    auto* node = new (size) InlineDataTag(type, size);
    std::memcpy(node->Bytes(), bytes, size);
    return MPPtr<ACSChunk>::Adopt(node);
}

// ---- SoupArena ----

namespace {

constexpr int64_t kSlabBias = INT64_MAX / 2;
constexpr size_t kSlabHeader = 16;
// A slab, header included, never spans more than this, and starts at a
// multiple of it.
constexpr size_t kSlabSpan = 64 * 1024;
constexpr size_t kFirstSlabBytes = 2048 - kSlabHeader;
constexpr size_t kLargestSlabBytes = kSlabSpan - kSlabHeader;
// Larger values get a node of their own on the heap.
constexpr size_t kLargestCarvedValue = 1024;
// An entry block is preceded by the address of its slab, null for the heap.
constexpr size_t kSlabLink = sizeof(void*);

size_t RoundUp8(size_t n) { return (n + 7) & ~size_t(7); }

// Slabs of the largest size, given back, kept for the next read up to a
// bound: a large read frees hundreds, and the heap's aligned allocation is
// slow to find room among the pieces they leave.
class SlabCache {
public:
    static SlabCache& Get() {
        static auto* cache = new SlabCache;  // never destroyed: a slab may be freed at exit
        return *cache;
    }
    void* Take() {
        std::lock_guard lock(mutex_);
        return count_ ? slabs_[--count_] : nullptr;
    }
    bool Keep(void* slab) {
        std::lock_guard lock(mutex_);
        if (count_ == kKept) return false;
        slabs_[count_++] = slab;
        return true;
    }

private:
    static constexpr size_t kKept = 256;
    static_assert(kKept * kSlabSpan <= (size_t(16) << 20), "the slabs kept stay within 16 MiB");
    std::mutex mutex_;
    void* slabs_[kKept];
    size_t count_ = 0;
};

// The arena's classes differ from their bases only in where they live.
class ArenaContainerTag final : public TDBContainerTag {
public:
    static void* operator new(size_t, void* at) { return at; }
    static void operator delete(void* object) { SoupArena::Free(object); }
};

// The value bytes follow the node in the same carving.
class ArenaDataTag final : public TDBDataTag {
public:
    ArenaDataTag(int32_t type, uint32_t size) : TDBDataTag(type, size) {}
    uint8_t* Bytes() { return OwnBytes(); }
    static size_t Allocation(uint32_t size) { return AllocationFor(size); }

    static void* operator new(size_t, void* at) { return at; }
    static void operator delete(void* object) { SoupArena::Free(object); }
};

static_assert(alignof(ArenaContainerTag) <= 8 && alignof(ArenaDataTag) <= 8, "carvings are 8-aligned");
static_assert(sizeof(TDBDataTag) <= 32 && sizeof(TDBContainerTag) <= 48,
              "the nodes' first small field shares the reference count's word");
static_assert(sizeof(ArenaDataTag) == sizeof(TDBDataTag) && sizeof(InlineDataTag) == sizeof(TDBDataTag),
              "a node's own bytes follow the base node");

}  // namespace

SoupArena::~SoupArena() { Retire(); }

MPPtr<TDBContainerTag> SoupArena::NewContainer() {
    void* at = Allocate(sizeof(ArenaContainerTag));
    return MPPtr<TDBContainerTag>::Adopt(new (at) ArenaContainerTag);
}

MPPtr<ACSChunk> SoupArena::NewValue(int32_t type, const void* bytes, size_t size, bool nul) {
    const size_t total = size + (nul ? 1 : 0);
    if (total > kLargestCarvedValue) {
        if (total > UINT32_MAX) return MakeMP<TDBDataTag>(type, nullptr);
        auto* own = new uint8_t[total];
        std::memcpy(own, bytes, size);
        if (nul) own[size] = 0;
        return MakeMP<TDBDataTag>(type, ACSRawDataCore::Create(uint32_t(total), own));
    }
    void* at = Allocate(ArenaDataTag::Allocation(uint32_t(total)));
    auto* node = new (at) ArenaDataTag(type, uint32_t(total));
    // Most values are a number, a KUID or a short text: up to 16 bytes are
    // copied as two words that may overlap, with no call.
    uint8_t* to = node->Bytes();
    const auto* from = static_cast<const uint8_t*>(bytes);
    if (size >= 8 && size <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4 && size < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size) {
        std::memcpy(to, from, size);
    }
    if (nul) node->Bytes()[size] = 0;
    return MPPtr<ACSChunk>::Adopt(node);
}

void* SoupArena::Allocate(size_t bytes) {
    const size_t need = RoundUp8(bytes);
    if (need > left_) NewSlab(need);
    KORVEX_ASSERT(need <= left_);
    void* object = next_;
    next_ += need;
    left_ -= need;
    ++carved_;
    return object;
}

void SoupArena::NewSlab(size_t need) {
    Retire();
    // Slabs grow with the read, so a small soup keeps little memory.
    slabBytes_ = slabBytes_ ? std::min(2 * (slabBytes_ + kSlabHeader) - kSlabHeader, kLargestSlabBytes)
                            : kFirstSlabBytes;
    const size_t bytes = std::max(slabBytes_, need);
    // The carvings are nodes with their values, and entry blocks: all far smaller than a slab.
    KORVEX_ASSERT(kSlabHeader + bytes <= kSlabSpan);
    static_assert(sizeof(Slab) <= kSlabHeader, "a slab's header holds its count and size");
    void* kept = bytes == kLargestSlabBytes ? SlabCache::Get().Take() : nullptr;
    auto* memory =
        static_cast<unsigned char*>(kept ? kept : ::operator new(kSlabHeader + bytes, std::align_val_t(kSlabSpan)));
    slab_ = ::new (memory) Slab;
    slab_->live.store(kSlabBias, std::memory_order_relaxed);
    slab_->bytes = uint32_t(bytes);
    next_ = memory + kSlabHeader;
    left_ = bytes;
    carved_ = 0;
}

void SoupArena::Retire() {
    if (!slab_) return;
    Release(std::exchange(slab_, nullptr), kSlabBias - carved_);
    next_ = nullptr;
    left_ = 0;
    carved_ = 0;
}

void SoupArena::Release(Slab* slab, int64_t n) {
    const int64_t live = slab->live.fetch_sub(n, std::memory_order_acq_rel);
    // The carvings and the bias are given back once each: the count never goes below zero.
    KORVEX_ASSERT(live >= n);
    if (live != n) return;
    const bool largest = slab->bytes == kLargestSlabBytes;
    slab->~Slab();
    if (largest && SlabCache::Get().Keep(slab)) return;
    ::operator delete(slab, std::align_val_t(kSlabSpan));
}

void SoupArena::Free(void* object) {
    // A carving lies after its slab's header, inside the slab's span.
    const uintptr_t at = reinterpret_cast<uintptr_t>(object);
    KORVEX_ASSERT(at % kSlabSpan >= kSlabHeader);
    Release(reinterpret_cast<Slab*>(at - at % kSlabSpan), 1);
}

namespace {

// The arena whose Filling scope is innermost on this thread.
thread_local SoupArena* t_filling = nullptr;

}  // namespace

SoupArena::Filling::Filling(SoupArena& arena) : outer_(std::exchange(t_filling, &arena)) {}

SoupArena::Filling::~Filling() { t_filling = outer_; }

// ---- ContainerBlocks ----

static_assert(alignof(TDBContainerTag::Entry) <= 8, "blocks after a slab link are 8-aligned");

void* ContainerBlocks::Allocate(size_t bytes) {
    if (t_filling) {
        auto* memory = static_cast<unsigned char*>(t_filling->Allocate(kSlabLink + bytes));
        std::memcpy(memory, &t_filling->slab_, kSlabLink);
        return memory + kSlabLink;
    }
    auto* memory = static_cast<unsigned char*>(Ryn::Alloc::NewBytes(kSlabLink + bytes));
    std::memset(memory, 0, kSlabLink);  // no slab: the heap's
    return memory + kSlabLink;
}

void ContainerBlocks::Free(void* block) {
    auto* memory = static_cast<unsigned char*>(block) - kSlabLink;
    void* slab;
    std::memcpy(&slab, memory, sizeof slab);
    if (slab) {
        SoupArena::Free(memory);
        return;
    }
    Ryn::Alloc::DeleteBytes(memory);
}
