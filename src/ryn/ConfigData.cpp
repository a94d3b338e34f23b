// The configuration tree's lookups and its storage.
#include "ryn/ConfigData.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "os/Assert.h"
#include "ryn/String.h"

namespace Ryn {
namespace {

// Parses the text as one number and succeeds only if it is used up: "12a" stops at the 'a' and
// fails, as does a value out of range. `out` may already have been written when this returns
// false, so callers pass a local.
template <typename T>
bool Whole(std::string_view text, T& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>) {
        r = std::from_chars(text.data(), end, out, std::chars_format::general);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // from_chars takes no 0x prefix, so it is stepped over: "0x1F" gives 31. A bare "0x" is
        // too short for this branch and fails as decimal at the 'x'.
        r = std::from_chars(text.data() + 2, end, out, 16);
    } else {
        r = std::from_chars(text.data(), end, out, 10);
    }
    return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

// The view points into the tree's pool, so it lasts only until the pool is added to or cleared.
std::string_view ConfigData::GetKey() const { return tree_->TextOf(keyStart_, keyLength_); }

std::string_view ConfigData::GetValue(uint32_t index) const {
    if (index >= valueCount_) return {};
    const ConfigTree::Text& t = tree_->values_[firstValue_ + index];
    return tree_->TextOf(t.start, t.length);
}

bool ConfigData::GetFloat(uint32_t index, float& out) const {
    float value;
    // from_chars also reads "inf" and "nan" as floats; the finite test turns them away.
    if (!Whole(GetValue(index), value) || !std::isfinite(value)) return false;
    out = value;
    return true;
}

bool ConfigData::GetUInt(uint32_t index, uint32_t& out) const {
    uint32_t value;
    if (!Whole(GetValue(index), value)) return false;
    out = value;
    return true;
}

const ConfigData* ConfigData::GetChild(uint32_t index) const {
    if (index >= childCount_) return nullptr;
    return &tree_->entries_[firstChild_ + index];
}

bool ConfigData::IsKey(std::string_view key) const { return EqualsIgnoreCaseAscii(GetKey(), key); }

const ConfigData* ConfigData::Find(std::string_view key) const { return FindNext(key, nullptr); }

// Siblings lie side by side, so the position of `after` is plain pointer arithmetic and the search
// resumes one past it. For children a, b, a, passing the first a starts at index 1 and returns the
// one at index 2.
const ConfigData* ConfigData::FindNext(std::string_view key, const ConfigData* after) const {
    uint32_t i = 0;
    if (after != nullptr) {
        const ConfigData* first = GetChild(0);
        KORVEX_ASSERT(first != nullptr && after >= first && after < first + childCount_);
        i = static_cast<uint32_t>(after - first) + 1;
    }
    for (; i < childCount_; ++i) {
        const ConfigData* child = GetChild(i);
        if (child->IsKey(key)) return child;
    }
    return nullptr;
}

uint32_t ConfigData::Count(std::string_view key) const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < childCount_; ++i) n += GetChild(i)->IsKey(key) ? 1 : 0;
    return n;
}

// Texts are kept as offsets, not views, because a later append may move the pool's memory.
ConfigTree::Text ConfigTree::AddText(std::string_view text) {
    Text t{static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(text.size())};
    pool_.append(text);
    return t;
}

uint32_t ConfigTree::AddValue(Text text) {
    values_.push_back(text);
    return static_cast<uint32_t>(values_.size() - 1);
}

// Copies the block and points each copy at this tree. Nested blocks must be added first, as their
// parents already hold the index of their first child. An empty block returns the current end,
// which goes unread because its child count is 0.
uint32_t ConfigTree::AddBlock(const std::vector<ConfigData>& block) {
    const uint32_t first = static_cast<uint32_t>(entries_.size());
    for (ConfigData entry : block) {
        entry.tree_ = this;
        entries_.push_back(entry);
    }
    return first;
}

// Must be the last entry added, since GetRoot takes the back of the array.
void ConfigTree::SetRoot(uint32_t firstChild, uint32_t childCount) {
    entries_.push_back(MakeEntry({}, 0, 0, firstChild, childCount, 0));
    entries_.back().tree_ = this;
}

// The entry has no tree until AddBlock or SetRoot stores it; its key, values and children cannot
// be read before then.
ConfigData ConfigTree::MakeEntry(Text key, uint32_t firstValue, uint32_t valueCount, uint32_t firstChild,
                                 uint32_t childCount, uint32_t line) {
    ConfigData entry;
    entry.keyStart_ = key.start;
    entry.keyLength_ = key.length;
    entry.firstValue_ = firstValue;
    entry.valueCount_ = valueCount;
    entry.firstChild_ = firstChild;
    entry.childCount_ = childCount;
    entry.line_ = line;
    return entry;
}

// The three stores go together, as entries index into the other two. Entry pointers and text views
// handed out earlier are dead after this.
void ConfigTree::Clear() {
    pool_.clear();
    values_.clear();
    entries_.clear();
}

}  // namespace Ryn
