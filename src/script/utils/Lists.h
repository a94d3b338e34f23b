// Doubly linked lists of the script system: a list of pointers with its own
// nodes, and an intrusive list whose nodes derive from IDoubleLinkListNode.
#pragma once
#include "ryn/Alloc.h"

#include <cstddef>
#include <new>

namespace Utils {

// Item pointers in nodes of their own; the list never deletes the items.
template <class T>
class PointerList {
public:
    struct Node {
        T* item;
        Node* previous;
        Node* next;
    };

    PointerList() = default;
    ~PointerList() { Clear(); }
    PointerList(const PointerList&) = delete;
    PointerList& operator=(const PointerList&) = delete;

    // False when no node can be had.
    bool PushBack(T* item)
    {
        void* raw = Ryn::Alloc::TryNewBytes(sizeof(Node));
        if (!raw) return false;
        Node* node = new (raw) Node{item, sentinel_.previous, &sentinel_};
        sentinel_.previous->next = node;
        sentinel_.previous = node;
        ++count_;
        return true;
    }
    Node* Begin() { return sentinel_.next; }
    Node* End() { return &sentinel_; }
    // Frees the nodes, not the items.
    void Clear()
    {
        for (Node* node = sentinel_.next; node != &sentinel_;) {
            Node* next = node->next;
            Ryn::Alloc::DeleteBytes(node);
            node = next;
        }
        sentinel_.previous = sentinel_.next = &sentinel_;
        count_ = 0;
    }
    std::size_t Count() const { return count_; }

private:
    std::size_t count_ = 0;
    Node sentinel_{nullptr, &sentinel_, &sentinel_};
};

class IDoubleLinkListNode {
public:
    IDoubleLinkListNode() = default;
    virtual ~IDoubleLinkListNode() = default;
    IDoubleLinkListNode(const IDoubleLinkListNode&) = delete;
    IDoubleLinkListNode& operator=(const IDoubleLinkListNode&) = delete;

    IDoubleLinkListNode* Next() const { return next_; }
    IDoubleLinkListNode* Previous() const { return previous_; }

private:
    friend class DoubleLinkList;
    IDoubleLinkListNode* next_ = nullptr;
    IDoubleLinkListNode* previous_ = nullptr;
};

// The list owns its nodes: Clear deletes them through their destructor.
class DoubleLinkList {
public:
    DoubleLinkList();
    ~DoubleLinkList() { Clear(); }
    DoubleLinkList(const DoubleLinkList&) = delete;
    DoubleLinkList& operator=(const DoubleLinkList&) = delete;

    // False for a node that is already in a list.
    bool PushFront(IDoubleLinkListNode* node);
    bool PushBack(IDoubleLinkListNode* node);
    // Unlinks a node of this list without deleting it; false for a node in no list.
    bool Remove(IDoubleLinkListNode* node);
    void Clear();

    IDoubleLinkListNode* Begin() { return sentinel_.next_; }
    IDoubleLinkListNode* End() { return &sentinel_; }
    std::size_t Count() const { return count_; }

private:
    void LinkAfter(IDoubleLinkListNode* at, IDoubleLinkListNode* node);

    std::size_t count_ = 0;
    IDoubleLinkListNode sentinel_;
};

}  // namespace Utils
