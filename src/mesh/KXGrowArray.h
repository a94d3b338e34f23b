// The growable array the mesh trees and the debug viewport keep their lists
// in: data, count, capacity and growth step; new entries come zeroed.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "os/Assert.h"

template <class T>
class KXGrowArray {
    static_assert(std::is_trivially_copyable_v<T>, "entries are moved as bytes");

public:
    explicit KXGrowArray(int32_t step = 0) : step_(step) {}
    ~KXGrowArray() { std::free(data_); }
    KXGrowArray(const KXGrowArray&) = delete;
    KXGrowArray& operator=(const KXGrowArray&) = delete;

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    T* Data() { return data_; }
    const T* Data() const { return data_; }
    T& operator[](int32_t i) {
        KORVEX_ASSERT(i >= 0 && i < count_);
        return data_[i];
    }
    const T& operator[](int32_t i) const {
        KORVEX_ASSERT(i >= 0 && i < count_);
        return data_[i];
    }

    // Growing past the capacity reallocates to the larger of n and
    // capacity + step; shrinking keeps the storage.
    void SetCount(int32_t n) {
        KORVEX_ASSERT(n >= 0);
        if (n > capacity_) Reserve(n > capacity_ + Step() ? n : capacity_ + Step());
        if (n > count_) std::memset(static_cast<void*>(data_ + count_), 0, sizeof(T) * size_t(n - count_));
        count_ = n;
    }
    void SetCount(int32_t n, int32_t step) {
        step_ = step;
        SetCount(n);
    }
    void Append(const T& value) {
        SetCount(count_ + 1);
        data_[count_ - 1] = value;
    }
    void RemoveAt(int32_t i) {
        KORVEX_ASSERT(i >= 0 && i < count_);
        std::memmove(static_cast<void*>(data_ + i), data_ + i + 1, sizeof(T) * size_t(count_ - i - 1));
        --count_;
    }
    void Clear() { count_ = 0; }
    // Trims the storage to the count.
    void Trim() {
        if (capacity_ == count_) return;
        if (count_ == 0) {
            std::free(data_);
            data_ = nullptr;
            capacity_ = 0;
            return;
        }
        Reserve(count_);
    }

private:
    // A step of 0 means an eighth of the count, within 4 ... 1024.
    int32_t Step() const {
        if (step_ != 0) return step_;
        const int32_t s = count_ / 8;
        return s < 4 ? 4 : (s > 1024 ? 1024 : s);
    }
    void Reserve(int32_t n) {
        void* grown = std::realloc(static_cast<void*>(data_), sizeof(T) * size_t(n));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = n;
    }

    T* data_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    int32_t step_;
};
