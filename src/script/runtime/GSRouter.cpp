/*
 * Tracks a context's nodes by id and name and carries messages between them in steps. Undelayed
 * messages wait as pointers in a queue and delayed ones as pool copies in a heap. Step advances
 * the clock, hands both kinds to DeliverMessage, then updates the scheduled nodes and lastly
 * deletes those marked for deletion. Handlers and updates can detach or delete nodes on the way,
 * so the loops here that call into nodes keep ids and look them up again. Names used as hash keys
 * belong to other containers or to the nodes, so a table entry has to go before its text does.
 */
#include "script/runtime/GSRouter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "os/Assert.h"
#include "ryn/Alloc.h"
#include "ryn/PackedHeap.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

namespace GSRuntime {
namespace {

// Ids are never reused in the process, so an id found again is the same node.
int32_t g_nextNodeId = 1;
// Raised before each use, by the constructor and by Done, so the first serial handed out is 1.
uint64_t g_lastNamesSerial = 0;

constexpr uint32_t kNameBuckets = 64;
constexpr uint32_t kIdBuckets = 128;
constexpr std::size_t kPoolItemsPerBlock = 64;
constexpr std::size_t kPoolReleaseThreshold = 256;
// The members of gs.gsl's Message that hold major, minor, src and dst.
constexpr int32_t kMessageMajorWord = 2;
// Counted from kMessageMajorWord, so words 2, 3, 4 and 5, filled in the order major, minor,
// source, destination.
constexpr int32_t kMessageMemberWords = 4;

// Added only for the rounding down: 899.99997 + 0.001 floors to 900, while 16.6 still floors to
// 16.
constexpr double kClockSlackMs = 0.001;

bool g_messageTrace = false;

// The flag stands in for a run-time type check, so the cast holds only while nothing but a
// GSGameObject carries it. Null gives null, so a lookup can be wrapped directly.
GSGameObject* AsGameObject(GSNode* node) {
    return node && (node->flags & GSNode::kIsGameObject) ? static_cast<GSGameObject*>(node) : nullptr;
}

// A game object whose instance still lives: a count of 0 is an instance on
// its way out, which must not be handed out or called again.
GSGameObject* Live(GSGameObject* gameObject) {
    if (!gameObject) return nullptr;
    const GSScriptInstance* instance = GSScriptInstance::Of(gameObject->reference);
    return instance && instance->cls && instance->count > 0 ? gameObject : nullptr;
}

// The native side of a Message handed to a script: one is made and ended
// for every message a thread or handler takes, so ended ones are kept for
// the next, at most kKept. They live outside the script heaps, as every
// GSObject does. The runtime runs on one thread.
class MessageObject final : public GSObject {
public:
    static void* operator new(std::size_t bytes) {
        if (Ryn::kKeepFreedBlocks && bytes == sizeof(MessageObject) && keptCount_ > 0) {
            Kept* first = kept_;
            // The link lies inside the block itself, so it is read before the new object is built
            // over it.
            kept_ = first->next;
            --keptCount_;
            return first;
        }
        return ::operator new(bytes);
    }
    // The destructor has run by now, so the raw block can hold the list link. With 16 blocks kept,
    // the next one goes back to the heap.
    static void operator delete(void* block, std::size_t bytes) {
        if (Ryn::kKeepFreedBlocks && bytes == sizeof(MessageObject) && keptCount_ < kKept) {
            kept_ = ::new (block) Kept{kept_};
            ++keptCount_;
            return;
        }
        ::operator delete(block);
    }

private:
    struct Kept {
        Kept* next;
    };
    static constexpr std::size_t kKept = 16;
    static inline Kept* kept_ = nullptr;
    static inline std::size_t keptCount_ = 0;
};

// Copies the terminator too. Null when there is no memory, which leaves the node without a name;
// the copy is freed with Alloc::DeleteBytes.
char* CopyName(const Ryn::PString& name) {
    const std::size_t length = name.Length();
    auto* copy = static_cast<char*>(Ryn::Alloc::TryNewBytes(length + 1));
    if (copy) std::memcpy(copy, name.c_str(), length + 1);
    return copy;
}

}  // namespace

// Detach clears router, so a node already let go by RemoveNode or Done is not removed a second
// time.
GSNode::~GSNode() {
    if (router) router->RemoveNode(this);
}

// Drains the queue until it is empty, so a message that a handler adds to it is handled in the
// same update.
void GSNode::Update(float seconds) {
    while (GSMessage* message = queue.Pop()) HandleMessage(message);
    // With no time passed the mark stays, and Step puts the node back into its set to wait for a
    // step that has some.
    if (seconds > 0) scheduled = 0;
}

bool GSNode::HandleMessage(GSMessage* message) {
    if (!message || message->major != kTypeDelete) return false;
    // Only marks the node: code further up the call chain may still be using it, so the deletion
    // is left to Schedule or to the end of the step.
    flags |= kDeletePending;
    // Attached, the step deletes it; detached, its owner does: it may be in
    // the middle of its own update.
    if (router) Schedule();
    return true;
}

// Only builds the message; PostMessage is what sends it. Names not seen before get their type ids
// here.
GSMessage* GSNode::RequestMessage(const char* major, const char* minor, int32_t destination, uint32_t delay) {
    if (!router) {
        LogLine("GSNode::RequestMessage> source is not attached to router");
        return nullptr;
    }
    const uint16_t majorId = router->GetTypeId(major);
    const uint16_t minorId = router->GetTypeId(minor);
    return router->NewFrameMessage(majorId, minorId, id, destination, delay);
}

void GSNode::Schedule() {
    // The node is gone after this branch, so a caller must not touch it once Schedule returns
    // unless it knows the node was attached or not delete-pending.
    if (!router && DeletePending()) {
        Ryn::Alloc::Delete(this);
        return;
    }
    // A detached node just gets the mark; AddNode reads it and enters the node into the set then.
    if (scheduled) return;
    scheduled = 1;
    if (router) router->EnterScheduled(this);
}

// Frees only the blocks that were given back, so the containers using the recycler have to be
// destroyed before it.
NodeRecycler::~NodeRecycler() {
    for (Free*& list : free_) {
        while (Free* first = list) {
            list = first->next;
            ::operator delete(first);
        }
    }
}

// The heap starts with a null item 0, which puts the root at 1, the children of i at 2i and 2i +
// 1, and makes size() - 1 the count of delayed messages.
GSRouter::GSRouter()
    : nodeNames_(kNameBuckets), typeNames_(kNameBuckets), nodeIds_(kIdBuckets), namesSerial_(++g_lastNamesSerial),
      immediate_(kImmediateStep), heap_(1, nullptr) {
    pool_.Init(kPoolReleaseThreshold, sizeof(Pooled), kPoolItemsPerBlock);
}

GSRouter::~GSRouter() { Done(); }

// Registers name, then id, then list membership, undoing the earlier parts when a later one fails.
// An id used up by a failed attempt is not given out again.
bool GSRouter::AddNode(GSNode* node) {
    if (!node || node->id != -1 || node->router || node->Next()) return false;
    // Wrapping round would hand out ids again, and an old id could then find a different node.
    KORVEX_ASSERT(g_nextNodeId < std::numeric_limits<int32_t>::max());
    const int32_t id = g_nextNodeId++;

    // A name taken already stays with its first node; this one goes without.
    KORVEX_ASSERT(!node->name);
    const Ryn::PString name = node->GetName();
    if (name.Length() > 0) {
        node->name = CopyName(name);
        // The table's key is the node's own copy, so the copy has to live as long as the entry.
        if (node->name && !nodeNames_.InsertString(node->name, id)) {
            Ryn::Alloc::DeleteBytes(node->name);
            node->name = nullptr;
        }
    }
    if (!nodeIds_.InsertInt(uint32_t(id), node)) {
        if (node->name) {
            nodeNames_.RemoveString(node->name);
            Ryn::Alloc::DeleteBytes(node->name);
            node->name = nullptr;
        }
        return false;
    }
    nodes_.PushBack(node);
    node->id = id;
    node->router = this;
    // Scheduled while detached, the node carried only the mark; entering it here gets it updated
    // by the next step.
    if (node->scheduled) scheduled_.insert(node);
    return true;
}

// Leaves nodeNames_ and nodeIds_ alone: the caller clears those entries first, because the name
// key is freed here and the id is lost.
void GSRouter::Detach(GSNode* node) {
    // Held messages live in this router's pool; the blocks' subscriptions
    // go with the node's.
    if (GSGameObject* gameObject = AsGameObject(node)) {
        for (auto* at = gameObject->Threads().Begin(); at != gameObject->Threads().End(); at = at->Next()) {
            static_cast<GSThread*>(at)->LeaveRouter(*this);
        }
    }
    // Trees left empty are dropped, so a major found in subscriptions_ has at least one
    // subscriber.
    for (auto tree = subscriptions_.begin(); tree != subscriptions_.end();) {
        tree->second.erase(node);
        tree = tree->second.empty() ? subscriptions_.erase(tree) : std::next(tree);
    }
    nodes_.Remove(node);
    node->id = -1;
    node->router = nullptr;
    Ryn::Alloc::DeleteBytes(node->name);
    node->name = nullptr;
    // The node may wait in either set. One that is being updated right now is in neither, which is
    // why Step looks its id up afterwards.
    scheduled_.erase(node);
    updating_.erase(node);
}

bool GSRouter::RemoveNode(GSNode* node) {
    if (!node || node->router != this) return false;
    if (node->name) {
        const int32_t* owner = nodeNames_.FindString(node->name);
        // The entry is removed only when it leads to this node's id, and before Detach frees the
        // key and resets the id.
        if (owner && *owner == node->id) nodeNames_.RemoveString(node->name);
    }
    nodeIds_.RemoveInt(uint32_t(node->id));
    Detach(node);
    return true;
}

GSNode* GSRouter::FindNode(int32_t id) {
    // Ids start at 1, so 0, the broadcast destination, and -1, the id of a detached node, find
    // nothing.
    if (id <= 0) return nullptr;
    GSNode** node = nodeIds_.FindInt(uint32_t(id));
    return node ? *node : nullptr;
}

GSNode* GSRouter::FindNodeByName(const char* name) {
    if (!name) return nullptr;
    // Names lead to ids and ids to nodes, so a name whose id is no longer registered gives null.
    const int32_t* id = nodeNames_.FindString(name);
    return id ? FindNode(*id) : nullptr;
}

GSGameObject* GSRouter::FindGameObject(int32_t id) { return Live(AsGameObject(FindNode(id))); }

GSGameObject* GSRouter::FindGameObjectByName(const char* name) { return Live(AsGameObject(FindNodeByName(name))); }

uint16_t GSRouter::GetTypeId(const char* name) {
    if (!name || !*name) return kNoType;
    if (const uint16_t* known = typeNames_.FindString(name)) return *known;
    // The last id that can be given is 65535; after that new names get 0, while known ones are
    // still found above.
    if (typeCounter_ == std::numeric_limits<uint16_t>::max()) return 0;
    // Raised before use, so the first name gets kFirstFreeType + 1.
    const uint16_t id = ++typeCounter_;
    // The map holds the text that typeNames_ uses as its key. Map entries do not move when others
    // are added, so the pointer stays good until the entry is erased.
    const auto [entry, made] = typeIdNames_.emplace(id, Ryn::String(name));
    if (!made) return 0;
    if (!typeNames_.InsertString(entry->second.c_str(), id)) {
        typeIdNames_.erase(entry);
        return 0;
    }
    return id;
}

std::string_view GSRouter::TypeNameView(uint16_t id) const {
    const auto entry = typeIdNames_.find(id);
    return entry == typeIdNames_.end() ? std::string_view() : entry->second.View();
}

// Majors below kFirstNamedType are refused because DeliverMessage offers them without looking at
// subscriptions.
bool GSRouter::Subscribe(GSNode* node, uint16_t major) {
    if (!node || node->router != this || major < kFirstNamedType) return false;
    auto tree = subscriptions_.find(major);
    if (tree == subscriptions_.end()) {
        tree = subscriptions_.emplace(major, Subscribers(RecycledAllocator<int>(&treeNodes_))).first;
    }
    // A new entry starts at 0, so the first subscription makes it 1. Two calls need two
    // Unsubscribe calls, yet a message still arrives once.
    ++tree->second[node];
    return true;
}

bool GSRouter::Unsubscribe(GSNode* node, uint16_t major) {
    const auto tree = subscriptions_.find(major);
    if (tree == subscriptions_.end()) return false;
    const auto entry = tree->second.find(node);
    if (entry == tree->second.end()) return false;
    // The entry goes with its last count, and the tree with its last entry, so that no empty tree
    // is left behind.
    if (--entry->second < 1) {
        tree->second.erase(entry);
        if (tree->second.empty()) subscriptions_.erase(tree);
    }
    return true;
}

// Looks up with find, not operator[], so that asking adds no entry. The node serves only as a key
// and is not dereferenced.
int32_t GSRouter::SubscriptionCount(GSNode* node, uint16_t major) const {
    const auto tree = subscriptions_.find(major);
    if (tree == subscriptions_.end()) return 0;
    const auto entry = tree->second.find(node);
    return entry == tree->second.end() ? 0 : entry->second;
}

bool GSRouter::IsSubscribed(GSNode* node, uint16_t major) const { return SubscriptionCount(node, major) > 0; }

// The delay is cut to the bits of kMessageTimeMask, so higher bits of a very long delay are lost.
// The message itself must not be deleted: its memory goes with the frame.
GSMessage* GSRouter::NewFrameMessage(uint16_t major, uint16_t minor, int32_t source, int32_t destination,
                                     uint32_t delay) {
    auto* message = static_cast<GSMessage*>(frames_[currentFrame_].Alloc(sizeof(GSMessage), alignof(GSMessage)));
    if (!message) return nullptr;
    *message = {major, minor, source, destination, (delay & kMessageTimeMask) | kMessageRequested};
    return message;
}

// Due time and sequence stay 0 for copies that threads hold; PostMessage fills them in for copies
// that enter the heap.
GSMessage* GSRouter::PoolCopy(const GSMessage& message) {
    auto* copy = static_cast<Pooled*>(pool_.Alloc());
    if (!copy) return nullptr;
    copy->message = message;
    copy->due = 0;
    copy->sequence = 0;
    return &copy->message;
}

// Takes only a message that came from this router's PoolCopy: the pointer is read as the start of
// a Pooled item.
void GSRouter::ReturnToPool(GSMessage* message) {
    if (message) pool_.Free(PooledOf(message));
}

bool GSRouter::PostMessage(GSMessage* message) {
    if (!message || !HasTypes(*message)) return false;
    const uint32_t delay = message->time & kMessageTimeMask;
    if (delay == 0) {
        if (!immediate_.Push(message)) return false;
        // Counts the message against the frame memory it lies in, which keeps Step from resetting
        // that memory before delivery. A message from elsewhere counts for neither, and its owner
        // must keep it alive.
        for (int i = 0; i < 2; ++i) {
            if (frames_[i].Owns(message)) ++framePending_[i];
        }
        return true;
    }
    // A delayed message can outlast its frame memory, so the heap gets a copy and the original is
    // not needed afterwards.
    GSMessage* copy = PoolCopy(*message);
    if (!copy) return false;
    Pooled* pooled = PooledOf(copy);
    // Ordered by the full-width due time; the word shows its low bits.
    pooled->due = clock_ + delay;
    // Breaks ties: two messages posted at clock 1000 with delay 250 are both due at 1250, and the
    // lower sequence goes first.
    pooled->sequence = sequence_++;
    copy->time = (message->time & ~kMessageTimeMask) | uint32_t(pooled->due & kMessageTimeMask);
    heap_.push_back(pooled);
    SiftUp(heap_.size() - 1);
    return true;
}

// Swaps an item with its parent while it is earlier, for example from 5 to 2 to 1. Stopping at 1
// keeps the null item 0 out of the comparisons.
void GSRouter::SiftUp(std::size_t at) {
    while (at > 1 && Earlier(heap_[at], heap_[at / 2])) {
        std::swap(heap_[at], heap_[at / 2]);
        at /= 2;
    }
}

void GSRouter::SiftDown(std::size_t at) {
    const std::size_t size = heap_.size();
    for (;;) {
        std::size_t first = at;
        const std::size_t left = 2 * at, right = 2 * at + 1;
        if (left < size && Earlier(heap_[left], heap_[first])) first = left;
        // Compared with the better of the item and its left child, so the earliest of the three
        // moves up and the heap order holds for both branches.
        if (right < size && Earlier(heap_[right], heap_[first])) first = right;
        if (first == at) return;
        std::swap(heap_[at], heap_[first]);
        at = first;
    }
}

// An item put in the middle can be out of order with its parent or with its children, not both, so
// one direction is enough.
void GSRouter::Restore(std::size_t at) {
    if (at > 1 && Earlier(heap_[at], heap_[at / 2])) {
        SiftUp(at);
    } else {
        SiftDown(at);
    }
}

GSRouter::Pooled* GSRouter::PopDue() {
    if (heap_.size() < 2 || heap_[1]->due > clock_) return nullptr;
    Pooled* due = heap_[1];
    // The last item fills the root and sinks to its place. With one message left it is that item
    // itself, and only the null item remains after the pop.
    heap_[1] = heap_.back();
    heap_.pop_back();
    if (heap_.size() > 1) SiftDown(1);
    return due;
}

// Works on the heap only; messages in the immediate queue are still delivered.
int GSRouter::ClearMessages(int32_t destination, uint16_t major, uint16_t minor) {
    int removed = 0;
    // Runs from the back, so the last item, moved into a gap, has already been looked at.
    for (std::size_t at = heap_.size() - 1; at >= 1;) {
        // Removing the last item leaves its place past the end, so the walk steps down before
        // reading.
        if (at >= heap_.size()) {
            --at;
            continue;
        }
        const GSMessage& message = heap_[at]->message;
        if (message.destination != destination || message.major != major ||
            (minor != kTypeAny && message.minor != minor)) {
            --at;
            continue;
        }
        Pooled* gone = heap_[at];
        heap_[at] = heap_.back();
        heap_.pop_back();
        // The last item may belong above or below the place it fills. Sifted
        // up, it brings an unvisited parent down here: look at this place again.
        if (at < heap_.size()) Restore(at);
        pool_.Free(gone);
        ++removed;
    }
    return removed;
}

std::string GSRouter::DescribeMessage(const GSMessage& message) {
    // An id that finds no node, such as 0 for a broadcast, prints as an empty name beside its
    // number.
    const auto nameOf = [this](int32_t id) {
        const GSNode* node = FindNode(id);
        return node && node->name ? node->name : "";
    };
    const Ryn::String major = GetTypeName(message.major);
    const Ryn::String minor = GetTypeName(message.minor);
    Ryn::AnsiString text;
    text.Setf("router message from %04d '%s' to %04d '%s', message %s, %s\n", message.source,
              nameOf(message.source), message.destination, nameOf(message.destination), major.c_str(), minor.c_str());
    return std::move(text.Std());
}

void GSRouter::SetStackDumpPair(uint16_t major, uint16_t minor) {
    dumpMajor_ = major;
    dumpMinor_ = minor;
}

void GSRouter::DumpStacks(int32_t destination) {
    std::vector<int32_t> ids;
    // Destination 0 means every attached node, as for a broadcast; nodes that are not game objects
    // are passed over below.
    if (destination == 0) {
        LogLine("*** DUMPING ALL THREAD STACKS ***");
        for (auto* at = nodes_.Begin(); at != nodes_.End(); at = at->Next()) {
            ids.push_back(static_cast<GSNode*>(at)->id);
        }
    } else {
        ids.push_back(destination);
    }
    for (const int32_t id : ids) {
        // Not filtered through Live, so threads of an object whose instance is ending are shown
        // too.
        GSGameObject* gameObject = AsGameObject(FindNode(id));
        if (!gameObject) continue;
        int number = 0;
        for (auto* at = gameObject->Threads().Begin(); at != gameObject->Threads().End(); at = at->Next()) {
            LogLine("*** STACK DUMP OF THREAD %d ON GAME OBJECT %s, id %d ***", number++,
                    gameObject->name ? gameObject->name : "", gameObject->id);
            static_cast<GSThread*>(at)->stack.DumpTrace();
            LogLine("\n");
        }
    }
}

void GSRouter::DeliverMessage(GSMessage* message) {
    if (!message) return;
    if (g_messageTrace) {
        const Ryn::String major = GetTypeName(message->major);
        const Ryn::String minor = GetTypeName(message->minor);
        // Left out of the trace together with every minor named Tick; delivery itself is not
        // affected.
        const bool throttle =
            std::strcmp(major.c_str(), "Train") == 0 && std::strcmp(minor.c_str(), "ThrottleChanged") == 0;
        if (!throttle && std::strcmp(minor.c_str(), "Tick") != 0) {
            std::string line = DescribeMessage(*message);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            LogLine("%s", line.c_str());
        }
    }
    // Has to come before the dump check: with no pair set both dump ids are kTypeNone, which a
    // message without types would match.
    if (!HasTypes(*message)) return;
    if (message->major == dumpMajor_ && message->minor == dumpMinor_) {
        DumpStacks(message->destination);
        return;
    }
    const uint16_t major = message->major;
    const bool subscribed = major >= kFirstNamedType;
    // Valid until a handler runs: handlers may change subscriptions.
    const Subscribers* subscribers = nullptr;
    // A named major without a tree has no subscribers, so nothing is left to do, whatever the
    // destination.
    if (subscribed) {
        const auto tree = subscriptions_.find(major);
        if (tree == subscriptions_.end()) return;
        subscribers = &tree->second;
    }
    // Asks the router afresh through IsSubscribed, because the tree behind subscribers may be gone
    // once a handler has run.
    const auto receives = [&](GSNode* node) {
        return node && (!subscribed || (IsSubscribed(node, major) && !(node->flags & GSNode::kMuted)));
    };
    if (message->destination != 0) {
        GSNode* node = FindNode(message->destination);
        if (!node) return;
        // No handler has run yet, so the tree found above can still be used without a second
        // lookup.
        if (subscribers) {
            const auto entry = subscribers->find(node);
            if (entry == subscribers->end() || entry->second < 1 || (node->flags & GSNode::kMuted)) return;
        }
        node->HandleMessage(message);
        return;
    }
    // Recipients first, each checked again when its turn comes: handlers may
    // change subscriptions and nodes while the broadcast goes on.
    std::vector<int32_t> recipients;
    if (subscribed) {
        // A node with several counts is one entry and gets one delivery. A node that subscribes
        // during the broadcast is not on the list and misses this message.
        for (const auto& [node, count] : *subscribers) recipients.push_back(node->id);
    } else {
        for (auto* at = nodes_.Begin(); at != nodes_.End(); at = at->Next()) {
            recipients.push_back(static_cast<GSNode*>(at)->id);
        }
    }
    for (const int32_t id : recipients) {
        // A node that an earlier handler removed or deleted is no longer found, and its id cannot
        // lead to another one.
        GSNode* node = FindNode(id);
        if (receives(node)) node->HandleMessage(message);
    }
}

// Undoes the count made by PostMessage. Step calls it after the delivery, so even a step started
// inside a handler does not reset the memory the message lies in.
void GSRouter::TakeFromFrame(const GSMessage* message) {
    for (int i = 0; i < 2; ++i) {
        if (framePending_[i] > 0 && frames_[i].Owns(message)) --framePending_[i];
    }
}

void GSRouter::Step(float seconds) {
    // The clock keeps the fraction of a ms that a step leaves; a float's
    // shortfall below a whole ms (0.9f is 899.99997 ms) is not one.
    if (seconds > 0) {
        // Two steps of 16.6 ms advance the clock by 16 and leave 0.6, then make 17.2, advance it
        // by 17 and leave 0.2.
        const double ms = double(seconds) * 1000.0 + clockFraction_;
        const double whole = std::floor(ms + kClockSlackMs);
        clock_ += uint64_t(whole);
        // The slack can round up past ms, 899.99997 to 900, and the small negative rest is then
        // taken as 0.
        clockFraction_ = std::max(0.0, ms - whole);
    }
    // New requests go to the other frame memory once none of its messages
    // waits to be delivered.
    const int other = 1 - currentFrame_;
    // Only posted messages are counted. One that was requested but not posted can lose its memory
    // from the second step after its making.
    if (framePending_[other] == 0) {
        if (!frames_[other].Reset()) frames_[other].Init(Utils::FrameMemory::kDefaultFrameSize);
        currentFrame_ = other;
    }
    // Only what was posted before the step: what it posts waits for the next.
    for (std::size_t n = immediate_.Count(); n > 0; --n) {
        GSMessage* message = immediate_.Pop();
        // The count was taken before the loop, and a handler may have emptied the queue since, for
        // instance through Done.
        if (!message) break;
        DeliverMessage(message);
        TakeFromFrame(message);
    }
    // Ends even when handlers post more: the clock stands still here and a heap message has a
    // delay of at least 1, so its due time lies ahead. The item is out of the heap during
    // delivery, so ClearMessages cannot free it under its handler.
    while (Pooled* due = PopDue()) {
        DeliverMessage(&due->message);
        pool_.Free(due);
    }

    // Nodes scheduled by the updates go into the emptied scheduled_ and wait for the next step, so
    // two nodes that keep scheduling each other cannot hold this one up.
    updating_.swap(scheduled_);
    scheduled_.clear();
    // Put back at the end, so that a step run from within a node's update does not disturb the
    // record of the outer one.
    GSNode* const outerUpdating = updatingNode_;
    const bool outerEntered = updatingEntered_;
    while (!updating_.empty()) {
        // Moved, not made again, when it stays scheduled.
        auto entry = updating_.extract(updating_.begin());
        GSNode* node = entry.value();
        // Deleted at the end of the step, not run.
        if (node->DeletePending()) {
            scheduled_.insert(std::move(entry));
            continue;
        }
        // Read before the update, which may delete the node; afterwards its pointer is only
        // compared, not followed, until the id has been found again.
        const int32_t id = node->id;
        updatingNode_ = node;
        // EnterScheduled sets it when this node schedules itself during its update. The set then
        // has an entry for it already, and the extracted one is dropped.
        updatingEntered_ = false;
        node->Update(seconds);
        updatingNode_ = nullptr;
        // The update may have let the node go; its id tells.
        if (FindNode(id) != node) continue;
        // Still waiting (no time passed), or it asked again and is in already.
        if (node->scheduled && !updatingEntered_) scheduled_.insert(std::move(entry));
    }
    updatingNode_ = outerUpdating;
    updatingEntered_ = outerEntered;
    DeleteDeletePending();
}

void GSRouter::DeleteDeletePending() {
    // Ids, not pointers: one deletion may end other nodes.
    std::vector<int32_t> pending;
    // Repeats until a pass finds nothing, since a deletion can mark and schedule further nodes.
    // Each deleted node leaves scheduled_ through its destructor, so the passes come to an end.
    for (;;) {
        pending.clear();
        for (GSNode* node : scheduled_) {
            if (node->DeletePending()) pending.push_back(node->id);
        }
        if (pending.empty()) return;
        for (const int32_t id : pending) {
            GSNode* node = FindNode(id);
            if (node && node->DeletePending()) Ryn::Alloc::Delete(node);
        }
    }
}

// Immediate messages are only dropped from the queue, as the router does not own them one by one;
// those in the heap go back to the pool.
void GSRouter::FreeMessages() {
    while (immediate_.Pop()) {
    }
    for (std::size_t at = 1; at < heap_.size(); ++at) pool_.Free(heap_[at]);
    // Puts the null item 0 back, which the index arithmetic and DelayedCount rely on.
    heap_.assign(1, nullptr);
    for (int i = 0; i < 2; ++i) {
        frames_[i].FreeAll();
        frames_[i].Init(Utils::FrameMemory::kDefaultFrameSize);
        framePending_[i] = 0;
    }
}

bool GSRouter::Done() {
    if (nodes_.Count() > 0) LogLine("GSRouter::Done(), %d outstanding node(s)", int(nodes_.Count()));
    FreeMessages();
    subscriptions_.clear();
    // The pair holds ids of names about to be forgotten; kept, it could match an unrelated name
    // that gets the same id later.
    dumpMajor_ = dumpMinor_ = kTypeNone;
    // Cleared before typeIdNames_, whose strings are its keys.
    typeNames_.Clear();
    typeIdNames_.clear();
    typeCounter_ = kFirstFreeType;
    // Ids start over from here, so the new serial tells holders of remembered ids that those no
    // longer apply.
    namesSerial_ = ++g_lastNamesSerial;
    // Cleared before the loop below, where Detach frees the name copies that are its keys.
    nodeNames_.Clear();
    nodeIds_.Clear();

    // All are let go before any is deleted, so that a deletion ending
    // another object finds it detached and deletes it at once.
    std::vector<GSNode*> pending;
    while (nodes_.Count() > 0) {
        auto* node = static_cast<GSNode*>(nodes_.Begin());
        if (node->DeletePending()) pending.push_back(node);
        Detach(node);
    }
    scheduled_.clear();
    updating_.clear();
    // Threads gave their held messages back while their nodes were let go.
    pool_.Reset();
    // Their router is null by now, so the destructors do not come back into this router.
    for (GSNode* node : pending) Ryn::Alloc::Delete(node);
    return true;
}

void SetMessageTrace(bool on) { g_messageTrace = on; }
bool MessageTrace() { return g_messageTrace; }

GSReference MakeMessageObject(GSMachine& machine, GSContext* context, const GSMessage& message) {
    GSClass* cls = nullptr;
    GSClass* gameObjectClass = nullptr;
    if (!context || !machine.MessageClasses(cls, gameObjectClass)) return nullptr;
    // Words 2-5 of its own block must be its four reference members.
    int found = 0;
    // Counts the reference members lying in words 2 to 5. All four must be there, since those
    // words are written below without further checks.
    for (int32_t i = 0; i < cls->objectMemberCount; ++i) {
        const int32_t word = ImageWord(cls->objectMembers, std::size_t(i));
        if (word >= kMessageMajorWord && word < kMessageMajorWord + kMessageMemberWords) ++found;
    }
    if (found != kMessageMemberWords || cls->InstanceWords() < kMessageMajorWord + kMessageMemberWords) return nullptr;

    auto* object = new MessageObject();
    if (!object->SetScriptClass(cls, context)) {
        // No script has seen the object yet, so it is deleted directly.
        delete object;
        return nullptr;
    }
    GSReference block = object->reference;
    GSRouter* router = context->GetRouter();
    const auto typeName = [&](uint16_t id, int32_t word) {
        const std::string_view name = router ? router->TypeNameView(id) : std::string_view();
        // With no router or an unknown id the member keeps what the class's initialiser left in
        // it.
        if (name.empty()) return;
        GSString* text = GSString::Make(context, name);
        if (!text) return;
        // Made in the message's own context: no context to check. What the
        // class's initialiser may have put there is let go.
        const GSWord previous = block[word];
        // The new reference is in place before the old one is released, so the member does not
        // point at a released object in between.
        block[word] = reinterpret_cast<GSWord>(text->GetScriptReference());
        Release(reinterpret_cast<GSReference>(previous));
    };
    const auto node = [&](int32_t id, int32_t word) {
        // Finds only game objects with a live instance; for a plain node, a dead object or a
        // broadcast destination of 0 the member is left alone.
        GSGameObject* gameObject = router ? router->FindGameObject(id) : nullptr;
        if (!gameObject) return;
        GSReference seen = gameObjectClass->CastInstance(GSScriptInstance::Of(gameObject->reference));
        if (seen) SetMemberReference(seen, block, word, true);
    };
    typeName(message.major, kMessageMajorWord);
    typeName(message.minor, kMessageMajorWord + 1);
    node(message.source, kMessageMajorWord + 2);
    node(message.destination, kMessageMajorWord + 3);
    return block;
}

}  // namespace GSRuntime
