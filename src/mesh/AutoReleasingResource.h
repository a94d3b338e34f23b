// Resources that can be told to give up the heavy data they hold, kept in
// one process-wide intrusive list. Nodes and heads own nothing: a node leaves
// its list when it dies, and a dying head unlinks its nodes. No lock: the
// list's users serialise access.
#pragma once

template <class T>
class LinkedListHead;

template <class T>
class LinkedListNode {
public:
    LinkedListNode() = default;
    virtual ~LinkedListNode() {
        if (list_) list_->Remove(this);
    }
    LinkedListNode(const LinkedListNode&) = delete;
    LinkedListNode& operator=(const LinkedListNode&) = delete;

    LinkedListNode* GetNext() const { return next_; }
    LinkedListNode* GetPrevious() const { return previous_; }
    LinkedListHead<T>* GetList() const { return list_; }

private:
    friend class LinkedListHead<T>;
    LinkedListNode* next_ = nullptr;
    LinkedListNode* previous_ = nullptr;
    LinkedListHead<T>* list_ = nullptr;
};

template <class T>
class LinkedListHead {
public:
    using Node = LinkedListNode<T>;

    LinkedListHead() = default;
    virtual ~LinkedListHead() {
        while (first_) Remove(first_);
    }
    LinkedListHead(const LinkedListHead&) = delete;
    LinkedListHead& operator=(const LinkedListHead&) = delete;

    // A node in another list (or in none) is returned unchanged.
    virtual Node* Remove(Node* node) {
        if (node->list_ != this) return node;
        (node->previous_ ? node->previous_->next_ : first_) = node->next_;
        (node->next_ ? node->next_->previous_ : last_) = node->previous_;
        node->next_ = node->previous_ = nullptr;
        node->list_ = nullptr;
        return node;
    }
    // Appends a node that is in no list; one in a list stays where it is.
    bool PushBack(Node* node) {
        if (node->list_) return false;
        node->previous_ = last_;
        (last_ ? last_->next_ : first_) = node;
        last_ = node;
        node->list_ = this;
        return true;
    }

    Node* GetFirst() const { return first_; }
    Node* GetLast() const { return last_; }

private:
    Node* first_ = nullptr;
    Node* last_ = nullptr;
};

// The node is the resource's first part, so a node in the list is the resource.
class AutoReleasingResource : public LinkedListNode<AutoReleasingResource> {
public:
    AutoReleasingResource() = default;
    ~AutoReleasingResource() override = default;  // the node leaves its list

    // Gives up the heavy data; what stays is the resource's own choice.
    virtual void AutoRelease() = 0;

    // The process-wide list; its static destruction unlinks every node left.
    static LinkedListHead<AutoReleasingResource>& List();
};
