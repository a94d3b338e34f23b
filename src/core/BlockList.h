// The program's chunked list: a ring of fixed-size blocks of N entries each.
// Appending and walking are cheap, and entries never move from one block to
// another, so a pointer to an entry stays good until an erase touches its block.
// No lock of its own: the owner serialises access.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "ryn/Alloc.h"

template <class T, int N>
class BlockListIterator;

// Slots 0 to count-1 hold live entries; the rest is raw storage.
template <class T, int N>
struct BlockListBlock {
    BlockListBlock* next;
    BlockListBlock* prev;
    int32_t count;
    alignas(T) unsigned char storage[sizeof(T) * N];

    T* Slot(int i) { return std::launder(reinterpret_cast<T*>(storage + sizeof(T) * i)); }
};

// Where a list's blocks come from, unless the list names another source
// with the same two calls.
struct HeapBlocks {
    static void* Allocate(std::size_t bytes) { return Ryn::Alloc::NewBytes(bytes); }
    static void Free(void* block) { Ryn::Alloc::DeleteBytes(block); }
};

template <class T, int N, class Blocks = HeapBlocks>
class BlockList {
    static_assert(N > 0, "a block needs at least one slot");
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks come from plain byte allocations");

public:
    using Iterator = BlockListIterator<T, N>;
    using Block = BlockListBlock<T, N>;

    BlockList() = default;
    ~BlockList() { DestroyAll(); }

    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;
    BlockList(BlockList&& other) noexcept : first_(std::exchange(other.first_, nullptr)) {}
    BlockList& operator=(BlockList&& other) noexcept {
        if (this != &other) {
            DestroyAll();
            first_ = std::exchange(other.first_, nullptr);
        }
        return *this;
    }

    Iterator Begin() {
        if (!first_) return Iterator();
        return Iterator(first_->Slot(0), first_, first_);
    }

    int Count() const {
        if (!first_) return 0;
        int total = 0;
        const Block* b = first_;
        do {
            total += b->count;
            b = b->next;
        } while (b != first_);
        return total;
    }

    // Null when index is negative or at or past the count.
    T* At(int index) {
        if (!first_ || index < 0) return nullptr;
        Block* b = first_;
        do {
            if (index < b->count) return b->Slot(index);
            index -= b->count;
            b = b->next;
        } while (b != first_);
        return nullptr;
    }
    const T* At(int index) const { return const_cast<BlockList*>(this)->At(index); }

    void PushBack(const T& value) { Append(value); }
    void PushBack(T&& value) { Append(std::move(value)); }

    // Set use: the value goes into the first block that has room, so order is not kept.
    void InsertFirstFree(const T& value) { PlaceInFirstFree(value); }
    void InsertFirstFree(T&& value) { PlaceInFirstFree(std::move(value)); }

    // The first equal entry in list order; the all-null iterator when there is none.
    Iterator Find(const T& value) {
        if (!first_) return Iterator();
        Block* b = first_;
        do {
            for (int i = 0; i < b->count; ++i) {
                if (*b->Slot(i) == value) return Iterator(b->Slot(i), first_, b);
            }
            b = b->next;
        } while (b != first_);
        return Iterator();
    }

    // Keeps the order. Returns the iterator to continue from: the entry that
    // followed the erased one, or the end. Erasing the end does nothing.
    Iterator Erase(Iterator it) {
        if (it.IsEnd()) return Iterator();
        Block* b = it.block_;
        const int i = it.Index();
        const int last = b->count - 1;
        for (int j = i; j < last; ++j) *b->Slot(j) = std::move(*b->Slot(j + 1));
        return DropLastSlot(b, i);
    }

