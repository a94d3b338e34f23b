// Container lifetime, its tag and child lists and its bound checks.
#include "check/Container.h"

#include <algorithm>
#include <cstdint>

#include "check/BlockPool.h"
#include "check/CheckNames.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "core/PathHelpers.h"
#include "os/Assert.h"

namespace DUZIri {
namespace {
// Each container owns its tags and children, and children point back at their parent without
// owning it. A tag is indexed by the address of its interned name and then put in one of two
// owning lists, so lookup by name walks neither list. The index holds plain pointers, which ties
// its lifetime to those lists. Destruction runs from a container down to its children, and each
// one takes itself out of the outside registries and its parent's list.
int32_t g_liveContainers = 0;

// Compared in place: interning a lowered copy of every tag name costs more.
bool IsKeyTagName(const Ryn::PString& name) {
    const size_t length = name.View().size();
    // The cheap length test turns away most names before any case-folding compare.
    if (length != Names().kuid.View().size() && length != Names().username.View().size()) return false;
    return EqualsIgnoreCaseAscii(name.View(), Names().kuid.View()) ||
           EqualsIgnoreCaseAscii(name.View(), Names().username.View());
}
}  // namespace

namespace {
// The address marks removed slots: no interned name lives there.
const char kRemovedMark = 0;
const Ryn::PStringNode* RemovedMark() { return reinterpret_cast<const Ryn::PStringNode*>(&kRemovedMark); }
}  // namespace

bool TagIndex::IsRemoved(const Slot& slot) { return !slot.tag && slot.name == RemovedMark(); }

// Needs a non-zero power of two in size_, since the mask is size_ - 1. Callers rule out the empty
// table first.
size_t TagIndex::Home(const Ryn::PStringNode* name) const {
    // Names are heap nodes: the low bits say little, the multiply spreads them.
    const uint64_t spread = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(spread >> 32) & (size_ - 1);
}

Tag* TagIndex::Find(const Ryn::PStringNode* name) const {
    if (size_ == 0) return nullptr;
    const size_t mask = size_ - 1;
    for (size_t i = Home(name);; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.tag && slot.name == name) return slot.tag;
        // A free slot ends the probe, but a removed one does not: a name added after a collision
        // may lie beyond it.
        if (!slot.tag && !IsRemoved(slot)) return nullptr;
    }
}

void TagIndex::Add(const Ryn::PStringNode* name, Tag* tag) {
    KORVEX_ASSERT(tag);
    // Keeps at least half the slots free, so every probe loop meets a free slot and ends. With 16
    // slots the eighth name fits (16 > 16 is false), while the ninth gives 18 > 16 and doubles the
    // table to 32.
    if ((taken_ + 1) * 2 > size_) Grow();
    const size_t mask = size_ - 1;
    for (size_t i = Home(name);; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.tag && slot.name == name) return;
        if (!slot.tag && !IsRemoved(slot)) {
            slot.name = name;
            slot.tag = tag;
            ++taken_;
            return;
        }
    }
}

void TagIndex::Remove(const Ryn::PStringNode* name, const Tag* tag) {
    if (size_ == 0) return;
    const size_t mask = size_ - 1;
    for (size_t i = Home(name);; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.tag && slot.name == name) {
            if (slot.tag == tag) {
                // The slot is marked rather than freed, so names further along the probe stay
                // reachable. taken_ is not lowered, because the mark still lengthens probes; the
                // next rebuild drops it.
                slot.tag = nullptr;
                slot.name = RemovedMark();
            }
            return;
        }
        if (!slot.tag && !IsRemoved(slot)) return;
    }
}

// The small table keeps its old contents here; Rebuild zeroes it before it is used again.
void TagIndex::Clear() {
    slots_ = nullptr;
    size_ = 0;
    taken_ = 0;
    heapSlots_.reset();
}

void TagIndex::Reserve(size_t count) {
    if (count * 2 <= size_) return;
    // For a count of 20 the size goes 16, 32, 64, the first that is at least 40.
    size_t size = kSmallestTable;
    while (size < count * 2) size *= 2;
    Rebuild(size);
}

void TagIndex::Grow() { Rebuild(size_ == 0 ? kSmallestTable : size_ * 2); }

void TagIndex::Rebuild(size_t size) {
    // Tables only grow, so the small one is taken only by an empty index.
    KORVEX_ASSERT(size > size_ && size >= kSmallestTable);
    const Slot* const old = slots_;
    const size_t oldSize = size_;
    std::unique_ptr<Slot[]> oldHeap = std::move(heapSlots_);  // keeps `old` alive while it is read
    if (size == kSmallestTable) {
        KORVEX_ASSERT(oldSize == 0);
        smallSlots_.fill(Slot{});
        slots_ = smallSlots_.data();
    } else {
        heapSlots_ = std::make_unique<Slot[]>(size);
        slots_ = heapSlots_.get();
    }
    size_ = size;
    taken_ = 0;
    // Only live entries move over, so removed marks vanish and taken_ is counted afresh. Add
    // cannot grow the table again here: the old one was at most half full and the new one is
    // larger.
    for (size_t i = 0; i < oldSize; ++i)
        if (old[i].tag) Add(old[i].name, old[i].tag);
}

