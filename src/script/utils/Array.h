// Growable array of fixed-size entries whose capacity moves in steps of N.
#pragma once
#include "script/utils/Checked.h"
#include "script/utils/MemoryBudget.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace Utils {

template <class T, std::size_t N>
class Array {
    static_assert(N > 0, "the growth step must be positive");
    static_assert(std::is_trivially_copyable_v<T>, "entries are moved as bytes");

public:
    Array() = default;
    // Room for `room` entries; without memory the array starts empty.
    explicit Array(std::size_t room) { Allocate(room); }
    ~Array() { Free(); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    // Makes room for n entries: when n reaches the capacity it becomes
    // (n / N + 1) * N. False, changing nothing, when that cannot be had.
    bool Reserve(std::size_t n)
    {
        if (n < capacity_) return true;
        std::size_t capacity;
        if (!CheckedMul(n / N + 1, N, capacity)) return false;
        return Allocate(capacity);
    }
    bool Append(const T& entry)
    {
        if (!Reserve(count_ + 1)) return false;
        entries_[count_++] = entry;
        return true;
    }
    // Forgets the entries; the storage stays.
    void Clear() { count_ = 0; }
    void Free()
    {
        DeleteBytes(share_, entries_, capacity_ * sizeof(T));
        entries_ = nullptr;
        capacity_ = count_ = 0;
    }

    T& operator[](std::size_t i) { return entries_[i]; }
    const T& operator[](std::size_t i) const { return entries_[i]; }
    T* Data() { return entries_; }
    std::size_t Count() const { return count_; }
    std::size_t Capacity() const { return capacity_; }

private:
    bool Allocate(std::size_t capacity)
    {
        std::size_t bytes;
        if (!CheckedMul(capacity, sizeof(T), bytes)) return false;
        T* entries = static_cast<T*>(TryNewBytes(share_, bytes));
        if (!entries) return false;
        if (count_) std::memcpy(static_cast<void*>(entries), entries_, count_ * sizeof(T));
        DeleteBytes(share_, entries_, capacity_ * sizeof(T));
        entries_ = entries;
        capacity_ = capacity;
        return true;
    }

    T* entries_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
    BudgetShare share_;
};

}  // namespace Utils
