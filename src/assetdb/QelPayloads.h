// Payload shapes that both the client and the daemon encode: one writer and
// one reader each, so the two sides cannot drift apart.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "assetdb/QelProtocol.h"
#include "ryn/PString.h"
#include "ryn/String.h"
#include "soup/BinarySoup.h"
#include "soup/KUID.h"
#include "soup/Soup.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"

// Either half of the handle pair that is none.
constexpr int32_t kQelNoHandle = -1;

// The daemon's handle of an open asset or a download; (-1, -1) is none.
struct QelHandlePair {
    int32_t first = kQelNoHandle;
    int32_t second = kQelNoHandle;

    bool IsSet() const { return !(first == kQelNoHandle && second == kQelNoHandle); }
    bool operator==(const QelHandlePair& o) const { return first == o.first && second == o.second; }
};

// Where an asset's files lie: the content-folder name and a folder path.
struct QelAssetLocation {
    Ryn::PString name;
    Ryn::String folderPath;
};

inline void WriteHandlePair(TStream& stream, const QelHandlePair& handle) {
    stream.WriteInt32(handle.first);
    stream.WriteInt32(handle.second);
}

// Each half missing from the stream reads as `def`.
inline QelHandlePair ReadHandlePair(TStream& stream, int32_t def) {
    QelHandlePair handle;
    stream.ReadInt32(handle.first, def);
    stream.ReadInt32(handle.second, def);
    return handle;
}

// Name interned, path as a plain string.
inline void WriteAssetLocation(TStream& stream, const QelAssetLocation& location) {
    stream.WriteString(location.name);
    stream.WriteAnsiString(location.folderPath);
}

inline QelAssetLocation ReadAssetLocation(TStream& stream) {
    QelAssetLocation location;
    stream.ReadString(location.name);
    stream.ReadAnsiString(location.folderPath);
    return location;
}

inline void WriteKUIDList(TStream& stream, std::span<const KUID> kuids) {
    stream.WriteInt32(int32_t(kuids.size()));
    for (const KUID& kuid : kuids) stream.WriteKUID(kuid);
}

// What a negative count stands for: a broken peer, or, where a reader has
// always taken it so, no KUIDs at all.
enum class QelNegativeCount { Bad, None };

// A count from the peer, then that many KUIDs, each handed to `add` as it is
// read: the list grows only with what the stream holds. A negative count is
// Bad unless `negative` says None; a count past the stream's end is Short,
// after the whole KUIDs before it.
template <class Add>
QelRead ReadKUIDList(TStream& stream, Add&& add, QelNegativeCount negative = QelNegativeCount::Bad) {
    int32_t count = 0;
    stream.ReadInt32(count, 0);
    if (stream.GetError() != 0) return stream.GetError() == kStreamErrorShortRead ? QelRead::Short : QelRead::Bad;
    if (count < 0) return negative == QelNegativeCount::None ? QelRead::Ok : QelRead::Bad;
    for (int32_t i = 0; i < count; ++i) {
        KUID kuid;
        stream.ReadKUID(kuid);
        if (stream.GetError() != 0) return stream.GetError() == kStreamErrorShortRead ? QelRead::Short : QelRead::Bad;
        add(kuid);
    }
    return QelRead::Ok;
}

// ---- A soup or nothing ----

// A request's soup: the soup when it is a container, else the empty soup
// (the header alone).
inline void WriteSoupOrEmpty(TStream& stream, const SoupPtr& soup) {
    ACSChunk* root = soup.GetRoot();
    const bool container = root && root->GetType() == kTagContainer;
    WriteBinarySoup(stream, container ? soup : SoupPtr());
}

// A reply's soup: the soup, or no bytes at all when there is none.
inline void WriteSoupOrNothing(TStream& stream, const SoupPtr& soup) {
    if (!soup.IsNull()) WriteBinarySoup(stream, soup);
}

// Either form. False, with `soup` null, when the bytes are not a whole soup
// (no bytes included).
inline bool ReadSoupOrEmpty(TStream& stream, SoupPtr& soup) { return ReadBinarySoup(soup, stream); }

// ---- The repair job's progress ----

struct QelRepairProgress {
    bool running = false;
    float progress = 0;  // 0 to 1
    Ryn::String status;
};

inline void WriteRepairProgress(TStream& stream, const QelRepairProgress& progress) {
    stream.WriteBool(progress.running);
    stream.WriteFloat(progress.progress);
    stream.WriteAnsiString(progress.status);
}

