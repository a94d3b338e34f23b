// The asset-information record: the reply body of GetAssetInfo, written by the
// daemon and read by the client with the one writer and reader below.
#pragma once
#include <cstdint>

#include "assetdb/QelProtocol.h"
#include "ryn/String.h"
#include "soup/KUID.h"

class TStream;

// State group A (8 flags), kept as bits 0-7 of stateA.
constexpr uint8_t kQelAssetStateAInitial = 1 << 0;          // set on a fresh record
constexpr uint8_t kQelAssetStateALocallyModified = 1 << 2;  // status "L"
constexpr uint8_t kQelAssetStateAInstalled = 1 << 3;        // status "I"
constexpr uint8_t kQelAssetStateABuiltin = 1 << 4;
constexpr uint8_t kQelAssetStateAFromDownload = 1 << 5;     // installed from the download service
constexpr uint8_t kQelAssetStateAOnDownload = 1 << 6;       // known on it; status "D"
constexpr uint8_t kQelAssetStateAArchived = 1 << 7;         // status "A"

// State group B (8 flags), bits 0-7 of stateB.
constexpr uint8_t kQelAssetStateBOpenForEdit = 1 << 0;          // status "E"
constexpr uint8_t kQelAssetStateBFaulty = 1 << 1;               // status "F"
constexpr uint8_t kQelAssetStateBMissingDependencies = 1 << 3;  // status "M"

// Flags per group on the wire: each flag is one bool byte.
constexpr int kQelAssetStateABits = 8;
constexpr int kQelAssetStateBBits = 8;
constexpr int kQelAssetStateCBits = 2;
constexpr int kQelAssetStateDBits = 3;

// Part masks of GetAssetInfo.
constexpr int32_t kQelAssetInfoValidOnly = 0;
constexpr int32_t kQelAssetInfoName = 1;
constexpr int32_t kQelAssetInfoTexts = 4;  // region, keywords, era, category list
constexpr int32_t kQelAssetInfoState = 8;
constexpr int32_t kQelAssetInfoAll = -1;

// One asset's description. Members carry their initial values; the wire
// order is the declaration order.
struct QelAssetInfo {
    KUID asset = NullKUID;
    Ryn::String name;            // text
    Ryn::String categoryRegion;  // text
    Ryn::String keywords;        // text
    uint8_t stateA = kQelAssetStateAInitial;
    uint8_t stateB = 0;
    uint8_t stateC = 0;
    int32_t author = 0;          // the author's user id
    Ryn::String creatorName;     // name form ("text 1")
    Ryn::String categoryEra;     // text
    int32_t value1 = -1;
    Ryn::String text2;           // name form
    Ryn::String categoryList;    // text ("text 3"): the category codes
    uint8_t stateD = 0;
    uint8_t rating = 255;        // int32 on the wire, low byte kept; 255 = none
    float build = 0;             // "value 2": the build the asset was written for
    int64_t installedTime = 0;   // "time 1": Unix seconds
    int64_t modifiedTime = 0;    // "time 2": Unix seconds
    KUID parent = NullKUID;      // "second asset"
    bool valid = false;          // the daemon knows the asset

    bool IsInstalled() const { return (stateA & kQelAssetStateAInstalled) != 0; }
    bool IsLocallyModified() const { return (stateA & kQelAssetStateALocallyModified) != 0; }
    bool IsOpenForEdit() const { return (stateB & kQelAssetStateBOpenForEdit) != 0; }
    bool IsFaulty() const { return (stateB & kQelAssetStateBFaulty) != 0; }
    bool HasMissingDependencies() const { return (stateB & kQelAssetStateBMissingDependencies) != 0; }
    // Ratings 4 and 5 mark a favourite.
    bool IsFavourite() const { return rating == 4 || rating == 5; }
};

// The whole record, always, whatever part mask was asked for.
void WriteQelAssetInfo(TStream& stream, const QelAssetInfo& info);

// Reads the fields in wire order. A reply that runs short leaves every field
// not reached at the reader's default (0, false, empty, the null KUID), not
// at the initial value, and answers Short; a text whose length no writer
// produces answers Bad; a whole record answers Ok.
QelRead ReadQelAssetInfo(TStream& stream, QelAssetInfo& info);