Container::Container() { ++g_liveContainers; }

Container::~Container() {
    rawSoup.reset();
    if (ErrorHandler* handler = ErrorHandler::Instance()) handler->RemoveEntryOfContainer(this);
    DataManager* data = DataManager::Instance();
    data->ForgetContainer(this);
    // Emptied before the lists free the tags it points to.
    tagsByName_.Clear();
    tags.clear();
    keyTags.clear();
    defaultTags.clear();
    if (listed) data->ForgetNamedContainer(this);
    // A child unlinks itself from this list while it goes: take the list first.
    CheckList<std::unique_ptr<Container>> dying = std::move(children);
    children.clear();
    // Each child's destructor now searches an empty list, finds nothing and leaves its own
    // deletion to `dying`.
    dying.clear();
    if (parent) {
        auto& siblings = parent->children;
        auto self = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
        if (self != siblings.end()) {
            self->release();  // the parent is not deleting us: we are being deleted by someone else
            siblings.erase(self);
        }
    } else {
        data->ReleaseLoadedMeshes();
        data->ClearNamedContainerList(Names().meshTable);
        data->ClearNamedContainerList(Names().attachedTrack);
        data->ClearNamedContainerList(Names().queues);
    }
    --g_liveContainers;
}

int32_t Container::LiveCount() { return g_liveContainers; }

// A check's containers: kept for the next check's.
using ContainerBlocks = BlockPool<Container, 1024>;
void* Container::operator new(size_t size) { return ContainerBlocks::Take(size); }
void Container::operator delete(void* block, size_t size) { ContainerBlocks::Give(block, size); }

Tag* Container::CreateTag(int32_t tagIndex, Container& tagOwner, const Ryn::PString& tagName) {
    // The name is not lent, so the caller's need not outlive the tag. The tag is in no list until
    // AddTag takes it.
    return NewTag(tagIndex, tagOwner, tagName, false);
}

void Container::AddTag(Tag* tag) {
    KORVEX_ASSERT(tag && tag->owner == this);
    // A second tag of the same name is still owned by a list, but FindTag goes on returning the
    // first.
    tagsByName_.Add(tag->name.Node(), tag);
    if (IsKeyTagName(tag->name))
        keyTags.emplace_back(tag);
    else
        tags.emplace_back(tag);
}

Tag* Container::FindTag(const Ryn::PString& tagName) const {
    return tagsByName_.Find(tagName.Node());
}

void Container::RemoveDefaultTag(const Ryn::PString& tagName) {
    if (!plannedDefaults_.empty()) {
        // The first default of the name still standing, made or not.
        for (PlannedDefault& planned : plannedDefaults_) {
            if (planned.given || *planned.name != tagName) continue;
            // Marking it given keeps SettleDefaultTags from making it later. When two planned
            // defaults share a name, each call uses up one of them.
            planned.given = true;
            if (planned.madeAtOnce)
                defaultTags.erase(std::find_if(defaultTags.begin(), defaultTags.end(),
                                               [&](const auto& t) { return t.get() == planned.madeAtOnce; }));
            return;
        }
        return;
    }
    auto it = std::find_if(defaultTags.begin(), defaultTags.end(),
                           [&](const auto& t) { return t->name == tagName; });
    if (it != defaultTags.end()) defaultTags.erase(it);
}

void Container::MoveKeyTagsToFront() {
    // The index stays valid, since the tags themselves do not move, only their owning pointers.
    // The emptied pointers left in keyTags are then cleared.
    tags.insert(tags.begin(), std::make_move_iterator(keyTags.begin()), std::make_move_iterator(keyTags.end()));
    keyTags.clear();
}

void Container::AddChildContainer(Container* child) {
    // Most containers that have children have a few: skip the first regrowths.
    if (children.empty()) children.reserve(4);
    children.emplace_back(child);
}

Container::CheckState& Container::State() {
    if (!checkState_) checkState_ = std::make_unique<CheckState>();
    return *checkState_;
}

void Container::AddValidator(ContainerCheckFunction check, const SoupPtr& arguments) {
    validators.push_back(check);
    validatorArguments.push_back(arguments);
}

bool Container::RunValidators() {
    bool result = true;
    // No early exit, so a failed check does not hide the findings of later ones. With no
    // validators the result is true.
    for (size_t i = 0; i < validators.size(); ++i)
        if (!validators[i](*this, validatorArguments[i])) result = false;
    return result;
}

void Container::SetRawSoup(const SoupPtr& soup) {
    auto copy = std::make_unique<SoupPtr>();
    copy->Copy(soup);
    rawSoup = std::move(copy);
}

std::string Container::ContainerPath() const {
    std::vector<const Container*> chain;
    // Stops before the container without a parent, so the root's name is left out and the root's
    // own path is empty. A container "b" in "a" under the root gives a\b.
    for (const Container* c = this; c && c->parent; c = c->parent) chain.push_back(c);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path += '\\';
        path += (*it)->name.c_str();
    }
    return path;
}

}  // namespace DUZIri
