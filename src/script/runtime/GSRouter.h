// A context's router and the nodes it knows: every attached node by its
// process-unique id and by name, the set of nodes waiting for their update,
// the names of message types, the subscriptions of nodes to majors, and the
// messages on their way: posted ones in the immediate queue, delayed ones in
// a heap by due time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ryn/PString.h"
#include "ryn/String.h"
#include "script/runtime/GSMessage.h"
#include "script/runtime/GSObject.h"
#include "script/utils/BlockMemory.h"
#include "script/utils/FrameMemory.h"
#include "script/utils/HashTable.h"
#include "script/utils/Lists.h"
#include "script/utils/Queue.h"

namespace GSRuntime {

class GSContext;
class GSGameObject;
class GSMachine;
class GSRouter;

// Storage of the router's container nodes, kept for reuse once freed: one
// list per size up to kLargest bytes, bigger blocks straight from the heap.
// What it keeps is what the containers held at most.
class NodeRecycler {
public:
    static constexpr std::size_t kLargest = 128;
    NodeRecycler() = default;
    ~NodeRecycler();
    NodeRecycler(const NodeRecycler&) = delete;
    NodeRecycler& operator=(const NodeRecycler&) = delete;

    void* Take(std::size_t bytes) {
        if (bytes > kLargest) return ::operator new(bytes);
        Free*& list = free_[ListOf(bytes)];
        if (Free* first = list) {
            list = first->next;
            return first;
        }
        return ::operator new(ListOf(bytes) * kStep);
    }
    void Give(void* block, std::size_t bytes) {
        if (bytes > kLargest) {
            ::operator delete(block);
            return;
        }
        Free*& list = free_[ListOf(bytes)];
        list = ::new (block) Free{list};
    }

private:
    struct Free {
        Free* next;
    };
    static constexpr std::size_t kStep = 16;
    static std::size_t ListOf(std::size_t bytes) { return (bytes + kStep - 1) / kStep; }
    Free* free_[kLargest / kStep + 1] = {};
};

// A standard allocator over a NodeRecycler.
template <class T>
struct RecycledAllocator {
    using value_type = T;
    NodeRecycler* recycler;

