#include "script/runtime/GSRouter.h"

#include <cstring>
#include <limits>
#include <vector>

#include "ryn/Alloc.h"
#include "ryn/Assert.h"
#include "script/runtime/GSMachine.h"

namespace GSRuntime {
namespace {

// Ids are never reused in the process, so an id found again is the same node.
int32_t g_nextNodeId = 1;

constexpr uint32_t kNameBuckets = 64;
constexpr uint32_t kIdBuckets = 128;

char* CopyName(const Ryn::PString& name) {
    const std::size_t length = name.Length();
    auto* copy = static_cast<char*>(Ryn::Alloc::TryNewBytes(length + 1));
    if (copy) std::memcpy(copy, name.c_str(), length + 1);
    return copy;
}

}  // namespace

GSNode::~GSNode() {
    if (router) router->RemoveNode(this);
}

void GSNode::Update(float seconds) {
    if (seconds > 0) scheduled = 0;
}

void GSNode::Schedule() {
    if (!router && DeletePending()) {
        Ryn::Alloc::Delete(this);
        return;
    }
    if (scheduled) return;
    scheduled = 1;
    if (router) router->EnterScheduled(this);
}

GSRouter::GSRouter()
    : nodeNames_(kNameBuckets), typeNames_(kNameBuckets), nodeIds_(kIdBuckets), immediate_(1), heap_(1, nullptr) {}

GSRouter::~GSRouter() { Done(); }

bool GSRouter::AddNode(GSNode* node) {
    if (!node || node->id != -1 || node->router || node->Next()) return false;
    KORVEX_ASSERT(g_nextNodeId < std::numeric_limits<int32_t>::max());
    const int32_t id = g_nextNodeId++;

    // A name taken already stays with its first node; this one goes without.
    KORVEX_ASSERT(!node->name);
    const Ryn::PString name = node->GetName();
    if (name.Length() > 0) {
        node->name = CopyName(name);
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
    if (node->scheduled) scheduled_.insert(node);
    return true;
}

void GSRouter::Detach(GSNode* node) {
    nodes_.Remove(node);
    node->id = -1;
    node->router = nullptr;
    Ryn::Alloc::DeleteBytes(node->name);
    node->name = nullptr;
    scheduled_.erase(node);
    updating_.erase(node);
}

bool GSRouter::RemoveNode(GSNode* node) {
    if (!node || node->router != this) return false;
    if (node->name) {
        const int32_t* owner = nodeNames_.FindString(node->name);
        if (owner && *owner == node->id) nodeNames_.RemoveString(node->name);
    }
    nodeIds_.RemoveInt(uint32_t(node->id));
    Detach(node);
    return true;
}

GSNode* GSRouter::FindNode(int32_t id) {
    if (id <= 0) return nullptr;
    GSNode** node = nodeIds_.FindInt(uint32_t(id));
    return node ? *node : nullptr;
}

GSNode* GSRouter::FindNodeByName(const char* name) {
    const int32_t* id = nodeNames_.FindString(name);
    return id ? FindNode(*id) : nullptr;
}

uint16_t GSRouter::GetTypeId(const char* name) {
    if (!name || !*name) return kNoType;
    if (const uint16_t* known = typeNames_.FindString(name)) return *known;
    if (typeCounter_ == std::numeric_limits<uint16_t>::max()) return 0;
    const uint16_t id = ++typeCounter_;
    const auto [entry, made] = typeIdNames_.emplace(id, Ryn::String(name));
    if (!made) return 0;
    if (!typeNames_.InsertString(entry->second.c_str(), id)) {
        typeIdNames_.erase(entry);
        return 0;
    }
    return id;
}

Ryn::String GSRouter::GetTypeName(uint16_t id) const {
    const auto entry = typeIdNames_.find(id);
    return entry == typeIdNames_.end() ? Ryn::String() : entry->second;
}

void GSRouter::Step(float seconds) {
    updating_.swap(scheduled_);
    scheduled_.clear();
    while (!updating_.empty()) {
        GSNode* node = *updating_.begin();
        updating_.erase(updating_.begin());
        // Deleted at the end of the step, not run.
        if (node->DeletePending()) {
            scheduled_.insert(node);
            continue;
        }
        const int32_t id = node->id;
        node->Update(seconds);
        // The update may have let the node go; its id tells.
        if (FindNode(id) != node) continue;
        // Still waiting (no time passed, or it asked again): keep it.
        if (node->scheduled) scheduled_.insert(node);
    }
    DeleteDeletePending();
}

void GSRouter::DeleteDeletePending() {
    // Ids, not pointers: one deletion may end other nodes.
    std::vector<int32_t> pending;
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

bool GSRouter::Done() {
    if (nodes_.Count() > 0) LogLine("GSRouter::Done(), %d outstanding node(s)", int(nodes_.Count()));
    typeNames_.Clear();
    typeIdNames_.clear();
    typeCounter_ = kFirstFreeType;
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
    for (GSNode* node : pending) Ryn::Alloc::Delete(node);
    return true;
}

// Interfaces whose bodies follow: they refuse until then.
bool GSNode::HandleMessage(GSMessage*) { return false; }
GSMessage* GSNode::RequestMessage(const char*, const char*, int32_t, uint32_t) { return nullptr; }
GSGameObject* GSRouter::FindGameObject(int32_t) { return nullptr; }
GSGameObject* GSRouter::FindGameObjectByName(const char*) { return nullptr; }
bool GSRouter::Subscribe(GSNode*, uint16_t) { return false; }
bool GSRouter::Unsubscribe(GSNode*, uint16_t) { return false; }
int32_t GSRouter::SubscriptionCount(GSNode*, uint16_t) const { return 0; }
bool GSRouter::PostMessage(GSMessage*) { return false; }
void GSRouter::DeliverMessage(GSMessage*) {}
int GSRouter::ClearMessages(int32_t, uint16_t, uint16_t) { return 0; }
GSMessage* GSRouter::NewFrameMessage(uint16_t, uint16_t, int32_t, int32_t, uint32_t) { return nullptr; }
GSMessage* GSRouter::PoolCopy(const GSMessage&) { return nullptr; }
void GSRouter::ReturnToPool(GSMessage*) {}
std::string GSRouter::DescribeMessage(const GSMessage&) { return {}; }
void GSRouter::SetStackDumpPair(uint16_t, uint16_t) {}
void SetMessageTrace(bool) {}
bool MessageTrace() { return false; }
GSReference MakeMessageObject(GSContext*, const GSMessage&) { return nullptr; }

}  // namespace GSRuntime
