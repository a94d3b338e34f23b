// The filter element base and the group, which combines other elements.
#include "assetdb/QelFilter.h"

#include <string>

#include "soup/Stream.h"

// Builds, streams and compares trees of search conditions. A group writes its two flags and its
// child count, then hands each child to WriteFilterElement. Reading takes the same order back,
// with ReadAtDepth and ReadFilterElementAtDepth calling each other one level deeper per nested
// group. One failing child fails its whole group, and so the tree above it. The base comparison
// uses only printed names and values, while groups also compare their flags and their children in
// order.
bool QelFilterElement::IsEqual(const QelFilterElement& other) const {
    return FieldName() == other.FieldName() && ValueText() == other.ValueText();
}

void QelFilterElement::SetNegate(bool negate) {
    // The tag is tested first because the cast below is valid only for a real group.
    if (TypeTag() != kQelFilterTagGroup) return;
    static_cast<QelFilterElementGroup*>(this)->negate_ = negate;
}

QelFilterElementGroup::QelFilterElementGroup(QelFilterElementPtr firstChild) { Add(std::move(firstChild)); }

Ryn::PString QelFilterElementGroup::FieldName() const { return "group"; }

Ryn::PString QelFilterElementGroup::ValueText() const {
    std::string text = "(";
    for (const QelFilterElementPtr& child : children_) {
        text += child->FieldName().View();
        text += ':';
        text += child->ValueText().View();
    }
    text += ')';
    return Ryn::PString(text);
}

void QelFilterElementGroup::Add(QelFilterElementPtr element) {
    if (!element) return;
    children_.push_back(std::move(element));
}

void QelFilterElementGroup::AddNegated(QelFilterElementPtr element) {
    auto group = std::make_unique<QelFilterElementGroup>(std::move(element));
    group->negate_ = true;
    Add(std::move(group));
}

const QelFilterElement* QelFilterElementGroup::Child(int index) const {
    if (index < 0 || index >= ChildCount()) return nullptr;
    return children_[size_t(index)].get();
}

bool QelFilterElementGroup::Write(TStream& stream) const {
    stream.WriteBool(combine_);
    stream.WriteBool(negate_);
    stream.WriteInt32(int32_t(children_.size()));
    for (const QelFilterElementPtr& child : children_) {
        if (!WriteFilterElement(stream, child.get())) return false;
    }
    return true;
}

bool QelFilterElementGroup::Read(TStream& stream) { return ReadAtDepth(stream, 1); }

bool QelFilterElementGroup::ReadAtDepth(TStream& stream, int depth) {
    // A root has depth 1, so 64 nested groups are read and the 65th is refused before any of its
    // body.
    if (depth > kMaxFilterNesting) return false;
    stream.ReadBool(combine_, false);
    stream.ReadBool(negate_, false);
    children_.clear();
    int32_t count;
    stream.ReadInt32(count, 0);
    // No room is reserved from the count: each child must be read before it
    // takes any, so a false count costs no more than the bytes it came with.
    for (int32_t i = 0; i < count; ++i) {
        QelFilterElementPtr child = ReadFilterElementAtDepth(stream, depth + 1);
        if (!child) return false;
        children_.push_back(std::move(child));
    }
    return true;
}

bool QelFilterElementGroup::IsEqual(const QelFilterElement& other) const {
    if (other.TypeTag() != kQelFilterTagGroup) return false;
    const auto& group = static_cast<const QelFilterElementGroup&>(other);
    if (group.children_.size() != children_.size()) return false;
    if (group.negate_ != negate_ || group.combine_ != combine_) return false;
    for (size_t i = 0; i < children_.size(); ++i) {
        const QelFilterElement& mine = *children_[i];
        const QelFilterElement& theirs = *group.children_[i];
        // Asked both ways because the base comparison ignores kinds: a leaf could match a group's
        // text, but the group's own test refuses any other tag.
        if (!mine.IsEqual(theirs) || !theirs.IsEqual(mine)) return false;
    }
    return true;
}
