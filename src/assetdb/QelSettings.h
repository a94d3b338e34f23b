// User names and the generation of new KUIDs, over the daemon's settings.
// The text settings and named soups themselves are requests of the
// catalogue (QelRequests.h, QelClient.h).
#pragma once
#include <cstdint>

#include "ryn/PString.h"
#include "soup/KUID.h"

// The name of a user id: fixed names for 0, negative ids and a few known
// ids, else the process-wide cache, else LookUpUserName (whose answer is
// cached). `value` receives the int32 kept with the name (-1 when none).
Ryn::PString GetUserName(int32_t userId, int32_t* value = nullptr);

// The process-wide user-name cache; it grows for the whole run.
namespace UserNameCache {
// Starts the cache empty.
void Init();
// Stores {name lower-cased, value, user id}, replacing the entries found
// under the same user id, value or name. Nothing is stored, and the result
// is false, when the value is -1 and the name empty.
bool Add(int32_t value, const Ryn::PString& name, int32_t userId);
}  // namespace UserNameCache

// ---- KUID generation ----

// A new KUID in the local user's range that the daemon knows in no version;
// the null KUID when the daemon gives no answer or no free one is found
// within a bounded search.
KUID GenerateKUID();
// The null KUID: false. Otherwise the generator (and the local user) become
// the KUID and the daemon is told (request SetKUIDGenerator) unless it was already the
// generator; true.
bool SetKUIDGenerator(const KUID& kuid);
// Reads the stored generator (GetKUIDGeneratorSetting); a stored user id other
// than -2 becomes the local user id.
void LoadKUIDGenerator();
// The local user id (-2 until a generator names another) and the generator.
int32_t GetLocalUserId();
KUID GetKUIDGenerator();
// Forgets the generator and the local user, as a fresh process starts; for a
// client that moves to another installation.
void ResetKUIDGeneration();
