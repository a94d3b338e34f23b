// Soup objects: a tree (a DAG, shared sub-soups) of named, typed tags. Every
// object is reference-counted; a missing tag is the shared node NoTag.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/BlockList.h"
#include "ryn/PString.h"
#include "ryn/RefCount.h"

// Tag type codes, shared by the converters and every file format.
enum TagType : int32_t {
    kTagNone = 0,       // untyped: a missing tag or a name without value
    kTagContainer = 1,  // named tags
    kTagRaw = 2,        // any bytes
    kTagFloats = 3,     // 4 bytes per float
    kTagText = 4,       // characters and a NUL; the empty text has no bytes
    kTagText5 = 5,      // never produced; written like text
    kTagInts = 6,       // 4 bytes per int32
    kTagKUID = 7,       // packed word, then content id
};

// Base of every soup object: an interlocked count that starts at 1.
class ReferenceCountMP {
public:
    ReferenceCountMP() = default;
    ReferenceCountMP(const ReferenceCountMP&) = delete;
    ReferenceCountMP& operator=(const ReferenceCountMP&) = delete;
    virtual ~ReferenceCountMP() = default;

    void AddRef() { refs_.Increment(); }
    void Release() {
        if (refs_.Decrement() == 0) delete this;
    }
    int32_t GetRefCount() const { return refs_.Get(); }

private:
    Ryn::ProtectedLong refs_{1};
};

// Counted pointer to a soup object. Constructing from a raw pointer takes a
// new reference; Adopt takes over one the caller already holds.
template <class T>
class MPPtr {
public:
    MPPtr() = default;
    MPPtr(std::nullptr_t) {}
    explicit MPPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    MPPtr(const MPPtr& o) : MPPtr(o.p_) {}
    template <class U>
    MPPtr(const MPPtr<U>& o) : MPPtr(static_cast<T*>(o.Get())) {}
    MPPtr(MPPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    MPPtr(MPPtr<U>&& o) noexcept : p_(static_cast<T*>(o.Detach())) {}
    ~MPPtr() {
        if (p_) p_->Release();
    }

    // Takes the new reference before releasing the old one: self-assignment is safe.
    MPPtr& operator=(const MPPtr& o) {
        T* old = p_;
        p_ = o.p_;
        if (p_) p_->AddRef();
        if (old) old->Release();
        return *this;
    }
    MPPtr& operator=(MPPtr&& o) noexcept {
        if (this != &o) {
            T* old = p_;
            p_ = std::exchange(o.p_, nullptr);
            if (old) old->Release();
        }
        return *this;
    }

    static MPPtr Adopt(T* p) {
        MPPtr m;
        m.p_ = p;
        return m;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(p_, nullptr); }
    void Release() {
        if (T* old = std::exchange(p_, nullptr)) old->Release();
    }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const MPPtr& o) const { return p_ == o.p_; }
    bool operator!=(const MPPtr& o) const { return p_ != o.p_; }

private:
    T* p_ = nullptr;
};

