// Filter evaluation: the facts about other assets a filter can ask for, worked
// out once per query from the snapshot when it asks, and the element tree
// walked per asset.
#include "qeldaemon/FilterEval.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "assetdb/QelFilter.h"
#include "os/Assert.h"
#include "soup/AssetCategories.h"

namespace {

using Identity = std::pair<int32_t, int32_t>;  // (user, content)

// Dropping the version makes all versions of one asset share a key, which is what the per-identity
// maps below rely on.
Identity IdentityOf(const KUID& k) { return {k.userId, k.contentId}; }

// Folds only A to Z. Other bytes pass through unchanged, so letters outside ASCII still compare by
// case.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Each end is open or closed on its own. With low 2 and high 5, closed below and open above, 2
// matches and 5 does not. Equal ends match their one value only when both are closed, and a low
// above the high matches nothing.
template <class T>
bool InRange(T value, T low, T high, bool lowClosed, bool highClosed) {
    const bool aboveLow = lowClosed ? value >= low : value > low;
    const bool belowHigh = highClosed ? value <= high : value < high;
    return aboveLow && belowHigh;
}

struct Candidate {
    const AssetRow* row;
    bool onDownload;
};

// Built once per query and then only read. It keeps pointers to rows inside the snapshot's asset
// list, so the snapshot must outlive it and that list must not change meanwhile.
class Evaluator {
public:
    // The facts about other assets are worked out only when the filter asks.
    Evaluator(const FilterSnapshot& snapshot, bool acrossAssets) : acrossAssets_(acrossAssets) {
        // Filled for every filter, since the download flag is needed for each candidate even when
        // no fact about other assets is asked for.
        for (const KnownAsset& known : snapshot.known) onDownload_.insert(known.kuid);
        if (!acrossAssets) return;
        // A narrowed snapshot lacks rows, and the facts would come out wrong: a dependency that
        // was merely left out would look missing.
        KORVEX_ASSERT(snapshot.complete);
        for (const AssetRow& row : snapshot.assets) {
            Raise(newestKnown_, row.kuid);
            if (row.installed) {
                Raise(newestInstalled_, row.kuid);
                installed_[IdentityOf(row.kuid)].push_back(&row);
            }
        }
        // Versions known on the download service count too: with version 2 in the rows and version
        // 3 known there, the newest known is 3.
        for (const KnownAsset& known : snapshot.known) Raise(newestKnown_, known.kuid);
        for (const AssetRow& row : snapshot.assets) {
            if (!row.installed) continue;
            // Only installed assets make others obsolete, and one that lists its own KUID does not
            // obsolete itself.
            for (const KUID& k : row.fields.obsoletes)
                if (k != row.kuid) obsoleted_.insert(k);
        }
    }

    bool OnDownload(const KUID& kuid) const { return onDownload_.count(kuid) != 0; }

    // Calls itself through MatchGroup for nested groups. The casts are unchecked, so a type tag
    // must agree with the element's real class. An unknown tag matches nothing, which a negated
    // group around it turns into a match.
    bool Matches(const QelFilterElement& element, const Candidate& asset) const {
        switch (element.TypeTag()) {
            case kQelFilterTagGroup: return MatchGroup(static_cast<const QelFilterElementGroup&>(element), asset);
            case kQelFilterTagString: return MatchString(static_cast<const QelFilterElementString&>(element), *asset.row);
            case kQelFilterTagBool: return MatchBool(static_cast<const QelFilterElementBool&>(element).Field(), asset);
            case kQelFilterTagInt: return MatchInt(static_cast<const QelFilterElementInt&>(element), *asset.row);
            case kQelFilterTagTimestamp:
                return MatchTime(static_cast<const QelFilterElementTimestamp&>(element), *asset.row);
            case kQelFilterTagAssetID: {
                const auto& ids = static_cast<const QelFilterElementAssetID&>(element);
                return ids.Field() == kQelAssetIDAssetID && ids.KUIDs().count(asset.row->kuid) != 0;
            }
            default: return false;
        }
    }

private:
    using VersionMap = std::map<Identity, int32_t>;

    static void Raise(VersionMap& map, const KUID& k) {
        // emplace leaves an existing entry alone, so the maximum is taken by hand: versions 2, 5
        // and 3 in turn leave 5.
        auto [it, added] = map.emplace(IdentityOf(k), k.version);
        if (!added) it->second = std::max(it->second, k.version);
    }

