// A context's router and the nodes it knows: every attached node by its
// process-unique id and by name, the set of nodes waiting for their update,
// and the names of message types. Messages themselves are not routed yet.
#pragma once
#include <cstdint>
#include <map>
#include <set>

#include "ryn/PString.h"
#include "ryn/String.h"
#include "script/utils/HashTable.h"
#include "script/utils/Lists.h"

namespace GSRuntime {

class GSRouter;

class GSNode : public Utils::IDoubleLinkListNode {
public:
    static constexpr uint32_t kMuted = 0x1;  // subscribed deliveries skip it
    static constexpr uint32_t kIsGameObject = 0x2;
    static constexpr uint32_t kDeletePending = 0x40000000;

    GSNode() = default;
    // Detaches from its router first.
    ~GSNode() override;

    // The name to register under; empty for none.
    virtual Ryn::PString GetName() { return {}; }
    // One step of the node: with time passing, it is no longer scheduled.
    virtual void Update(float seconds);

    // Enters the node into its router's scheduled set (once). A detached
    // node that is delete-pending deletes itself instead.
    void Schedule();

    bool DeletePending() const { return (flags & kDeletePending) != 0; }

    // Set and cleared by the router.
    int32_t id = -1;
    uint32_t flags = 0;
    GSRouter* router = nullptr;
    char* name = nullptr;  // the router's copy of the registered name
    uint8_t scheduled = 0;
};

class GSRouter {
public:
    static constexpr uint16_t kNoType = 1;           // the id of an empty type name
    static constexpr uint16_t kFirstFreeType = 100;  // new names count on from here

    GSRouter();
    // Whatever is still attached is let go as Done does.
    ~GSRouter();
    GSRouter(const GSRouter&) = delete;
    GSRouter& operator=(const GSRouter&) = delete;

    // Gives the node the next process-wide id and its name, if free. False
    // for a node attached already (here or to another router).
    bool AddNode(GSNode* node);
    // False for a node not attached to this router.
    bool RemoveNode(GSNode* node);
    GSNode* FindNode(int32_t id);
    GSNode* FindNodeByName(const char* name);

    // The id of a message type name, made on first use; 1 for none or "",
    // 0 when no entry can be made.
    uint16_t GetTypeId(const char* name);
    // Empty when unknown.
    Ryn::String GetTypeName(uint16_t id) const;

    // One step: Update on every scheduled node that is not delete-pending,
    // then every delete-pending node deleted.
    void Step(float seconds);

    // Lets every node go (id -1, no router), deleting those delete-pending,
    // and forgets all names; logs the nodes still attached.
    bool Done();

    std::size_t NodeCount() const { return nodes_.Count(); }
    Utils::DoubleLinkList& Nodes() { return nodes_; }
    bool IsScheduled(GSNode* node) const { return scheduled_.count(node) != 0; }
    std::size_t ScheduledCount() const { return scheduled_.size(); }

    // Hidden from lookups made on behalf of other routers.
    bool hidden = false;

private:
    friend class GSNode;
    void EnterScheduled(GSNode* node) { scheduled_.insert(node); }
    // Id -1, no router, out of the list and the sets, name copy freed.
    void Detach(GSNode* node);
    void DeleteDeletePending();

    Utils::HashTable<int32_t> nodeNames_;  // keys are the nodes' name copies
    Utils::HashTable<uint16_t> typeNames_;  // keys live in typeIdNames_
    std::map<uint16_t, Ryn::String> typeIdNames_;
    Utils::HashTable<GSNode*> nodeIds_;
    Utils::DoubleLinkList nodes_;  // never deletes: nodes are unlinked first
    uint16_t typeCounter_ = kFirstFreeType;
    // Ordered by address; a step moves them to updating_ while it runs them.
    std::set<GSNode*> scheduled_;
    std::set<GSNode*> updating_;
};

}  // namespace GSRuntime
