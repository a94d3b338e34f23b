// Ring-buffer queue of pointers that grows by a fixed step when full.
#pragma once
#include "script/utils/Checked.h"
#include "script/utils/MemoryBudget.h"

#include <cstddef>
#include <type_traits>

namespace Utils {

template <class T>
class Queue {
    static_assert(std::is_pointer_v<T>, "a Queue holds pointers; null marks an empty queue");

public:
    // Starts with no storage; the first push makes room for step items.
    explicit Queue(std::size_t step) : step_(step) {}
    ~Queue() { DeleteBytes(share_, items_, capacity_ * sizeof(T)); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // False when the queue is full and cannot grow.
    bool Push(T item)
    {
        if (count_ == capacity_ && !Grow()) return false;
        items_[write_] = item;
        write_ = write_ + 1 == capacity_ ? 0 : write_ + 1;
        ++count_;
        return true;
    }

    // The oldest item, or null when the queue is empty.
    T Pop()
    {
        if (count_ == 0) return nullptr;
        T item = items_[read_];
        read_ = read_ + 1 == capacity_ ? 0 : read_ + 1;
        --count_;
        return item;
    }

    // Room for step more items, the held ones unwrapped to the front in order.
    bool Grow()
    {
        std::size_t capacity, bytes;
        if (step_ == 0 || !CheckedAdd(capacity_, step_, capacity) || !CheckedMul(capacity, sizeof(T), bytes))
            return false;
        T* items = static_cast<T*>(TryNewBytes(share_, bytes));
        if (!items) return false;
        for (std::size_t i = 0, at = read_; i < count_; ++i, at = at + 1 == capacity_ ? 0 : at + 1)
            items[i] = items_[at];
        DeleteBytes(share_, items_, capacity_ * sizeof(T));
        items_ = items;
        capacity_ = capacity;
        read_ = 0;
        write_ = count_ == capacity ? 0 : count_;
        return true;
    }

    std::size_t Count() const { return count_; }
    std::size_t Capacity() const { return capacity_; }

private:
    T* items_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t step_;
    std::size_t count_ = 0;
    std::size_t write_ = 0;
    std::size_t read_ = 0;
    BudgetShare share_;
};

}  // namespace Utils