    // Strictly newer: the same version, or an identity the map does not hold, gives false.
    static bool NewerIn(const VersionMap& map, const KUID& k) {
        auto it = map.find(IdentityOf(k));
        return it != map.end() && it->second > k.version;
    }

    // The installed asset that stands for a reference: that version or a
    // newer one of the same identity, the newest first. Null when none.
    const AssetRow* Resolve(const KUID& reference) const {
        auto it = installed_.find(IdentityOf(reference));
        if (it == installed_.end()) return nullptr;
        const AssetRow* best = nullptr;
        // For a reference to version 2 with 1, 3 and 5 installed, 1 is passed over, 3 is taken,
        // then 5 replaces it. With only 1 installed the result is null.
        for (const AssetRow* row : it->second)
            if (row->kuid.version >= reference.version && (!best || row->kuid.version > best->kuid.version))
                best = row;
        return best;
    }

    // Looks at direct references only. A dependency known on the download service but not
    // installed still counts as missing.
    bool MissingDependency(const AssetRow& row) const {
        for (const KUID& k : row.fields.references)
            if (!Resolve(k)) return true;
        return false;
    }

    // Only the version that Resolve picks is judged: if version 1 is faulty but version 2 is
    // installed as well and sound, a reference to version 1 is not faulty. A missing dependency is
    // not a faulty one.
    bool FaultyDependency(const AssetRow& row) const {
        for (const KUID& k : row.fields.references) {
            const AssetRow* dependency = Resolve(k);
            if (dependency && dependency->faulty) return true;
        }
        return false;
    }

    bool MatchGroup(const QelFilterElementGroup& group, const Candidate& asset) const {
        // Combine true means all children must match, false means one is enough. Starting from
        // that value gives an empty group its answer: true for "all", false for "one".
        bool result = group.Combine();
        for (int i = 0; i < group.ChildCount(); ++i) {
            const bool child = Matches(*group.Child(i), asset);
            if (group.Combine() && !child) {
                result = false;
                break;
            }
            if (!group.Combine() && child) {
                result = true;
                break;
            }
        }
        // Negation comes last, over the combined result, so a negated empty "all" group matches
        // nothing.
        return group.IsNegated() ? !result : result;
    }

    static bool MatchString(const QelFilterElementString& element, const AssetRow& row) {
        const char* value = element.Value().c_str();
        switch (element.Field()) {
            case kQelStringAssetName: {
                const std::string wanted = LowerAscii(element.Value().View());
                const std::string name = LowerAscii(row.fields.name);
                // Unless exact, an empty wanted text is found in every name, including the empty
                // name of an asset known only from the download service.
                return element.IsExact() ? name == wanted : name.find(wanted) != std::string::npos;
            }
            case kQelStringCategoryList: return CategoryListMatches(value, row.fields.categories.c_str());
            case kQelStringEraList: return CategoryListMatches(value, row.fields.era.c_str());
            case kQelStringKeywordList: return CategoryListMatches(value, row.keywords.c_str());
            case kQelStringRegionList: return CategoryListMatches(value, row.fields.region.c_str());
            default: return false;
        }
    }

    bool MatchBool(int32_t field, const Candidate& asset) const {
        const AssetRow& row = *asset.row;
        switch (field) {
            case kQelBoolLocal:
            case kQelBoolLocallyAvailable: return row.installed;
            case kQelBoolDepotrix: return asset.onDownload;
            // These fields have a fixed answer, whatever the asset.
            case kQelBoolLocationUnknown:
            case kQelBoolInArchive:
            case kQelBoolFromTintmill: return false;
            // Compares with everything known, installed or not. Were the maps not filled, every
            // asset would pass as up to date, hence the assertion.
            case kQelBoolUpToDate: KORVEX_ASSERT(acrossAssets_); return !NewerIn(newestKnown_, row.kuid);
            case kQelBoolObsolete:
                KORVEX_ASSERT(acrossAssets_);
                // Unlike the up-to-date test, a newer version counts here only when it is
                // installed.
                return obsoleted_.count(row.kuid) != 0 || NewerIn(newestInstalled_, row.kuid);
            case kQelBoolLocallyModified: return row.locallyModified;
            case kQelBoolValidName: return !row.fields.name.empty();
            case kQelBoolOpenForEdit: return row.open;
            case kQelBoolLocallyEnabled:
            case kQelBoolListingPrivilege: return true;
            case kQelBoolHasMissingDependencies: KORVEX_ASSERT(acrossAssets_); return MissingDependency(row);
            case kQelBoolHasFaultyDependencies: KORVEX_ASSERT(acrossAssets_); return FaultyDependency(row);
            case kQelBoolFaulty: return row.faulty;
            case kQelBoolBuiltin: return row.builtin;
            case kQelBoolWarnings: return row.warnings;
            case kQelBoolHasScriptSource: return row.fields.hasScript;
            default: return false;
        }
    }

