// Finding a file named in data (an include, a content file) whose case may
// differ from the name on disk: the exact path first, then each component
// matched without regard to ASCII case.
#pragma once
#include <cstddef>
#include <cstdint>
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

// The name below `folder` of a path that the lookup above found there.
std::string NameBelow(const std::string& folder, const std::string& found);

// The same answers for runs of lookups over folders that do not change
// meanwhile (a run: one check of an asset). Each folder looked into is
// listed once in a run and later lookups are answered from the listing; the
// next run uses it again only when the folder's stamp is the same and was
// already old when it was listed (a change in the same clock tick would not
// show), else lists it afresh. Listings unused for a few runs are dropped.
// A folder that cannot be listed, whose file system ignores case, or whose
// entries would exceed the index's budget is looked at afresh on every
// lookup instead.
class FileCaseIndex {
public:
    static constexpr size_t kDefaultEntryBudget = size_t(1) << 16;
    // Folder timestamps may lag the clock by a tick, or be kept in whole
    // seconds (two on some file systems): a stamp younger than this may not
    // show the next change.
    static constexpr int64_t kDefaultSettleNs = int64_t(3) * 1000 * 1000 * 1000;

    explicit FileCaseIndex(size_t entryBudget = kDefaultEntryBudget, int64_t settleNs = kDefaultSettleNs);
    ~FileCaseIndex();
    FileCaseIndex(const FileCaseIndex&) = delete;
    FileCaseIndex& operator=(const FileCaseIndex&) = delete;

    bool Find(const std::string& folder, std::string_view relativeName, std::string* found);
    void BeginRun();

private:
    struct Listing;
    struct Slot {
        std::unique_ptr<Listing> listing;  // null: not held
        uint64_t run = 0;                  // the last run that used it
    };
    // The listing of `folder` for this run; null when it is not held.
    const Listing* List(const std::string& folder);
    std::unique_ptr<Listing> Read(const std::string& folder);

    size_t entryBudget_;
    int64_t settleNs_;
    size_t entries_ = 0;
    uint64_t run_ = 1;
    std::unordered_map<std::string, Slot> listings_;
};

}  // namespace Ryn
