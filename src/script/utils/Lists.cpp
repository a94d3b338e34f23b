/*
 * Links nodes made by the caller into a ring closed by the sentinel, so linking and unlinking need
 * no special case for an empty list or for its ends. A null next_ marks a node as free: the push
 * methods test for it and Remove restores it.
 */
#include "script/utils/Lists.h"

namespace Utils {

DoubleLinkList::DoubleLinkList()
{
    sentinel_.next_ = sentinel_.previous_ = &sentinel_;
}

void DoubleLinkList::LinkAfter(IDoubleLinkListNode* at, IDoubleLinkListNode* node)
{
    node->previous_ = at;
    node->next_ = at->next_;
    at->next_->previous_ = node;
    at->next_ = node;
    ++count_;
}

bool DoubleLinkList::PushFront(IDoubleLinkListNode* node)
{
    if (!node || node->next_) return false;
    LinkAfter(&sentinel_, node);
    return true;
}

bool DoubleLinkList::PushBack(IDoubleLinkListNode* node)
{
    if (!node || node->next_) return false;
    LinkAfter(sentinel_.previous_, node);
    return true;
}

bool DoubleLinkList::Remove(IDoubleLinkListNode* node)
{
    // A linked sentinel has a non-null next_ too, so it needs a test of its own.
    if (!node || !node->next_ || node == &sentinel_) return false;
    node->previous_->next_ = node->next_;
    node->next_->previous_ = node->previous_;
    node->next_ = node->previous_ = nullptr;
    --count_;
    return true;
}

void DoubleLinkList::Clear()
{
    for (IDoubleLinkListNode* node = sentinel_.next_; node != &sentinel_;) {
        // Read before the delete, because the link goes away with the node.
        IDoubleLinkListNode* next = node->next_;
        Ryn::Alloc::Delete(node);
        node = next;
    }
    sentinel_.next_ = sentinel_.previous_ = &sentinel_;
    count_ = 0;
}

}  // namespace Utils
