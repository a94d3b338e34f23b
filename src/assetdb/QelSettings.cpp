// The user-name cache and KUID generation.
#include "assetdb/QelSettings.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelRequests.h"
#include "ryn/Rand.h"

// ---- User names ----

namespace {

// One answer about a user as the cache keeps it. A value of -1 means none is known, and the entry
// is then not indexed by value.
struct UserNameEntry {
    Ryn::PString name;  // lower-cased
    int32_t value = -1;
    int32_t userId = 0;
};

// Entries in the order added (a deque keeps their addresses), and three
// indexes onto them; a replaced entry stays in the list, unindexed.
struct UserNames {
    std::mutex lock;
    std::deque<UserNameEntry> entries;
    std::map<int32_t, const UserNameEntry*> byUserId;
    std::map<int32_t, const UserNameEntry*> byValue;
    std::map<std::string, const UserNameEntry*, std::less<>> byName;
};

// Allocated once and never destroyed, so the cache stays usable for code that still runs while
// other statics are torn down at exit.
UserNames& Names() {
    static UserNames* names = new UserNames;
    return *names;
}

constexpr int32_t kZelpoIds[] = {30501, 401543, 44179, 311512, 407571, 523, 414773, 447264, 467400};

// The fixed names; false for an id the daemon names.
bool FixedUserName(int32_t userId, Ryn::PString& name) {
    // The test for -2 has to precede the one for negative ids, which would also match it: -2 gives
    // "unknown", while -5 and the listed 523 both give "Zelpo".
    if (userId == 0) {
        name = "-";
    } else if (userId == -2) {
        name = "unknown";
    } else if (userId < 0 || std::find(std::begin(kZelpoIds), std::end(kZelpoIds), userId) != std::end(kZelpoIds)) {
        name = "Zelpo";
    } else {
        return false;
    }
    return true;
}

// The fields are read out under the lock because Init can destroy the entry as soon as the lock is
// free.
bool CachedUserName(int32_t userId, Ryn::PString& name, int32_t& value) {
    UserNames& names = Names();
    std::lock_guard<std::mutex> guard(names.lock);
    auto it = names.byUserId.find(userId);
    if (it == names.byUserId.end()) return false;
    name = it->second->name;
    value = it->second->value;
    return true;
}

}  // namespace

void UserNameCache::Init() {
    UserNames& names = Names();
    std::lock_guard<std::mutex> guard(names.lock);
    // The indexes hold bare pointers into the entries, so all four containers are emptied under
    // one hold of the lock.
    names.byUserId.clear();
    names.byValue.clear();
    names.byName.clear();
    names.entries.clear();
}

bool UserNameCache::Add(int32_t value, const Ryn::PString& name, int32_t userId) {
    if (value == -1 && name.IsEmpty()) return false;
    const Ryn::PString lower = name.Lower();
    UserNames& names = Names();
    std::lock_guard<std::mutex> guard(names.lock);
    // Old index entries go first because the new one is not put under every key: Add(-1, "Bob", 7)
    // is indexed by user id 7 and by "bob", but not by value.
    names.byUserId.erase(userId);
    names.byValue.erase(value);
    names.byName.erase(std::string(lower.View()));
    names.entries.push_back({lower, value, userId});
    const UserNameEntry& entry = names.entries.back();
    names.byUserId[userId] = &entry;
    if (value != -1) names.byValue[value] = &entry;
    if (!lower.IsEmpty()) names.byName[std::string(lower.View())] = &entry;
    return true;
}

Ryn::PString GetUserName(int32_t userId, int32_t* value) {
    Ryn::PString name;
    int32_t kept = -1;
    // Fixed names come back as written and with value -1; they never enter the cache. The request
    // runs without the cache lock, so two threads may both ask for one id, and the later Add
    // replaces the earlier.
    if (!FixedUserName(userId, name) && !CachedUserName(userId, name, kept)) {
        kept = QelRequestUserName(userId, name);
        // A failed request leaves -1 and an empty name, which Add refuses, so the next call asks
        // the daemon again. Lower-casing here makes the first answer equal to later ones from the
        // cache.
        UserNameCache::Add(kept, name, userId);
        name = name.Lower();
    }
    if (value) *value = kept;
    return name;
}

// ---- KUID generation ----

