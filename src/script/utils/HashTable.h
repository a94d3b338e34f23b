// Chained hash tables of the script system: keyed by text or by integer
// (chains in ascending key order), and intrusive over nodes that hash and
// compare themselves.
#pragma once
#include "script/utils/MemoryBudget.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace Utils {

// Bucket of a text key: h = h * 3 + c over the characters as signed bytes.
inline std::uint32_t HashText(const char* text)
{
    std::uint32_t h = 0;
    for (const char* c = text; *c; ++c) h = h * 3 + static_cast<std::uint32_t>(static_cast<signed char>(*c));
    return h;
}

// A bucket array of empty chains, or null when there is no memory for it.
template <class Node>
Node** NewBuckets(BudgetShare& share, std::uint32_t count)
{
    if (count == 0) return nullptr;
    auto** buckets = static_cast<Node**>(TryNewBytes(share, sizeof(Node*) * count));
    for (std::uint32_t b = 0; buckets && b < count; ++b) buckets[b] = nullptr;
    return buckets;
}

// One table holds either text keys or integer keys. Text keys are not copied:
// the caller keeps them alive (usually in a FrameMemory).
template <class Value>
class HashTable {
public:
    explicit HashTable(std::uint32_t buckets) : bucketCount_(buckets) {}
    ~HashTable() { Free(); }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    // False, keeping the first entry, when the key is already there.
    bool InsertString(const char* key, const Value& value)
    {
        if (!key) return false;
        return Insert(HashText(key), Key{.text = key}, value, [key](const Node& n) {
            return std::strcmp(n.key.text, key);
        });
    }
    bool InsertInt(std::uint32_t key, const Value& value)
    {
        return Insert(key / 2, Key{.number = key}, value, [key](const Node& n) {
            return n.key.number < key ? -1 : n.key.number > key ? 1 : 0;
        });
    }
    Value* FindString(const char* key)
    {
        if (!key) return nullptr;
        return Find(HashText(key), [key](const Node& n) { return std::strcmp(n.key.text, key); });
    }
    Value* FindInt(std::uint32_t key)
    {
        return Find(key / 2, [key](const Node& n) { return n.key.number < key ? -1 : n.key.number > key ? 1 : 0; });
    }

    // Drops the entry of key; false when there is none.
    bool RemoveString(const char* key)
    {
        if (!key) return false;
        return Remove(HashText(key), [key](const Node& n) { return std::strcmp(n.key.text, key); });
    }
    bool RemoveInt(std::uint32_t key)
    {
        return Remove(key / 2, [key](const Node& n) { return n.key.number < key ? -1 : n.key.number > key ? 1 : 0; });
    }

    // Drops every entry; the bucket array stays.
    void Clear()
    {
        for (std::uint32_t b = 0; buckets_ && b < bucketCount_; ++b) {
            for (Node* n = buckets_[b]; n;) {
                Node* next = n->next;
                n->~Node();
                DeleteBytes(share_, n, sizeof(Node));
                n = next;
            }
            buckets_[b] = nullptr;
        }
        count_ = 0;
    }
    // Drops every entry and the bucket array; the next insert makes it again.
    void Free()
    {
        Clear();
        DeleteBytes(share_, buckets_, sizeof(Node*) * bucketCount_);
        buckets_ = nullptr;
    }

    std::uint32_t Count() const { return count_; }
    std::uint32_t BucketCount() const { return bucketCount_; }

private:
    union Key {
        const char* text;
        std::uint32_t number;
    };
    struct Node {
        Key key;
        Value value;
        Node* next;
    };

    bool MakeBuckets()
    {
        if (!buckets_) buckets_ = NewBuckets<Node>(share_, bucketCount_);
        return buckets_ != nullptr;
    }

    // compare(entry) < 0 while the entry's key is below the wanted one.
    template <class Compare>
    bool Insert(std::uint32_t hash, Key key, const Value& value, Compare compare)
    {
        if (!MakeBuckets()) return false;
        Node** slot = &buckets_[hash % bucketCount_];
        int order = 1;
        while (*slot && (order = compare(**slot)) < 0) slot = &(*slot)->next;
        if (*slot && order == 0) return false;
        void* raw = TryNewBytes(share_, sizeof(Node));
        if (!raw) return false;
        *slot = new (raw) Node{key, value, *slot};
        ++count_;
        return true;
    }
    template <class Compare>
    Value* Find(std::uint32_t hash, Compare compare)
    {
        if (!buckets_) return nullptr;
        for (Node* n = buckets_[hash % bucketCount_]; n; n = n->next) {
            int order = compare(*n);
            if (order == 0) return &n->value;
            if (order > 0) break;
        }
        return nullptr;
    }

    template <class Compare>
    bool Remove(std::uint32_t hash, Compare compare)
    {
        if (!buckets_) return false;
        for (Node** slot = &buckets_[hash % bucketCount_]; *slot; slot = &(*slot)->next) {
            const int order = compare(**slot);
            if (order > 0) break;
            if (order < 0) continue;
            Node* found = *slot;
            *slot = found->next;
            found->~Node();
            DeleteBytes(share_, found, sizeof(Node));
            --count_;
            return true;
        }
        return false;
    }

    Node** buckets_ = nullptr;
    std::uint32_t bucketCount_;
    std::uint32_t count_ = 0;
    BudgetShare share_;
};

// A record that can sit in an IntrusiveHashTable: it carries its own link.
class IHashNode {
public:
    virtual ~IHashNode() = default;
    virtual std::uint32_t HashValue() const = 0;
    // Negative, zero or positive as this node orders before, with or after other.
    virtual int Compare(const IHashNode& other) const = 0;

private:
    friend class IntrusiveHashTable;
    IHashNode* hashNext_ = nullptr;
};

// Chains ordered by Compare, ascending. The table does not own its nodes.
class IntrusiveHashTable {
public:
    struct Iterator {
        IHashNode** slot = nullptr;
        IntrusiveHashTable* table = nullptr;
        int bucket = -1;  // -1: end

        bool AtEnd() const { return bucket < 0; }
        IHashNode* Node() const { return bucket < 0 ? nullptr : *slot; }
    };

    explicit IntrusiveHashTable(std::uint32_t buckets) : bucketCount_(buckets) {}
    ~IntrusiveHashTable() { Free(); }
    IntrusiveHashTable(const IntrusiveHashTable&) = delete;
    IntrusiveHashTable& operator=(const IntrusiveHashTable&) = delete;

    // False when a node comparing equal is already there (or no memory).
    bool Insert(IHashNode* node);
    // The node comparing equal to key, or the end iterator.
    Iterator Find(const IHashNode& key);
    Iterator Begin();
    // Advances it; the end stays the end.
    void Next(Iterator& it);
    // Unlinks this very node (not another that compares equal); false when it is not here.
    bool Remove(IHashNode* node);
    // Forgets every node (they are not deleted) and the bucket array.
    void Free();

    std::uint32_t Count() const { return count_; }

private:
    Iterator FirstFrom(std::uint32_t bucket);

    IHashNode** buckets_ = nullptr;
    std::uint32_t bucketCount_;
    std::uint32_t count_ = 0;
    BudgetShare share_;
};

}  // namespace Utils