    // Erase and PushBack of the same entry in one step, the rest keeping
    // their order, with no entry constructed, assigned or destroyed: entries
    // move as bytes. Only for a T that may (a handle or a plain value: none
    // pointing into itself). Moving the end does nothing.
    void MoveToBackAsBytes(Iterator it) {
        if (it.IsEnd()) return;
        Block* b = it.block_;
        Block* last = first_->prev;
        const int i = it.Index();
        if (b->count == 1 && b != last) {
            // The entry's block alone goes to the end of the ring.
            Unlink(b);
            LinkAtEnd(b);
            return;
        }
        // Any new block first: a throw must leave the list as it was.
        Block* to = (b == last || last->count < N) ? last : NewBlock();
        alignas(T) unsigned char moved[sizeof(T)];
        std::memcpy(moved, static_cast<void*>(b->Slot(i)), sizeof(T));
        std::memmove(static_cast<void*>(b->Slot(i)), static_cast<void*>(b->Slot(i + 1)),
                     sizeof(T) * static_cast<std::size_t>(b->count - 1 - i));
        --b->count;
        std::memcpy(static_cast<void*>(to->Slot(to->count)), moved, sizeof(T));
        ++to->count;
        if (to != last) LinkAtEnd(to);
    }

    // Fills the hole with its block's last entry. Same result rules as Erase.
    Iterator EraseUnordered(Iterator it) {
        if (it.IsEnd()) return Iterator();
        Block* b = it.block_;
        const int i = it.Index();
        const int last = b->count - 1;
        if (i != last) *b->Slot(i) = std::move(*b->Slot(last));
        return DropLastSlot(b, i);
    }

    // Removes the first entry and returns it; a value-initialised T on an empty list.
    T PopFront() {
        if (!first_) return T();
        T value = std::move(*first_->Slot(0));
        Erase(Begin());
        return value;
    }

    // Destroys every entry, frees every block and leaves the list empty.
    void DestroyAll() {
        Block* b = Detach();
        while (b) {
            Block* next = b->next;
            for (int i = 0; i < b->count; ++i) b->Slot(i)->~T();
            FreeBlock(b);
            b = next;
        }
    }
    // Entries always die with their blocks, so this is DestroyAll under the name
    // the plain-value lists use.
    void FreeBlocks() { DestroyAll(); }

    // Lists of owned objects: deletes each pointed object, then frees the blocks.
    // The list is emptied first, so a destructor that looks itself up finds nothing.
    void DeleteAll() {
        static_assert(std::is_pointer_v<T>, "DeleteAll is for lists of owned pointers");
        Block* b = Detach();
        while (b) {
            Block* next = b->next;
            for (int i = 0; i < b->count; ++i) Ryn::Alloc::Delete(*b->Slot(i));
            FreeBlock(b);
            b = next;
        }
    }

private:
    friend class BlockListIterator<T, N>;

    static Block* NewBlock() {
        void* memory = Blocks::Allocate(sizeof(Block));
        Block* b = ::new (memory) Block;  // default-initialised: slots stay raw
        b->next = b;
        b->prev = b;
        b->count = 0;
        return b;
    }
    static void FreeBlock(Block* b) { Blocks::Free(b); }

    // Constructs the value in the next free slot of b.
    template <class U>
    static void ConstructAt(Block* b, U&& value) {
        ::new (static_cast<void*>(b->Slot(b->count))) T(std::forward<U>(value));
        ++b->count;
    }

    // A block holding only the value; it is linked in only once the value is
    // built, so a throwing constructor never leaves an empty block in the ring.
    template <class U>
    static Block* NewBlockWith(U&& value) {
        Block* b = NewBlock();
        try {
            ConstructAt(b, std::forward<U>(value));
        } catch (...) {
            FreeBlock(b);
            throw;
        }
        return b;
    }

    void LinkAtEnd(Block* b) {
        if (!first_) {
            first_ = b;
            return;
        }
        Block* last = first_->prev;
        b->prev = last;
        b->next = first_;
        last->next = b;
        first_->prev = b;
    }

    template <class U>
    void Append(U&& value) {
        if (first_ && first_->prev->count < N) {
            ConstructAt(first_->prev, std::forward<U>(value));
            return;
        }
        LinkAtEnd(NewBlockWith(std::forward<U>(value)));
    }

    template <class U>
    void PlaceInFirstFree(U&& value) {
        if (first_) {
            Block* b = first_;
            do {
                if (b->count < N) {
                    ConstructAt(b, std::forward<U>(value));
                    return;
                }
                b = b->next;
            } while (b != first_);
        }
        LinkAtEnd(NewBlockWith(std::forward<U>(value)));
    }