    static bool MatchInt(const QelFilterElementInt& element, const AssetRow& row) {
        int32_t value = 0;
        switch (element.Field()) {
            case kQelIntLocalRating: value = row.rating; break;
            case kQelIntAuthor: value = row.kuid.userId; break;
            case kQelIntVersion: value = row.kuid.version; break;
            default: return false;
        }
        // Reached only for a field handled above; an unknown one has already returned false, so
        // the initial 0 is never tested against the range.
        return InRange(value, element.Low(), element.High(), element.LowClosed(), element.HighClosed());
    }

    static bool MatchTime(const QelFilterElementTimestamp& element, const AssetRow& row) {
        int64_t value = 0;
        switch (element.Field()) {
            case kQelTimestampInstallation: value = row.installedTime; break;
            case kQelTimestampModification: value = row.modifiedTime; break;
            default: return false;
        }
        return InRange(value, element.Low(), element.High(), element.LowClosed(), element.HighClosed());
    }

    bool acrossAssets_;  // FilterAsksAboutOtherAssets: the maps below are filled
    VersionMap newestKnown_;
    VersionMap newestInstalled_;
    // A list per identity, because several versions of one asset can be installed side by side.
    std::map<Identity, std::vector<const AssetRow*>> installed_;
    QelKUIDSet onDownload_;
    QelKUIDSet obsoleted_;
};

}  // namespace

// Must name every field whose test in MatchBool reads the cross-asset maps. A new field of that
// sort left out here would trip the assertion there. True also means that EvaluateFilter needs a
// complete snapshot.
bool FilterAsksAboutOtherAssets(const QelFilterElement& filter) {
    switch (filter.TypeTag()) {
        case kQelFilterTagGroup: {
            const auto& group = static_cast<const QelFilterElementGroup&>(filter);
            for (int i = 0; i < group.ChildCount(); ++i)
                if (FilterAsksAboutOtherAssets(*group.Child(i))) return true;
            return false;
        }
        case kQelFilterTagBool:
            switch (static_cast<const QelFilterElementBool&>(filter).Field()) {
                case kQelBoolUpToDate:
                case kQelBoolObsolete:
                case kQelBoolHasMissingDependencies:
                case kQelBoolHasFaultyDependencies: return true;
                default: return false;
            }
        default: return false;
    }
}

// A null filter matches every asset considered. Each KUID is returned once, in the order of the
// set.
std::vector<KUID> EvaluateFilter(const QelFilterElement* filter, const FilterSnapshot& snapshot) {
    // Assets known only from the download service take part as rows that
    // hold nothing but their KUID. A narrowed snapshot left them out: they
    // are not installed and hold no category.
    std::vector<AssetRow> knownOnly;
    if (snapshot.complete) {
        QelKUIDSet held;
        for (const AssetRow& row : snapshot.assets) held.insert(row.kuid);
        for (const KnownAsset& known : snapshot.known) {
            // Without this an asset with a real row would be tried again as an empty one, and a
            // negated condition could match the empty row although the real one fails.
            if (held.count(known.kuid)) continue;
            AssetRow row;
            row.kuid = known.kuid;
            row.fields.author = known.kuid.userId;
            knownOnly.push_back(row);
        }
    }

    // The null check comes first, as the filter is dereferenced after it.
    const Evaluator evaluator(snapshot, filter && FilterAsksAboutOtherAssets(*filter));
    QelKUIDSet matches;
    auto consider = [&](const AssetRow& row) {
        const Candidate candidate{&row, evaluator.OnDownload(row.kuid)};
        if (!filter || evaluator.Matches(*filter, candidate)) matches.insert(row.kuid);
    };
    for (const AssetRow& row : snapshot.assets) consider(row);
    for (const AssetRow& row : knownOnly) consider(row);
    return std::vector<KUID>(matches.begin(), matches.end());
}
