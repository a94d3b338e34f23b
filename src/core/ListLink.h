// Intrusive doubly linked lists: a ListLink sits inside the object it chains
// and points back at it; a ListHead holds the first and last links.
// No lock of its own: the owner serialises access.
#pragma once

template <class Owner>
class ListLink;

template <class Owner>
class ListHead {
public:
    ListHead() = default;
    // Links must never point at a head that is gone.
    ~ListHead() {
        while (first_) first_->Unlink();
    }
    ListHead(const ListHead&) = delete;
    ListHead& operator=(const ListHead&) = delete;

    ListLink<Owner>* First() const { return first_; }
    ListLink<Owner>* Last() const { return last_; }
    bool IsEmpty() const { return first_ == nullptr; }

private:
    friend class ListLink<Owner>;
    template <class O>
    friend void InsertFront(ListHead<O>& list, ListLink<O>& link);

    ListLink<Owner>* first_ = nullptr;
    ListLink<Owner>* last_ = nullptr;
};

template <class Owner>
class ListLink {
public:
    explicit ListLink(Owner* owner) : owner_(owner) {}
    // An object that dies while chained leaves its list.
    ~ListLink() { Unlink(); }
    // A copy would claim a place in a list that does not point at it.
    ListLink(const ListLink&) = delete;
    ListLink& operator=(const ListLink&) = delete;

    Owner* GetOwner() const { return owner_; }
    ListLink* Previous() const { return prev_; }
    ListLink* Next() const { return next_; }
    ListHead<Owner>* List() const { return list_; }
    bool IsLinked() const { return list_ != nullptr; }

    // Does nothing for an unlinked link.
    void Unlink() {
        if (!list_) return;
        if (prev_) {
            prev_->next_ = next_;
        } else {
            list_->first_ = next_;
        }
        if (next_) {
            next_->prev_ = prev_;
        } else {
            list_->last_ = prev_;
        }
        prev_ = nullptr;
        next_ = nullptr;
        list_ = nullptr;
    }

private:
    template <class O>
    friend void InsertFront(ListHead<O>& list, ListLink<O>& link);

    ListLink* prev_ = nullptr;
    ListLink* next_ = nullptr;
    ListHead<Owner>* list_ = nullptr;
    Owner* owner_;
};

// The only insertion the program needs. A link that is already chained leaves
// its old place first, so neither list is corrupted.
template <class Owner>
void InsertFront(ListHead<Owner>& list, ListLink<Owner>& link) {
    link.Unlink();
    link.next_ = list.first_;
    link.list_ = &list;
    if (list.first_) {
        list.first_->prev_ = &link;
    } else {
        list.last_ = &link;
    }
    list.first_ = &link;
}
