// Pointers that learn when their target goes: the target keeps an intrusive
// ring of the safe pointers aimed at it and nulls them when it is destroyed
// or when its owner empties the ring.
#pragma once

template <class T>
class SafePointerTarget;

template <class T>
class SafePointer {
public:
    SafePointer() = default;
    explicit SafePointer(T* target) { Set(target); }
    ~SafePointer() { Unlink(); }
    SafePointer(const SafePointer& other) { Set(other.target_); }
    SafePointer& operator=(const SafePointer& other) {
        if (this != &other) Set(other.target_);
        return *this;
    }

    void Set(T* target) {
        Unlink();
        if (!target) return;
        SafePointerTarget<T>& ring = *target;
        target_ = target;
        // Linked in front of the ring's head record.
        next_ = ring.head_.next_;
        previous_ = &ring.head_;
        next_->previous_ = this;
        ring.head_.next_ = this;
    }
    T* Get() const { return target_; }

private:
    friend class SafePointerTarget<T>;
    struct HeadTag {};
    explicit SafePointer(HeadTag) : previous_(this), next_(this) {}

    void Unlink() {
        if (!target_) return;
        previous_->next_ = next_;
        next_->previous_ = previous_;
        previous_ = next_ = nullptr;
        target_ = nullptr;
    }

    SafePointer* previous_ = nullptr;
    SafePointer* next_ = nullptr;
    T* target_ = nullptr;
};

template <class T>
class SafePointerTarget {
public:
    SafePointerTarget() = default;
    ~SafePointerTarget() { ClearSafePointers(); }
    SafePointerTarget(const SafePointerTarget&) = delete;
    SafePointerTarget& operator=(const SafePointerTarget&) = delete;

    // Every safe pointer aimed here gets a null target and leaves the ring.
    void ClearSafePointers() {
        while (head_.next_ != &head_) head_.next_->Unlink();
    }
    bool HasSafePointers() const { return head_.next_ != &head_; }

private:
    friend class SafePointer<T>;
    // The ring's anchor: a record that aims at nothing.
    SafePointer<T> head_{typename SafePointer<T>::HeadTag{}};
};
