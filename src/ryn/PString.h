// Interned, reference-counted, immutable text: equal text shares one node,
// so comparing handles compares strings. The empty handle is null.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Ryn {

struct PStringNode {
    std::atomic<int32_t> refs;
    uint32_t length;
    char* text;  // NUL-terminated, owned by the node
};

class PStringCache {
public:
    // The node of the text with one reference added; null for the empty text.
    PStringNode* Create(std::string_view text);
    PStringNode* Create(const char* text) { return Create(text ? std::string_view(text) : std::string_view()); }
    // Drops one reference; the node stays in the table at zero references
    // until CollectGarbage. Inline: every handle's destructor comes here.
    void Destroy(PStringNode* node) {
        // Sequentially consistent with CollectGarbage's look at the flag and
        // the counts: a node it saw referenced that drops to none after
        // raises the flag again, so the next collection looks for it.
        if (node && node->refs.fetch_sub(1) == 1 && !unreferenced_.load()) unreferenced_.store(true);
    }

    // Take over the caller's reference to `node` and return the node of the changed text.
    PStringNode* Ins(PStringNode* node, std::string_view appended);
    PStringNode* Del(PStringNode* node, size_t keepFirst);  // keep the first n bytes
    PStringNode* ToUpper(PStringNode* node);
    PStringNode* ToLower(PStringNode* node);
    // The node of the text lower-cased, with one reference added.
    PStringNode* CreateLower(std::string_view text);

    void Lock();
    void Unlock();

    // Frees nodes that nothing references any more (main thread, between
    // units of work); looks through the table only when a node lost its last
    // reference since the last time.
    size_t CollectGarbage();
    size_t NodeCount();

private:
    std::atomic<bool> unreferenced_{false};
};

class PString {
public:
    static PStringCache cache;

    PString() = default;
    PString(const char* text) : node_(cache.Create(text)) {}
    PString(std::string_view text) : node_(cache.Create(text)) {}
    PString(const std::string& text) : node_(cache.Create(std::string_view(text))) {}
    PString(const PString& other) : node_(other.Acquire()) {}
    PString(PString&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    ~PString() { cache.Destroy(node_); }

    PString& operator=(const PString& other) {
        if (node_ != other.node_) {
            PStringNode* n = other.Acquire();
            cache.Destroy(node_);
            node_ = n;
        }
        return *this;
    }
    PString& operator=(PString&& other) noexcept {
        if (this != &other) {
            cache.Destroy(node_);
            node_ = other.node_;
            other.node_ = nullptr;
        }
        return *this;
    }

    const char* c_str() const { return node_ ? node_->text : ""; }
    uint32_t Length() const { return node_ ? node_->length : 0; }
    bool IsEmpty() const { return node_ == nullptr; }
    std::string_view View() const { return {c_str(), Length()}; }
    const PStringNode* Node() const { return node_; }

    PString Lower() const;
    // PString(text).Lower() with one lookup: only the lower-cased text is interned.
    static PString LowerOf(std::string_view text);
    PString Upper() const;

    // For a reader that hands out many handles of one text: AddReferences(n)
    // takes n references in one interlocked add, CopyPrepaid hands one of
    // them out as a handle, and DropReferences gives back those not handed out.
    void AddReferences(int32_t n) const {
        if (node_) node_->refs.fetch_add(n, std::memory_order_relaxed);
    }
    void DropReferences(int32_t n) const {
        if (node_) node_->refs.fetch_sub(n, std::memory_order_acq_rel);
    }
    PString CopyPrepaid() const {
        PString copy;
        copy.node_ = node_;
        return copy;
    }

    bool operator==(const PString& o) const { return node_ == o.node_; }
    bool operator!=(const PString& o) const { return node_ != o.node_; }

private:
    // The source handle holds a reference, so the node cannot be collected
    // meanwhile: an interlocked increment is enough, no table lock.
    PStringNode* Acquire() const {
        if (node_) node_->refs.fetch_add(1, std::memory_order_relaxed);
        return node_;
    }
    PStringNode* node_ = nullptr;
};

// Hashes the handle: equal texts share one node.
struct PStringHash {
    size_t operator()(const PString& s) const { return std::hash<const void*>()(s.Node()); }
};

}  // namespace Ryn
