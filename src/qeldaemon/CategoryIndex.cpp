// Category codes per asset and the narrowing of a search by them. The
// narrowing only ever drops assets the filter cannot match; the filter is
// still evaluated on every asset left, so results equal a full scan.
#include "qeldaemon/CategoryIndex.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "assetdb/QelFilter.h"
#include "os/Assert.h"
#include "qeldaemon/AssetIndex.h"
#include "qeldaemon/FilterEval.h"
#include "soup/AssetCategories.h"

namespace {


using Alternatives = std::vector<std::vector<std::string>>;

// A necessary condition of an element: installed, and (when set) one of the
// alternatives held whole.
struct Condition {
    bool installedOnly = false;
    std::optional<Alternatives> codes;
};

// The words of each alternative of a category expression that the list must
// hold for that alternative to pass: its words under an even number of '-'.
// None when some alternative can pass without any held word (an empty
// expression, an empty alternative, one of negated words only).
std::optional<Alternatives> RequiredCodes(const char* expression) {
    if (!expression || *expression == '\0') return std::nullopt;
    Alternatives out;
    const char* p = expression;
    while (*p != '\0') {
        std::vector<std::string> held;
        while (*p != '\0' && *p != '|') {
            if (*p == ';') {
                ++p;
                continue;
            }
            const std::string_view word = CategoryWordAt(p);
            size_t dashes = 0;
            while (dashes < word.size() && word[dashes] == '-') ++dashes;
            if (dashes % 2 == 0 && dashes < word.size()) held.emplace_back(word.substr(dashes));
            p += word.size();
        }
        if (held.empty()) return std::nullopt;
        out.push_back(std::move(held));
        if (*p == '|') ++p;
    }
    return out;
}

Condition ConditionOf(const QelFilterElement& element);

Condition ConditionOfGroup(const QelFilterElementGroup& group) {
    if (group.IsNegated()) return {};
    Condition out;
    if (group.Combine()) {
        // All children hold: any child's condition holds; the fewest alternatives narrow most.
        for (int i = 0; i < group.ChildCount(); ++i) {
            Condition child = ConditionOf(*group.Child(i));
            out.installedOnly = out.installedOnly || child.installedOnly;
            if (child.codes && (!out.codes || child.codes->size() < out.codes->size()))
                out.codes = std::move(child.codes);
        }
        return out;
    }
    // One child holds: only what every child requires (nothing holds for no child).
    out.installedOnly = true;
    out.codes = Alternatives();
    for (int i = 0; i < group.ChildCount(); ++i) {
        Condition child = ConditionOf(*group.Child(i));
        out.installedOnly = out.installedOnly && child.installedOnly;
        if (!child.codes) {
            out.codes.reset();
        } else if (out.codes) {
            out.codes->insert(out.codes->end(), child.codes->begin(), child.codes->end());
        }
    }
    return out;
}

Condition ConditionOf(const QelFilterElement& element) {
    switch (element.TypeTag()) {
        case kQelFilterTagGroup: return ConditionOfGroup(static_cast<const QelFilterElementGroup&>(element));
        case kQelFilterTagString: {
            const auto& text = static_cast<const QelFilterElementString&>(element);
            if (text.Field() != kQelStringCategoryList) return {};
            return {false, RequiredCodes(text.Value().c_str())};
        }
        case kQelFilterTagBool: {
            const int32_t field = static_cast<const QelFilterElementBool&>(element).Field();
            return {field == kQelBoolLocal || field == kQelBoolLocallyAvailable, std::nullopt};
        }
        default: return {};
    }
}

// The rows holding `code` (or not yet given their codes) that a snapshot
// lacks, added to it.
bool AddCandidates(AssetIndex& index, const std::string& code, bool installedOnly, std::set<KUID, QelKUIDOrder>& seen,
                   std::vector<AssetRow>* rows) {
    std::vector<AssetRow> found;
    if (!index.ListAssetsWithCode(code, installedOnly, &found)) return false;
    for (AssetRow& row : found)
        if (seen.insert(row.kuid).second) rows->push_back(std::move(row));
    return true;
}

// The first of the codes (at least one) that the fewest assets hold. The
// codes are counted up to a bound that grows fourfold until one of them
// stays under it: a common code is never counted through, only as far as
// the rarest one.
bool FindRarestCode(AssetIndex& index, const std::vector<std::string>& codes, const std::string** rarest) {
    KORVEX_ASSERT(!codes.empty());
    constexpr int64_t kFirstBound = 64;
    for (int64_t bound = kFirstBound;; bound *= 4) {
        *rarest = nullptr;
        int64_t fewest = 0;
        for (const std::string& code : codes) {
            int64_t count = 0;
            if (!index.CountAssetsWithCode(code, &count, bound)) return false;
            if (!*rarest || count < fewest) {
                *rarest = &code;
                fewest = count;
            }
        }
        // A count under the bound is exact, and each code that reached it holds more.
        if (fewest < bound) return true;
    }
}

}  // namespace

std::vector<std::string> HeldCategoryCodes(const char* list) {
    std::vector<std::string> out;
    if (!list) return out;
    for (const char* p = list; *p != '\0' && *p != '|';) {
        if (*p == ';') {
            ++p;
            continue;
        }
        const std::string_view word = CategoryWordAt(p);
        if (std::find(out.begin(), out.end(), word) == out.end()) out.emplace_back(word);
        p += word.size();
    }
    return out;
}

SearchNarrowing NarrowSearch(const QelFilterElement* filter) {
    SearchNarrowing out;
    if (!filter || FilterAsksAboutOtherAssets(*filter)) return out;
    Condition condition = ConditionOf(*filter);
    out.installedOnly = condition.installedOnly;
    out.byCodes = condition.codes.has_value();
    if (out.byCodes) out.alternatives = std::move(*condition.codes);
    out.narrowed = out.installedOnly || out.byCodes;
    return out;
}

bool ReadSearchSnapshot(AssetIndex& index, const QelFilterElement* filter, FilterSnapshot* snapshot) {
    snapshot->assets.clear();
    if (!index.ListKnown(&snapshot->known)) return false;
    const SearchNarrowing narrowing = NarrowSearch(filter);
    snapshot->complete = !narrowing.narrowed;
    if (!narrowing.narrowed) return index.ListAssetsForSearch(&snapshot->assets);
    if (!narrowing.byCodes) return index.ListInstalledForSearch(&snapshot->assets);

    // Per alternative the code fewest assets hold: every match of that
    // alternative holds it.
    std::set<KUID, QelKUIDOrder> seen;
    for (const std::vector<std::string>& alternative : narrowing.alternatives) {
        const std::string* rarest = nullptr;
        if (!FindRarestCode(index, alternative, &rarest)) return false;
        if (!AddCandidates(index, *rarest, narrowing.installedOnly, seen, &snapshot->assets)) return false;
    }
    return true;
}