    explicit RecycledAllocator(NodeRecycler* recycler) : recycler(recycler) {}
    template <class U>
    RecycledAllocator(const RecycledAllocator<U>& other) : recycler(other.recycler) {}
    T* allocate(std::size_t n) { return static_cast<T*>(recycler->Take(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { recycler->Give(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const RecycledAllocator<U>& other) const { return recycler == other.recycler; }
};

class GSNode : public Utils::IDoubleLinkListNode {
public:
    static constexpr uint32_t kMuted = 0x1;  // subscribed deliveries skip it
    static constexpr uint32_t kIsGameObject = 0x2;
    static constexpr uint32_t kDeletePending = 0x40000000;
    static constexpr std::size_t kQueueStep = 22;

    GSNode() = default;
    // Detaches from its router first.
    ~GSNode() override;

    // The name to register under; empty for none.
    virtual Ryn::PString GetName() { return {}; }
    // Offers a message to the node; true when it was handled. A plain node
    // only takes the deletion type, marking itself delete-pending.
    virtual bool HandleMessage(GSMessage* message);
    // One step of the node: with time passing, it is no longer scheduled.
    virtual void Update(float seconds);

    // Enters the node into its router's scheduled set (once). A detached
    // node that is delete-pending deletes itself instead.
    void Schedule();

    bool DeletePending() const { return (flags & kDeletePending) != 0; }

    // A message from this node in the router's current frame memory, its
    // delay word masked to the time bits and marked requested; null (logged)
    // when the node is not attached. It lives until the frame memory is reset.
    GSMessage* RequestMessage(const char* major, const char* minor, int32_t destination, uint32_t delay);

    // Set and cleared by the router.
    int32_t id = -1;
    uint32_t flags = 0;
    GSRouter* router = nullptr;
    char* name = nullptr;  // the router's copy of the registered name
    uint8_t scheduled = 0;
    // Messages for the node, handled at its next update.
    Utils::Queue<GSMessage*> queue{kQueueStep};
};

class GSRouter {
public:
    static constexpr uint16_t kNoType = kTypeAny;  // the id of an empty type name
    static constexpr uint16_t kFirstFreeType = kFirstNamedType;
    static constexpr std::size_t kImmediateStep = 64;

    GSRouter();
    // Whatever is still attached is let go as Done does.
    ~GSRouter();
    GSRouter(const GSRouter&) = delete;
    GSRouter& operator=(const GSRouter&) = delete;

    // Gives the node the next process-wide id and its name, if free. False
    // for a node attached already (here or to another router).
    bool AddNode(GSNode* node);
    // False for a node not attached to this router. Its subscriptions go.
    bool RemoveNode(GSNode* node);
    GSNode* FindNode(int32_t id);
    GSNode* FindNodeByName(const char* name);
    // A game object that still has a live instance (count above 0), by id
    // or name; null otherwise.
    GSGameObject* FindGameObject(int32_t id);
    GSGameObject* FindGameObjectByName(const char* name);

    // The id of a message type name, made on first use; 1 for none or "",
    // 0 when no entry can be made (out of ids).
    uint16_t GetTypeId(const char* name);
    // Empty when unknown.
    Ryn::String GetTypeName(uint16_t id) const { return Ryn::String(TypeNameView(id)); }
    // The same text in place, valid until the names are forgotten (Done).
    std::string_view TypeNameView(uint16_t id) const;
    // The type counter: the last id given to a name.
    uint16_t TypeCounter() const { return typeCounter_; }
    // Unique in the process to this router's names: it changes when they are
    // forgotten (Done), so an id kept with it is the name's id while it holds.
    uint64_t NamesSerial() const { return namesSerial_; }

    // One count of the node's subscription to a major of 100 or above; the
    // node must be attached. Unsubscribe takes one count, false when none.
    bool Subscribe(GSNode* node, uint16_t major);
    bool Unsubscribe(GSNode* node, uint16_t major);
    // The node's count for the major, 0 for none.
    int32_t SubscriptionCount(GSNode* node, uint16_t major) const;
    bool IsSubscribed(GSNode* node, uint16_t major) const;

    // A message with a delay in its time word is copied into the pool and
    // due at clock + delay; one without is queued by pointer and must live
    // until delivered. False for a type 0 (either) or no memory.
    bool PostMessage(GSMessage* message);
    // Hands a message to its destination or its receivers now.
    void DeliverMessage(GSMessage* message);
    // Removes the delayed messages for destination of the major and minor
    // (any minor for 1); the count removed.
    int ClearMessages(int32_t destination, uint16_t major, uint16_t minor);

    // A message in the current frame memory, time word marked requested.
    GSMessage* NewFrameMessage(uint16_t major, uint16_t minor, int32_t source, int32_t destination, uint32_t delay);
    // Copies held by threads' queues: from the message pool, back to it.
    GSMessage* PoolCopy(const GSMessage& message);
    void ReturnToPool(GSMessage* message);

    // "router message from %04d '%s' to %04d '%s', message %s, %s\n".
    std::string DescribeMessage(const GSMessage& message);

    // The message pair that dumps thread stacks instead of being delivered;
    // 0, 0 (never posted) for none.
    void SetStackDumpPair(uint16_t major, uint16_t minor);

    // One step of the world: the clock advances; the messages posted before
    // the step are delivered, then the delayed ones now due in due-time
    // order; scheduled nodes update; delete-pending nodes are deleted. What
    // the step posts waits for the next one.
    void Step(float seconds);
    // The clock in ms, full width (the time words hold its low 30 bits).
    uint64_t Clock() const { return clock_; }

    // Lets every node go (id -1, no router), deleting those delete-pending,
    // frees every message and forgets all names and subscriptions; logs the
    // nodes still attached.
    bool Done();

    // What Router.Info reports.
    std::size_t NodeCount() const { return nodes_.Count(); }
    std::size_t DelayedCount() const { return heap_.size() - 1; }
    std::size_t PoolMessageCount() const { return pool_.ItemsInUse(); }
    std::size_t FrameMessageCount() const { return frames_[currentFrame_].AllocationCount(); }
    std::size_t ImmediateCount() const { return immediate_.Count(); }
    std::size_t SubscriptionTreeCount() const { return subscriptions_.size(); }

    Utils::DoubleLinkList& Nodes() { return nodes_; }
    bool IsScheduled(GSNode* node) const { return scheduled_.count(node) != 0; }
    std::size_t ScheduledCount() const { return scheduled_.size(); }

    // Hidden from lookups made on behalf of other routers.
    bool hidden = false;

private:
    friend class GSNode;
    // A pool copy: the message first, then its full-width due time and the
    // order it was posted in, so equal due times keep their order.
    struct Pooled {
        GSMessage message;
        uint64_t due;
        uint64_t sequence;
    };
    static_assert(std::is_standard_layout_v<Pooled> && offsetof(Pooled, message) == 0,
                  "a pool copy is found from its message");
    static Pooled* PooledOf(GSMessage* message) { return reinterpret_cast<Pooled*>(message); }
    static bool Earlier(const Pooled* a, const Pooled* b) {
        return a->due != b->due ? a->due < b->due : a->sequence < b->sequence;
    }
    void SiftUp(std::size_t at);
    void SiftDown(std::size_t at);
    void Restore(std::size_t at);
    Pooled* PopDue();

    void EnterScheduled(GSNode* node) {
        scheduled_.insert(node);
        if (node == updatingNode_) updatingEntered_ = true;
    }
    // Id -1, no router, out of the list and the sets, name copy freed.
    void Detach(GSNode* node);
    void DeleteDeletePending();
    void DumpStacks(int32_t destination);
    void TakeFromFrame(const GSMessage* message);
    void FreeMessages();

    template <class Key, class Value>
    using RecycledMap = std::map<Key, Value, std::less<Key>, RecycledAllocator<std::pair<const Key, Value>>>;
    using RecycledSet = std::set<GSNode*, std::less<GSNode*>, RecycledAllocator<GSNode*>>;
    // The nodes of the sets and trees below, kept for reuse: a message
    // exchange schedules and subscribes without the heap. First, so
    // that it outlives them.
    NodeRecycler treeNodes_;
    Utils::HashTable<int32_t> nodeNames_;  // keys are the nodes' name copies
    Utils::HashTable<uint16_t> typeNames_;  // keys live in typeIdNames_
    std::map<uint16_t, Ryn::String> typeIdNames_;
    Utils::HashTable<GSNode*> nodeIds_;
    Utils::DoubleLinkList nodes_;  // never deletes: nodes are unlinked first
    uint16_t typeCounter_ = kFirstFreeType;
    uint64_t namesSerial_;
    uint16_t dumpMajor_ = kTypeNone;
    uint16_t dumpMinor_ = kTypeNone;
    // Per major, the subscribed nodes by address with their counts.
    using Subscribers = RecycledMap<GSNode*, int32_t>;
    RecycledMap<uint16_t, Subscribers> subscriptions_{RecycledAllocator<int>(&treeNodes_)};

    // Requested messages, in two frame memories: one takes new messages,
    // the other is reset once none of its messages waits in the queue.
    Utils::FrameMemory frames_[2];
    std::size_t framePending_[2] = {0, 0};
    int currentFrame_ = 0;

    Utils::Queue<GSMessage*> immediate_;
    std::vector<Pooled*> heap_;  // item 0 is null, item 1 the earliest
    Utils::BlockMemory pool_;
    uint64_t clock_ = 0;
    double clockFraction_ = 0;  // of a ms, left by the steps so far
    uint64_t sequence_ = 0;

    // Ordered by address; a step moves them to updating_ while it runs them.
    RecycledSet scheduled_{RecycledAllocator<int>(&treeNodes_)};
    RecycledSet updating_{RecycledAllocator<int>(&treeNodes_)};
    // The node the step updates, and whether it entered scheduled_ itself.
    GSNode* updatingNode_ = nullptr;
    bool updatingEntered_ = false;
};

// The process-wide message trace: off unless switched on.
void SetMessageTrace(bool on);
bool MessageTrace();

// A new instance of gs.gsl's "Message" (looked up in the machine of the
// receiving object's class) in the context for the message, its reference
// holding one count; null when the class is missing or its first four
// members are not references at words 2-5.
GSReference MakeMessageObject(GSMachine& machine, GSContext* context, const GSMessage& message);

}  // namespace GSRuntime
