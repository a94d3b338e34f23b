/*
 * Keeps one shared node for each distinct text in a process-wide table. New and changed texts go
 * through Create, which finds or adds the node under the table lock. Dropping a reference frees
 * nothing; CollectGarbage later removes the nodes whose count is zero. A node at zero that is
 * asked for before then is simply used again.
 */
#include "ryn/PString.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Ryn {

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<std::string_view, PStringNode*> nodes;
    // The same nodes side by side: a collection reads every count, and from
    // an array those reads overlap instead of waiting on one another.
    std::vector<PStringNode*> all;
};

Table& TheTable() {
    static Table* table = new Table;  // never destroyed: handles may outlive static destruction
    return *table;
}

// Plain byte ranges: the locale plays no part, and bytes outside the ASCII letters pass unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

PStringCache PString::cache;

PStringNode* PStringCache::Create(std::string_view text) {
    if (text.empty()) return nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.nodes.find(text);
    if (it != t.nodes.end()) {
        it->second->refs.fetch_add(1, std::memory_order_relaxed);
        return it->second;
    }
    auto* node = new PStringNode;
    node->refs.store(1, std::memory_order_relaxed);
    node->length = static_cast<uint32_t>(text.size());
    node->text = new char[text.size() + 1];
    std::memcpy(node->text, text.data(), text.size());
    node->text[text.size()] = '\0';
    t.all.push_back(node);
    // The key views the node's own copy, since the caller's text may be gone after the call.
    t.nodes.emplace(std::string_view(node->text, node->length), node);
    return node;
}

PStringNode* PStringCache::Ins(PStringNode* node, std::string_view appended) {
    std::string text(node ? node->text : "", node ? node->length : 0);
    text.append(appended);
    PStringNode* result = Create(text);
    Destroy(node);
    return result;
}

PStringNode* PStringCache::Del(PStringNode* node, size_t keepFirst) {
    if (!node || keepFirst >= node->length) return node;
    PStringNode* result = Create(std::string_view(node->text, keepFirst));
    // Released only after Create, which reads a view into this node's text.
    Destroy(node);
    return result;
}

PStringNode* PStringCache::ToUpper(PStringNode* node) {
    if (!node) return node;
    std::string text(node->text, node->length);
    for (char& c : text) c = AsciiUpper(c);
    PStringNode* result = Create(text);
    // If the text was upper case already, Create returned this same node with one more reference,
    // and dropping one leaves the count as it was.
    Destroy(node);
    return result;
}

PStringNode* PStringCache::ToLower(PStringNode* node) {
    if (!node) return node;
    PStringNode* result = CreateLower(std::string_view(node->text, node->length));
    Destroy(node);
    return result;
}

PStringNode* PStringCache::CreateLower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = AsciiLower(c);
    return Create(lowered);
}

// The mutex is not recursive: between Lock and Unlock the same thread must not call Create,
// CollectGarbage or NodeCount.
void PStringCache::Lock() { TheTable().lock.lock(); }
void PStringCache::Unlock() { TheTable().lock.unlock(); }

size_t PStringCache::CollectGarbage() {
    // The flag is cleared before the counts are read, so a handle that drops a last reference
    // during the scan raises it again for the next call.
    if (!unreferenced_.exchange(false)) return 0;
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    size_t freed = 0;
    // From the end: the last node fills a freed one's place, and it was looked at already.
    for (size_t i = t.all.size(); i-- > 0;) {
        PStringNode* node = t.all[i];
        // A zero count cannot rise during the scan, since reviving such a node takes Create, which
        // needs this lock.
        if (node->refs.load() > 0) continue;
        // The map entry goes first, because its key points into the text freed below.
        t.nodes.erase(std::string_view(node->text, node->length));
        t.all[i] = t.all.back();
        t.all.pop_back();
        delete[] node->text;
        delete node;
        ++freed;
    }
    return freed;
}

size_t PStringCache::NodeCount() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.nodes.size();
}

PString PString::Lower() const {
    PString result(*this);
    // ToLower takes over the reference that result got from the copy and returns one to replace
    // it, so the counts stay balanced.
    result.node_ = cache.ToLower(result.node_);
    return result;
}

PString PString::LowerOf(std::string_view text) {
    PString result;
    result.node_ = cache.CreateLower(text);
    return result;
}

PString PString::Upper() const {
    PString result(*this);
    result.node_ = cache.ToUpper(result.node_);
    return result;
}

}  // namespace Ryn
