// The tree a text configuration file parses into: entries with a key, values
// and child entries. The whole tree lives in one ConfigTree: its texts in one
// pool, its entries and values in flat arrays, each entry's children side by
// side, so a file's tree costs a few words per entry.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Ryn {

class ConfigTree;

// One entry; the root entry has no key and no values. Keys compare in any
// letter case.
class ConfigData {
public:
    std::string_view GetKey() const;
    uint32_t GetValueCount() const { return valueCount_; }
    // The value's text; empty beyond the values.
    std::string_view GetValue(uint32_t index) const;
    // False when the value is missing or is not wholly a number of the type
    // (a float is finite; a count is decimal or 0x hexadecimal).
    bool GetFloat(uint32_t index, float& out) const;
    bool GetUInt(uint32_t index, uint32_t& out) const;

    // The line of the entry's key in its text, from 1; 0 for the root.
    uint32_t GetLine() const { return line_; }

    uint32_t GetChildCount() const { return childCount_; }
    // Null beyond the children.
    const ConfigData* GetChild(uint32_t index) const;
    // The first child with the key, or null.
    const ConfigData* Find(std::string_view key) const;
    // The first child with the key after `after` (a child of this entry; null
    // starts at the first), or null: walks the repeated entries of one key.
    const ConfigData* FindNext(std::string_view key, const ConfigData* after) const;
    uint32_t Count(std::string_view key) const;
    bool IsKey(std::string_view key) const;

private:
    friend class ConfigTree;
    const ConfigTree* tree_ = nullptr;
    uint32_t keyStart_ = 0, keyLength_ = 0;
    uint32_t firstValue_ = 0, valueCount_ = 0;
    uint32_t firstChild_ = 0, childCount_ = 0;
    uint32_t line_ = 0;
};

// The storage of one parsed file, filled by the parser.
class ConfigTree {
public:
    ConfigTree() = default;
    ConfigTree(const ConfigTree&) = delete;
    ConfigTree& operator=(const ConfigTree&) = delete;

    // Null while the tree is empty.
    const ConfigData* GetRoot() const { return entries_.empty() ? nullptr : &entries_.back(); }

    // Building, for the parser.
    struct Text {
        uint32_t start = 0, length = 0;
    };
    Text AddText(std::string_view text);
    // Appends a value to the pool of values; an entry's values must be added
    // side by side.
    uint32_t AddValue(Text text);
    uint32_t ValueCount() const { return static_cast<uint32_t>(values_.size()); }
    // Appends the entries of one block side by side; their index of the first.
    uint32_t AddBlock(const std::vector<ConfigData>& block);
    // The last entry added is the root.
    void SetRoot(uint32_t firstChild, uint32_t childCount);
    static ConfigData MakeEntry(Text key, uint32_t firstValue, uint32_t valueCount, uint32_t firstChild,
                                uint32_t childCount, uint32_t line = 0);
    void Clear();

private:
    friend class ConfigData;
    std::string_view TextOf(uint32_t start, uint32_t length) const { return {pool_.data() + start, length}; }
    std::string pool_;
    std::vector<Text> values_;
    std::vector<ConfigData> entries_;
};

}  // namespace Ryn