    // The erase tail shared by both disciplines: the entry to remove has been
    // moved to (or already is) b's last slot; i is the slot that was erased.
    Iterator DropLastSlot(Block* b, int i) {
        const int last = b->count - 1;
        b->Slot(last)->~T();
        b->count = last;
        if (last == 0) return UnlinkEmptyBlock(b);
        if (i < last) return Iterator(b->Slot(i), first_, b);
        return FirstOfNextBlock(b);
    }

    Iterator FirstOfNextBlock(Block* b) {
        Block* next = b->next;
        if (next == first_) return Iterator(nullptr, first_, nullptr);
        return Iterator(next->Slot(0), first_, next);
    }

    // Takes b, not the only block, out of the ring; the one after it becomes
    // the first when b was.
    void Unlink(Block* b) {
        b->prev->next = b->next;
        b->next->prev = b->prev;
        if (b == first_) first_ = b->next;
        b->next = b;
        b->prev = b;
    }

    // When the first block goes, the one after it becomes the first and the
    // walk goes on at its first entry.
    Iterator UnlinkEmptyBlock(Block* b) {
        Block* next = b->next;
        if (next == b) {
            first_ = nullptr;
            FreeBlock(b);
            return Iterator();
        }
        next->prev = b->prev;
        b->prev->next = next;
        const bool wasFirst = (b == first_);
        if (wasFirst) first_ = next;
        FreeBlock(b);
        if (!wasFirst && next == first_) return Iterator(nullptr, first_, nullptr);
        return Iterator(next->Slot(0), first_, next);
    }

    // Empties the list and hands back its blocks as a null-terminated chain.
    Block* Detach() {
        if (!first_) return nullptr;
        Block* b = first_;
        b->prev->next = nullptr;
        first_ = nullptr;
        return b;
    }

    Block* first_ = nullptr;
};

// Walks a BlockList. The end is any iterator whose entry is null. An erase
// invalidates every iterator but the one it returns.
template <class T, int N>
class BlockListIterator {
public:
    BlockListIterator() = default;

    bool IsEnd() const { return entry_ == nullptr; }
    T* Get() const { return entry_; }

    void Next() {
        if (!entry_) return;
        const int i = Index() + 1;
        if (i < block_->count) {
            entry_ = block_->Slot(i);
            return;
        }
        block_ = block_->next;
        entry_ = (block_ == first_) ? nullptr : block_->Slot(0);
    }

    BlockListIterator PostIncrement() {
        BlockListIterator before = *this;
        Next();
        return before;
    }

    // A negative n moves the other way; past either end gives the end.
    void AdvanceBy(int n) { MoveBy(n); }
    void RetreatBy(int n) { MoveBy(-static_cast<int64_t>(n)); }

private:
    using Block = BlockListBlock<T, N>;
    template <class, int, class>
    friend class BlockList;

    BlockListIterator(T* entry, Block* first, Block* block) : entry_(entry), first_(first), block_(block) {}

    int Index() const { return static_cast<int>(entry_ - block_->Slot(0)); }

    void MoveBy(int64_t n) {
        if (!entry_) return;
        if (n >= 0) {
            Forward(Index() + n);
        } else {
            Backward(-n + (block_->count - Index()));
        }
    }

    // i: slot counted from the start of the current block.
    void Forward(int64_t i) {
        while (i >= block_->count) {
            i -= block_->count;
            block_ = block_->next;
            if (block_ == first_) {
                entry_ = nullptr;
                return;
            }
        }
        entry_ = block_->Slot(static_cast<int>(i));
    }

    // distance: entries back from the end of the current block.
    void Backward(int64_t distance) {
        while (distance > block_->count) {
            if (block_ == first_) {
                entry_ = nullptr;
                return;
            }
            distance -= block_->count;
            block_ = block_->prev;
        }
        entry_ = block_->Slot(static_cast<int>(block_->count - distance));
    }

    T* entry_ = nullptr;
    Block* first_ = nullptr;
    Block* block_ = nullptr;
};

// Set use of a list: nullValue is never added, and a value already present is
// not added again.
template <class T, int N>
void AddUnique(BlockList<T, N>& list, const T& value, const T& nullValue) {
    if (value == nullValue) return;
    if (!list.Find(value).IsEnd()) return;
    list.PushBack(value);
}
