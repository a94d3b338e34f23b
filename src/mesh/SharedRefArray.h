// Counted shared blocks of element pointers that mesh definitions and
// instances pass around: geometry chunks (SharedRefArray) and materials
// (SharedVRefArray). A handle is a pointer to the block or null; the block
// holds one reference on each element it stores and drops them when its last
// holder lets go.
#pragma once
#include <atomic>
#include <cstdint>
#include <new>

#include "os/Assert.h"
#include "ryn/GeometryChunk.h"

template <typename T>
class SharedPointerArray {
public:
    // Far above any mesh's chunk or material count.
    static constexpr uint32_t kMaxElements = 1u << 20;

    // {holders (int32), count (uint32), two words, the element pointers};
    // the first word is the room.
    class Block {
    public:
        int32_t Holders() const { return holders_.load(std::memory_order_relaxed); }
        uint32_t Count() const { return count_; }
        uint32_t Room() const { return room_; }
        T* Get(uint32_t i) const {
            KORVEX_ASSERT(i < count_);
            return Elements()[i];
        }

    private:
        friend class SharedPointerArray;
        explicit Block(uint32_t room) : holders_(1), room_(room) {}
        T** Elements() const { return reinterpret_cast<T**>(const_cast<Block*>(this) + 1); }

        std::atomic<int32_t> holders_;
        uint32_t count_ = 0;
        uint32_t room_;
        uint32_t spare_ = 0;
    };
    static_assert(sizeof(Block) == 16);
    using Handle = Block*;

    // Nothing when both name the same block; otherwise the old block is
    // released and the handle shares the other one.
    static void Assign(Handle& handle, Handle other) {
        if (handle == other) return;
        Release(handle);
        handle = other;
        if (other != nullptr) other->holders_.fetch_add(1, std::memory_order_relaxed);
    }

    // One holder less and the handle cleared; true when the block was freed.
    static bool Release(Handle& handle) {
        Block* block = handle;
        handle = nullptr;
        if (block == nullptr) return false;
        if (block->holders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
        for (uint32_t i = 0; i < block->count_; ++i) {
            if (T* element = block->Elements()[i]) element->ReleaseReference();
        }
        block->~Block();
        ::operator delete(block);
        return true;
    }

    // A new empty block with room for the given count replaces the handle's
    // block; false (the handle kept) when the room is beyond the bound.
    static bool Create(Handle& handle, uint32_t room) {
        if (room > kMaxElements) return false;
        void* memory = ::operator new(sizeof(Block) + sizeof(T*) * static_cast<size_t>(room), std::nothrow);
        if (memory == nullptr) return false;
        Release(handle);
        handle = new (memory) Block(room);
        return true;
    }

    // Stores the element behind the others with one reference counted on
    // it; false when the block is full.
    static bool Append(Handle handle, T* element) {
        if (handle == nullptr || handle->count_ == handle->room_) return false;
        if (element != nullptr) element->AddReference();
        handle->Elements()[handle->count_++] = element;
        return true;
    }

    // Element i of a block only this holder has takes the element (one
    // reference counted on it) and lets the old one go; i == count appends.
    static bool Put(Handle handle, uint32_t i, T* element) {
        if (handle == nullptr || i > handle->count_) return false;
        KORVEX_ASSERT(handle->Holders() == 1);
        if (i == handle->count_) return Append(handle, element);
        if (element != nullptr) element->AddReference();
        if (T* old = handle->Elements()[i]) old->ReleaseReference();
        handle->Elements()[i] = element;
        return true;
    }

    // Drops the last element of a block only this holder has.
    static void RemoveLast(Handle handle) {
        if (handle == nullptr || handle->count_ == 0) return;
        KORVEX_ASSERT(handle->Holders() == 1);
        if (T* old = handle->Elements()[--handle->count_]) old->ReleaseReference();
    }
};

using SharedRefArray = SharedPointerArray<Ryn::GeometryChunk>;
template <typename Material>
using SharedVRefArray = SharedPointerArray<Material>;

// One reference less when the object is set.
template <typename T>
void ReleaseVRefIfSet(T* object) {
    if (object != nullptr) object->ReleaseReference();
}
