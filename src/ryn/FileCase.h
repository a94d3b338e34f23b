// Finding a file named in data (an include, a content file) whose case may
// differ from the name on disk: the exact path first, then each component
// matched without regard to ASCII case.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Ryn {

// The existing path of `name` below `folder` (the folder is taken as it is;
// an empty folder is the working folder, an absolute name ignores it). '/'
// and '\' both separate the name's components. Empty when nothing matches.
// Among several entries differing only in case the exact one wins, else the
// first in byte order.
std::string FindFileAnyCase(const std::string& folder, std::string_view name);

// The same for a name taken from content, which must stay inside `folder`:
// false for an empty or absolute name, any ".." component, or a link met on
// the way (links are never followed). On success `found` holds the path.
bool FindFileAnyCase(const std::string& folder, std::string_view relativeName, std::string* found);

// The same answers for a run of lookups over folders that do not change
// meanwhile (one check of an asset): each folder looked into is listed once
// and later lookups are answered from the listing. Clear() forgets the
// listings. A folder that cannot be listed, or whose entries would exceed
// the index's budget, is looked at afresh on every lookup instead.
class FileCaseIndex {
public:
    static constexpr size_t kDefaultEntryBudget = size_t(1) << 16;

    explicit FileCaseIndex(size_t entryBudget = kDefaultEntryBudget);
    ~FileCaseIndex();
    FileCaseIndex(const FileCaseIndex&) = delete;
    FileCaseIndex& operator=(const FileCaseIndex&) = delete;

    bool Find(const std::string& folder, std::string_view relativeName, std::string* found);
    void Clear();

private:
    struct Listing;
    // The listing of `folder`, taken on first use; null when it is not held.
    const Listing* List(const std::string& folder);

    size_t entryBudget_;
    size_t entries_ = 0;
    std::unordered_map<std::string, std::unique_ptr<Listing>> listings_;
};

}  // namespace Ryn