// Makes a new object whose creator's reference the pointer takes over.
template <class T, class... Args>
MPPtr<T> MakeMP(Args&&... args) {
    return MPPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

class ACSChunk;

// The bytes of one value; never changed once made, so shared freely.
class ACSRawDataCore : public ReferenceCountMP {
public:
    // Takes over a buffer allocated with new uint8_t[]; null for size 0 or no
    // buffer (a refused buffer is freed: it was handed over).
    static MPPtr<ACSRawDataCore> Create(uint32_t size, uint8_t* buffer);
    // Borrows bytes kept alive by the owner node; null for size 0 or no data.
    static MPPtr<ACSRawDataCore> CreateBorrowed(uint32_t size, const uint8_t* data, const MPPtr<ACSChunk>& owner);
    // Copies the bytes; null for size 0 or no bytes.
    static MPPtr<ACSRawDataCore> CreateCopy(uint32_t size, const void* bytes);

    const uint8_t* Data() const { return data_; }
    uint32_t Size() const { return size_; }
    ~ACSRawDataCore() override;

private:
    ACSRawDataCore() = default;
    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    bool owns_ = false;
    MPPtr<ACSChunk> owner_;
};

// The abstract soup node. A bare chunk answers every operation with an empty
// result; NoTag is the shared bare chunk.
class ACSChunk : public ReferenceCountMP {
public:
    virtual MPPtr<ACSChunk> GetNamedTag(const Ryn::PString& name);
    virtual MPPtr<ACSChunk> FindNamedTag(const Ryn::PString& name);
    // The node GetNamedTag gives, without a reference: good until the
    // container changes. Null when this kind of node cannot lend one (ask
    // GetNamedTag then).
    virtual ACSChunk* LendNamedTag(const Ryn::PString& name);
    virtual int32_t CountTags();
    // Out of range (as unsigned): the empty name, NoTag, false.
    virtual bool GetTagAt(int32_t index, Ryn::PString& name, MPPtr<ACSChunk>& node);
    virtual void SortTags();
    virtual void SwapTags(ACSChunk* a, ACSChunk* b);
    // A null node adds nothing.
    virtual void AddTag(const Ryn::PString& name, const MPPtr<ACSChunk>& node);
    virtual void RemoveTag(ACSChunk* node);
    // A new node that can be added to this container: type 1 a container, else a value.
    virtual MPPtr<ACSChunk> CreateTag(int32_t type, const MPPtr<ACSRawDataCore>& core);
    virtual const uint8_t* GetData();
    virtual uint32_t GetDataSize();
    virtual int32_t GetType();
    virtual void SetData(int32_t type, const MPPtr<ACSRawDataCore>& core);
    // Removes the first tag of that name and appends a value of the type
    // holding a copy of the bytes under it: the tag moves to the end.
    virtual void SetNamedValue(const Ryn::PString& name, int32_t type, const void* bytes, uint32_t size);
    // Overwrites the node's bytes when nothing but its container can see them:
    // the node's own bytes, of that type and size, one reference. False, the
    // node unchanged, otherwise.
    virtual bool RewriteValue(int32_t type, const void* bytes, uint32_t size);

    // A core borrowing the node's bytes and holding a reference to the node;
    // null when it has none.
    static MPPtr<ACSRawDataCore> GetRawData(ACSChunk* node);
    // Deep for containers, shallow for bytes.
    static void CopyTree(ACSChunk* target, ACSChunk* source);
};

struct NoTag {
    // The shared missing-tag node, with a new reference.
    static MPPtr<ACSChunk> Get();
    static bool Is(const ACSChunk* node);
};

// Where the entry blocks of containers come from: the arena this thread is
// filling (SoupArena::Filling), else the heap. Each block is preceded by the
// address of its slab, null for the heap, so any thread can free it.
struct ContainerBlocks {
    static void* Allocate(size_t bytes);
    static void Free(void* block);
};

// The editable container: ordered named entries, 13 per block.
class TDBContainerTag : public ACSChunk {
public:
    struct Entry {
        Ryn::PString name;
        MPPtr<ACSChunk> node;
    };

    MPPtr<ACSChunk> GetNamedTag(const Ryn::PString& name) override;
    MPPtr<ACSChunk> FindNamedTag(const Ryn::PString& name) override;
    ACSChunk* LendNamedTag(const Ryn::PString& name) override;
    int32_t CountTags() override;
    bool GetTagAt(int32_t index, Ryn::PString& name, MPPtr<ACSChunk>& node) override;
    void SortTags() override;
    void SwapTags(ACSChunk* a, ACSChunk* b) override;
    void AddTag(const Ryn::PString& name, const MPPtr<ACSChunk>& node) override;
    void RemoveTag(ACSChunk* node) override;
    MPPtr<ACSChunk> CreateTag(int32_t type, const MPPtr<ACSRawDataCore>& core) override;
    int32_t GetType() override { return kTagContainer; }

    // Removes the first entry of that name. RemoveTag goes by node, and a
    // shared sub-soup may sit under several names; false when none has it.
    bool RemoveNamedEntry(const Ryn::PString& name);
    // The entry of that name moves to the end keeping its node when the node
    // can be rewritten; else it is replaced by a new node.
    void SetNamedValue(const Ryn::PString& name, int32_t type, const void* bytes, uint32_t size) override;
    // AddTag taking over the caller's references: bulk readers add every
    // tag this way without touching a reference count.
    void AppendEntry(Ryn::PString&& name, MPPtr<ACSChunk>&& node);

    // Keeps, in their order, the entries for which `keep(index)` holds, index
    // counting every entry from 0, and drops the others: a bulk reader's
    // replaced tags.
    template <class Keep>
    void KeepEntries(Keep&& keep) {
        ForgetCursor();
        Entries kept;
        int32_t index = 0;
        for (auto it = entries_.Begin(); !it.IsEnd(); it.Next(), ++index) {
            if (keep(index)) kept.PushBack(std::move(*it.Get()));
        }
        entries_ = std::move(kept);
    }

    // Every entry in order, lent: `visit(name, node)` takes no reference,
    // so it must not change this container nor keep what it is lent.
    template <class Visit>
    void LendEntries(Visit&& visit) {
        for (auto it = entries_.Begin(); !it.IsEnd(); it.Next()) visit(it.Get()->name, it.Get()->node.Get());
    }

private:
    using Entries = BlockList<Entry, 13, ContainerBlocks>;
    void ForgetCursor() { cursorIndex_ = -1; }

    // The entry GetTagAt gave last: enumerating in order is linear, not a
    // walk of the blocks from the first per index. Any erase forgets it.
    // Like the rest of a soup it is one thread's at a time. The index comes
    // first, in the reference count's word.
    int32_t cursorIndex_ = -1;
    Entries entries_;
    Entries::Iterator cursor_;
};

// The editable value node.
class TDBDataTag : public ACSChunk {
public:
    TDBDataTag(int32_t type, MPPtr<ACSRawDataCore> core);
    ~TDBDataTag() override;

    const uint8_t* GetData() override {
        if (ownBytes_) return OwnBytes();
        return held_.core ? held_.core->Data() : nullptr;
    }
    uint32_t GetDataSize() override { return size_; }
    int32_t GetType() override { return type_; }
    void SetData(int32_t type, const MPPtr<ACSRawDataCore>& core) override;
    bool RewriteValue(int32_t type, const void* bytes, uint32_t size) override;
    // A value node holding a copy of the bytes after itself: one allocation.
    static MPPtr<ACSChunk> NewInline(int32_t type, const void* bytes, uint32_t size);

protected:
    // A node of the type holding size bytes of its own, in an allocation of
    // AllocationFor(size) bytes; a derived class adds no fields.
    TDBDataTag(int32_t type, uint32_t size) : type_(type), size_(size), ownBytes_(size != 0) {
        if (!ownBytes_) held_.core = nullptr;
    }
    static size_t AllocationFor(uint32_t size) { return kOwnBytesAt + (size > sizeof(Held) ? size : sizeof(Held)); }
    uint8_t* OwnBytes() { return reinterpret_cast<uint8_t*>(this) + kOwnBytesAt; }

private:
    // Own bytes start in the last field and run on past the node; else the
    // field holds a reference to the core that has them (or null).
    union Held {
        ACSRawDataCore* core;
        uint8_t bytes[sizeof(ACSRawDataCore*)];
    };
    static constexpr size_t kOwnBytesAt = 24;

    // The small fields first: the type fills the count's word, and a node
    // with a value of up to 8 bytes is 32 bytes (a text soup read makes one
    // per value).
    int32_t type_;
    uint32_t size_ = 0;
    // The bytes are the node's own (not a shared core's): they may be rewritten.
    bool ownBytes_ = false;
    Held held_;
};

// Memory for the nodes of one bulk read (a text soup). Nodes are carved from
// slabs that grow with the read, and a slab is given back when its last node
// dies, on whatever thread; up to 16 MiB of full-size slabs are kept for
// later reads. Every slab starts on a boundary of the largest slab's size,
// so a node finds its slab from its own address and carries no link. The
// nodes are the editable classes above and behave as any other; only their
// memory differs.
class SoupArena {
public:
    SoupArena() = default;
    // Gives up the current slab; the nodes made keep their slabs alive.
    ~SoupArena();
    SoupArena(const SoupArena&) = delete;
    SoupArena& operator=(const SoupArena&) = delete;

    // A new empty container.
    MPPtr<TDBContainerTag> NewContainer();
    // A new value node of the type holding a copy of the bytes, with a NUL
    // after them when asked; no bytes for a total size of 0.
    MPPtr<ACSChunk> NewValue(int32_t type, const void* bytes, size_t size, bool nul);

    // The memory of an object carved by this class, from any thread.
    static void Free(void* object);

    // While one lives, the entry blocks of containers that this thread
    // grows are carved from the arena too.
    class Filling {
    public:
        explicit Filling(SoupArena& arena);
        ~Filling();
        Filling(const Filling&) = delete;
        Filling& operator=(const Filling&) = delete;

    private:
        SoupArena* outer_;
    };

private:
    friend struct ContainerBlocks;

    struct Slab {
        // Starts high and is brought down by what was never carved when the
        // slab is given up, so carving needs no interlocked operation.
        std::atomic<int64_t> live;
        uint32_t bytes;  // after the header
    };

    void* Allocate(size_t bytes);
    void NewSlab(size_t bytes);
    void Retire();
    static void Release(Slab* slab, int64_t n);

    Slab* slab_ = nullptr;
    unsigned char* next_ = nullptr;
    size_t left_ = 0;
    int64_t carved_ = 0;
    size_t slabBytes_ = 0;
};
