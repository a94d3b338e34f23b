// Encoded records of GetAssetInfo, kept while the index is unchanged. A
// record is read from the asset's row, its references, the assets known on
// the download service and the user names, all of which live in the index:
// the index's data version (which moves with every commit, ours or another
// connection's) is what invalidates the whole cache. Between reads, the
// index's commit mark stands in for the data version: while it stays what
// it was before the read of that version began, no commit came since, and
// the records are answered without a read transaction. Not thread-safe: the
// store uses it under its index lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "qeldaemon/AssetIndex.h"
#include "soup/KUID.h"

class AssetRecordCache {
public:
    // Records kept at most: a client may ask for any KUID, known or not.
    static constexpr size_t kMaxRecords = 16384;

    // The record of the KUID encoded at this data version; null when there is none.
    const std::string* Find(uint32_t dataVersion, const KUID& kuid);
    // Keeps the record encoded from the index at this data version.
    void Put(uint32_t dataVersion, const KUID& kuid, std::string record);
    // The records of this data version were read in a transaction begun
    // after the index's commit mark was `mark`.
    void SetMark(uint32_t dataVersion, const CommitMark& mark);
    // The record of the KUID when the index's commit mark is still the one
    // its version was marked with; null otherwise.
    const std::string* FindUnchanged(const CommitMark& mark, const KUID& kuid) const;
    // The data version of the records kept, while they are marked.
    bool Marked(uint32_t* dataVersion) const;
    void Clear();
    size_t Size() const { return records_.size(); }

private:
    struct KUIDHash {
        size_t operator()(const KUID& kuid) const;
    };

    // Drops everything when the version moved on.
    void SyncTo(uint32_t dataVersion);

    bool valid_ = false;
    uint32_t dataVersion_ = 0;
    bool marked_ = false;
    CommitMark mark_;
    std::unordered_map<KUID, std::string, KUIDHash> records_;
};
