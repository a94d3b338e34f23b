// Lists and sets of asset identifiers.
#pragma once
#include "core/BlockList.h"
#include "soup/KUID.h"

using KUIDList = BlockList<KUID, 128>;

// Set use: the null KUID is never added, and a KUID already present is not added again.
inline void AddUniqueKUID(KUIDList& list, const KUID& kuid) { AddUnique(list, kuid, NullKUID); }