namespace {

// Candidates tried per generation before giving up.
constexpr int32_t kMaxKUIDSearch = 1 << 16;

struct Generation {
    std::mutex lock;
    int32_t localUserId = -2;
    KUID generator = NullKUID;
};

Generation& State() {
    static Generation* state = new Generation;
    return *state;
}

// The range of a signed 26-bit field, -33554432 to 33554431.
bool FitsUserField(int32_t userId) { return userId <= 0x1FFFFFF && userId >= -0x2000000; }

// A KUID of the user's range: version 127 for negative ids, else 0; the null
// KUID when the user id does not fit the packed word.
KUID UserKUID(int32_t userId, int32_t contentId) {
    if (!FitsUserField(userId)) return NullKUID;
    return KUID(userId, contentId, userId < 0 ? 127 : 0);
}

// Whether the daemon knows no version of the candidate's identity; false
// as well in `answered` when the daemon could not be asked.
bool IsFree(const KUID& candidate, bool& answered) {
    // Getting the candidate back only shows that no other version is known; the candidate itself
    // may still exist, which the GetAssetInfo call settles. A different KUID means the identity is
    // taken, with `answered` true.
    const KUID newest = ResolveKUIDNewest(candidate);
    answered = !(newest == NullKUID);
    if (!answered || newest != candidate) return false;
    QelAssetInfo info;
    const bool known = GetAssetInfo(candidate, info, kQelAssetInfoValidOnly, &answered);
    return answered && !known;
}

Ryn::Rand& Random() {
    static Ryn::Rand* random = [] {
        Ryn::Rand* r = new Ryn::Rand;
        r->Randomise();
        return r;
    }();
    return *random;
}

}  // namespace

int32_t GetLocalUserId() {
    Generation& g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    return g.localUserId;
}

KUID GetKUIDGenerator() {
    Generation& g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    return g.generator;
}

void ResetKUIDGeneration() {
    Generation& g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    g.localUserId = -2;
    g.generator = NullKUID;
}

void LoadKUIDGenerator() {
    // Asked before the lock is taken, so other threads are not held up while the daemon answers. A
    // null answer still replaces the generator but leaves the local user id alone.
    const KUID stored = GetKUIDGeneratorSetting("kuid-generator", "base-kuid");
    Generation& g = State();
    std::lock_guard<std::mutex> guard(g.lock);
    g.generator = stored;
    if (stored != NullKUID && stored.userId != -2) g.localUserId = stored.userId;
}

bool SetKUIDGenerator(const KUID& kuid) {
    if (kuid == NullKUID) return false;
    {
        Generation& g = State();
        std::lock_guard<std::mutex> guard(g.lock);
        // The inner scope ends the lock before the request goes out. True means the generator is
        // set in this process; the request's own result is not passed on.
        if (kuid == g.generator) return true;
        g.generator = kuid;
        g.localUserId = kuid.userId;
    }
    QelRequestSetKUIDGenerator(kuid);
    return true;
}

// Searches upwards from the generator's content id. With the generator at content 1000, if 1001 is
// taken and 1002 is free, 1002 is returned and becomes the generator, so the next call begins at
// 1003.
KUID GenerateKUID() {
    if (GetKUIDGenerator() == NullKUID) LoadKUIDGenerator();
    const int32_t localUser = GetLocalUserId();
    // A generator of another user is replaced by content 1000 of the local user, making 1001 the
    // first candidate. When the id does not fit, UserKUID gives null, SetKUIDGenerator refuses it
    // and the generator stays as it was.
    if (GetKUIDGenerator().userId != localUser) SetKUIDGenerator(UserKUID(localUser, 1000));
    if (GetKUIDGenerator() == NullKUID) SetKUIDGenerator(KUID(-2, Random().NextInt() / 2, 127));

    const KUID generator = GetKUIDGenerator();
    int32_t content = generator.contentId;
    for (int32_t tried = 0; tried < kMaxKUIDSearch; ++tried) {
        // Tested before adding 1, since overflowing a signed integer is undefined.
        if (content == std::numeric_limits<int32_t>::max()) return NullKUID;
        const KUID candidate = UserKUID(generator.userId, content + 1);
        if (candidate == NullKUID) return NullKUID;
        bool answered = false;
        if (IsFree(candidate, answered)) {
            SetKUIDGenerator(candidate);
            return candidate;
        }
        // Without answers every candidate would look taken: stop.
        if (!answered) return NullKUID;
        ++content;
    }
    return NullKUID;
}