// Fields missing from the stream read as false, 0 and "".
inline QelRepairProgress ReadRepairProgress(TStream& stream) {
    QelRepairProgress progress;
    stream.ReadBool(progress.running, false);
    stream.ReadFloat(progress.progress, 0);
    stream.ReadAnsiString(progress.status);
    return progress;
}

// ---- A download's status ----

struct QelDownloadStatus {
    bool done = false;
    int32_t first = 0;
    int32_t result = 0;  // 0: success
    int32_t third = 0;
    Ryn::String filePath;
    Ryn::PString archive;
};

inline void WriteDownloadStatus(TStream& stream, const QelDownloadStatus& status) {
    stream.WriteBool(status.done);
    stream.WriteInt32(status.first);
    stream.WriteInt32(status.result);
    stream.WriteInt32(status.third);
    stream.WriteAnsiString(status.filePath);
    stream.WriteString(status.archive);
}

// Starts from the defaults; fields missing from the stream keep them.
inline void ReadDownloadStatus(TStream& stream, QelDownloadStatus& status) {
    status = QelDownloadStatus();
    stream.ReadBool(status.done, false);
    stream.ReadInt32(status.first, 0);
    stream.ReadInt32(status.result, 0);
    stream.ReadInt32(status.third, 0);
    stream.ReadAnsiString(status.filePath);
    stream.ReadString(status.archive);
}

// ---- A depot search's result ----

// One entry of the result soup the daemon writes for a depot search.
struct QelDepotSearchEntry {
    KUID required = NullKUID;  // the asset the entry answers for
    KUID latestVersion = NullKUID;
    int32_t size = 0;  // of the newest version's package
    Ryn::String path;  // where that package is downloaded from
    Ryn::String assetName;
    Ryn::String result;
    Ryn::String bannerURI;
};

// The soup's tag names: "none" alone, or an entry's fields.
struct QelDepotSearchTags {
    Ryn::PString none{"none"};
    Ryn::PString required{"requires"};
    Ryn::PString latestVersion{"latest-version"};
    Ryn::PString size{"latest-version-size"};
    Ryn::PString path{"latest-version-path"};
    Ryn::PString assetName{"asset-name"};
    Ryn::PString result{"result"};
    Ryn::PString bannerURI{"banner-uri"};
};

// "none" when nothing was found, else one sub-soup "0", "1", ... per entry.
inline SoupPtr MakeDepotSearchSoup(std::span<const QelDepotSearchEntry> entries) {
    const QelDepotSearchTags tags;
    SoupPtr soup;
    soup.EnsureSoup();
    if (entries.empty()) soup.SetNamedTag(tags.none, int32_t(1));
    for (size_t i = 0; i < entries.size(); ++i) {
        const QelDepotSearchEntry& entry = entries[i];
        SoupPtr item;
        item.EnsureSoup();
        item.SetNamedTag(tags.required, entry.required);
        item.SetNamedTag(tags.latestVersion, entry.latestVersion);
        item.SetNamedTag(tags.size, entry.size);
        item.SetNamedTag(tags.path, entry.path.View());
        item.SetNamedTag(tags.assetName, entry.assetName.View());
        item.SetNamedTag(tags.result, entry.result.View());
        item.SetNamedTag(tags.bannerURI, entry.bannerURI.View());
        soup.SetNamedSoup(Ryn::PString(std::to_string(i)), item);
    }
    return soup;
}

// Hands each entry to `each` in order, up to the first index that is no
// sub-soup; a missing field reads as the null KUID, 0 or "".
template <class Each>
void ReadDepotSearchSoup(const SoupPtr& soup, Each&& each) {
    const QelDepotSearchTags tags;
    if (soup.HasNamedTag(tags.none)) return;
    for (int32_t i = 0;; ++i) {
        const Ryn::PString name(std::to_string(i));
        if (soup.GetNamedTagType(name) != kTagContainer) return;
        const SoupPtr item = soup.GetNamedSoup(name);
        QelDepotSearchEntry entry;
        entry.required = item.GetNamedTagAsKUID(tags.required, NullKUID);
        entry.latestVersion = item.GetNamedTagAsKUID(tags.latestVersion, NullKUID);
        entry.size = item.GetNamedTagAsInt(tags.size, 0);
        entry.path = Ryn::String(item.GetNamedTag(tags.path).View());
        entry.assetName = Ryn::String(item.GetNamedTag(tags.assetName).View());
        entry.result = Ryn::String(item.GetNamedTag(tags.result).View());
        entry.bannerURI = Ryn::String(item.GetNamedTag(tags.bannerURI).View());
        each(entry);
    }
}
