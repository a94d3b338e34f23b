// Atomic counters of the engine.
#pragma once
#include <atomic>
#include <cstdint>

namespace Ryn {

class ProtectedLong {
public:
    explicit ProtectedLong(int32_t v = 0) : value_(v) {}
    int32_t Increment() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    int32_t Decrement() { return value_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    int32_t Get() const { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> value_;
};

// Intrusive count that starts at 1; the last release destroys the object.
class ReferenceCount {
public:
    virtual ~ReferenceCount() = default;
    void AddReference() { count_.Increment(); }
    void ReleaseReference() {
        if (count_.Decrement() == 0) delete this;
    }
    int32_t GetReferenceCount() const { return count_.Get(); }

protected:
    ReferenceCount() : count_(1) {}

private:
    ProtectedLong count_;
};

// A new reference to the object; null stays null.
template <typename T>
T* Hold(T* object) {
    if (object) object->AddReference();
    return object;
}

// Gives up the reference the pointer holds, if any, and clears the pointer.
template <typename T>
void Drop(T*& object) {
    if (object) object->ReleaseReference();
    object = nullptr;
}

}  // namespace Ryn
