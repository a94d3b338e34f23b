// The request handlers on the asset store. Each reads its payload, asks the
// store and writes the reply body; an unreadable payload or a failure is
// answered with the request's failure values written out, since a short
// reply reads as zeros (a handle of (0, 0) would look like a good one).
#include <set>
#include <string>
#include <vector>

#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelFilter.h"
#include "assetdb/QelPayloads.h"
#include "results/ResultsLog.h"
#include "qeldaemon/CommandHosts.h"
#include "qeldaemon/ConvertedFolder.h"
#include "qeldaemon/RequestHandlers.h"
#include "qeldaemon/Store.h"
#include "ryn/LittleEndian.h"
#include "soup/BinarySoup.h"
#include "soup/SoupPtr.h"
#include "soup/Stream.h"

namespace {

// ---- Payload fields ----

bool Unreadable(RequestContext& ctx) { return ctx.Payload().GetError() != 0; }

// The field readers return no failure of their own. A handler reads its fields in payload order,
// then asks Unreadable once before it hands any of them to the store.
KUID ReadKUID(RequestContext& ctx) {
    KUID kuid;
    ctx.Payload().ReadKUID(kuid);
    return kuid;
}

int32_t ReadInt(RequestContext& ctx) {
    int32_t value = 0;
    ctx.Payload().ReadInt32(value, 0);
    return value;
}

bool ReadByteFlag(RequestContext& ctx) {
    bool flag = false;
    ctx.Payload().ReadBool(flag, false);
    return flag;
}

std::string ReadText(RequestContext& ctx) {
    Ryn::String text;
    ctx.Payload().ReadAnsiString(text);
    return text.Std();
}

std::string ReadName(RequestContext& ctx) {
    Ryn::PString name;
    ctx.Payload().ReadString(name);
    return std::string(name.View());
}

// A KUID list, read as far as the payload holds it.
bool ReadKUIDList(RequestContext& ctx, std::vector<KUID>* list) {
    // Entries are pushed as they are read, so a false return can leave some in the list.
    // GetAssetDependencies then ignores them and replies with an empty list.
    return ReadKUIDList(ctx.Payload(), [&](const KUID& kuid) { list->push_back(kuid); }) == QelRead::Ok;
}

// The rest of the payload as a binary soup; the soup's bytes as they will be
// stored (written again, so only what reads back is kept).
bool ReadSoupBytes(RequestContext& ctx, std::string* bytes) {
    SoupPtr soup;
    if (!ReadSoupOrEmpty(ctx.Payload(), soup)) return false;
    Ryn::DynamicBuffer buffer;
    TBuffer out(&buffer, false);
    WriteBinarySoup(out, soup);
    // The length is passed along because a binary soup can hold zero bytes, at which a plain
    // C-string copy would stop.
    bytes->assign(reinterpret_cast<const char*>(buffer.Data()), buffer.DataLength());
    return true;
}

// ---- Reply fields ----

void WriteLocation(TStream& out, const AssetLocation& location) {
    WriteAssetLocation(out, {Ryn::PString(location.folder), Ryn::String(location.path)});
}

void WriteBytes(TStream& out, const std::string& bytes) {
    if (!bytes.empty()) out.Write(bytes.data(), uint32_t(bytes.size()));
}

void WriteInt16(TStream& out, int16_t value) {
    uint8_t bytes[2];
    // Low byte first whatever the host's order: 0x0102 goes out as 02 01.
    Ryn::StoreLE16(uint16_t(value), bytes);
    out.Write(bytes, 2);
}

// ---- Handles of this connection ----

int64_t HandleKey(int32_t first, int32_t second) { return int64_t(uint64_t(uint32_t(first)) << 32 | uint32_t(second)); }

// A new handle on the asset; its pair written to the reply.
void GiveHandle(RequestContext& ctx, const KUID& kuid, bool forEdit) {
    ConnectionState& connection = ctx.Connection();
    // The lock covers the counter and the map together, so two requests on one connection cannot
    // draw the same number.
    std::lock_guard<std::mutex> hold(connection.mutex);
    int32_t first = connection.nextHandle++;
    // (-1, -1) means no handle, so the counter never hands it out.
    if (first == kQelNoHandle) first = connection.nextHandle++;
    // The second half of a handle is 0 here, so the pair (7, 0) is kept under the key 7 << 32 =
    // 30064771072. ReadHandle rebuilds the same key from the pair the client sends back.
    connection.handles[HandleKey(first, 0)] = {kuid, forEdit};
    WriteHandlePair(ctx.Reply(), {first, 0});
}

// The handle the payload names; false for one this connection does not hold.
bool ReadHandle(RequestContext& ctx, DaemonAssetHandle* handle, int64_t* key = nullptr) {
    const QelHandlePair pair = ReadHandlePair(ctx.Payload(), 0);
    // Tested before the lookup, so that whatever an unreadable pair left behind is not taken for a
    // handle.
    if (Unreadable(ctx)) return false;
    ConnectionState& connection = ctx.Connection();
    std::lock_guard<std::mutex> hold(connection.mutex);
    auto found = connection.handles.find(HandleKey(pair.first, pair.second));
    if (found == connection.handles.end()) return false;
    *handle = found->second;
    // The entry was copied out and the lock ends with this call, so a caller that wants to change
    // or erase the entry later needs the key to find it again.
    if (key) *key = found->first;
    return true;
}

void MarkForEdit(RequestContext& ctx, int64_t key) {
    ConnectionState& connection = ctx.Connection();
    std::lock_guard<std::mutex> hold(connection.mutex);
    // Looked up afresh because ReadHandle let go of the lock before the store did its work. A
    // handle released in the meantime is simply left alone, not added again.
    auto found = connection.handles.find(key);
    if (found != connection.handles.end()) found->second.forEdit = true;
}

// Sends the log's entries, when it has any, ahead of the reply.
void SendNotes(RequestContext& ctx, ResultsLog& log) {
    // The log's lock is held for the count alone and is released before SendTaskLog is given the
    // log.
    log.Lock();
    const int count = log.GetEntries().Count();
    log.Unlock();
    if (count > 0) ctx.SendTaskLog(log);
}

void AddError(ResultsLog& log, const std::string& text) { log.AddMessage(Severity::Error, KorvexPropertyPtr(), text); }

// ReadLocalData and WriteLocalData both pass their names through here, so "Scores" and "SCORES"
// reach the same entry, "scores". Bytes outside A to Z stay as they are, whatever the locale.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace

namespace Serve {

// ---- Asset queries ----

void QueryAssets(RequestContext& ctx) {
    TStream& in = ctx.Payload();
    // The tag is part of the filter element itself. It is read ahead to recognise the "no filter"
    // case, and the stream then goes back to this position so that ReadFilterElement sees the
    // element from its start.
    const int32_t start = in.Tell();
    int32_t tag = 0;
    in.ReadInt32(tag, 0);
    std::vector<KUID> found;
    if (!Unreadable(ctx)) {
        if (tag == kQelFilterTagNone) {
            // A null filter is passed only when the payload says there is none. An unreadable tag
            // or filter asks the store nothing and gets an empty list, so a damaged request is not
            // answered as an unfiltered one.
            found = ctx.GetStore().QueryAssets(nullptr);
        } else {
            in.MoveTo(start);
            QelFilterElementPtr filter = ReadFilterElement(in);
            if (filter) found = ctx.GetStore().QueryAssets(filter.get());
        }
    }
    WriteKUIDList(ctx.Reply(), found);
}

void GetAssetConfig(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    SoupPtr config;
    // With no config to send, the reply body stays empty.
    if (Unreadable(ctx) || !ctx.GetStore().GetAssetConfig(kuid, config)) return;
    WriteBinarySoup(ctx.Reply(), config);
}

void GetAssetInfo(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    ReadInt(ctx);  // part mask: the record always goes whole
    if (Unreadable(ctx)) {
        // A default record is written so that the reply keeps its full layout.
        WriteQelAssetInfo(ctx.Reply(), QelAssetInfo());
        return;
    }
    ctx.GetStore().WriteAssetInfo(kuid, ctx.Reply());
}

void GetAssetLocation(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    // Read to keep to the payload's layout; its value has no effect on the answer.
    ReadByteFlag(ctx);
    AssetLocation location;
    if (!Unreadable(ctx)) location = ctx.GetStore().GetAssetLocation(kuid);
    WriteLocation(ctx.Reply(), location);
}

void ResolveKUIDLocal(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    ctx.Reply().WriteKUID(Unreadable(ctx) ? NullKUID : ctx.GetStore().ResolveKUIDLocal(kuid));
}

void ResolveKUIDNewest(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    ctx.Reply().WriteKUID(Unreadable(ctx) ? NullKUID : ctx.GetStore().ResolveKUIDNewest(kuid));
}

void GetAssetDescription(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    const std::string text = Unreadable(ctx) ? std::string() : ctx.GetStore().GetAssetDescription(kuid);
    ctx.Reply().WriteAnsiString(Ryn::String(text));
}

void GetAssetThumbnail(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    ReadInt(ctx);  // the size asked for: the file is handed out as it is
    AssetLocation location;
    const bool found = !Unreadable(ctx) && ctx.GetStore().GetAssetThumbnail(kuid, &location);
    // The location is written whether or not a thumbnail was found, so the flag follows it in
    // either case.
    WriteLocation(ctx.Reply(), location);
    ctx.Reply().WriteInt32(found ? 1 : 0);
}

void GetAssetDependencies(RequestContext& ctx) {
    std::vector<KUID> assets;
    std::vector<KUID> needed;
    if (ReadKUIDList(ctx, &assets)) needed = ctx.GetStore().GetAssetDependencies(assets);
    WriteKUIDList(ctx.Reply(), needed);
}

void GetAssetObsoletes(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    WriteKUIDList(ctx.Reply(), Unreadable(ctx) ? std::vector<KUID>() : ctx.GetStore().GetAssetObsoletes(kuid));
}

// ---- Handles and changes ----

void AcquireAssetHandle(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    const bool forEdit = ReadByteFlag(ctx);
    ResultsLog log;
    Store& store = ctx.GetStore();
    AssetLocation location;
    bool ok = !Unreadable(ctx);
    // For edit, the store has to open the asset and fills in the location itself. Otherwise
    // nothing is changed: the location is looked up, and an empty folder name means there is
    // nothing to give a handle on.
    if (ok && forEdit) {
        ok = store.OpenAssetForEdit(kuid, log, &location);
    } else if (ok) {
        location = store.GetAssetLocation(kuid);
        ok = !location.folder.empty();
    }
    // Sent before the outcome is looked at, so a failed open still delivers its messages, and
    // ahead of the first reply field.
    SendNotes(ctx, log);
    if (!ok) {
        WriteHandlePair(ctx.Reply(), {kQelNoHandle, kQelNoHandle});
        WriteLocation(ctx.Reply(), {});
        return;
    }
    // GiveHandle writes the pair into the reply itself, so it must come before the location. It
    // runs on success alone, so a failed request leaves no entry in the connection's map.
    GiveHandle(ctx, kuid, forEdit);
    WriteLocation(ctx.Reply(), location);
}

void ReleaseAssetHandle(RequestContext& ctx) {
    DaemonAssetHandle handle;
    int64_t key = 0;
    // An unknown handle is ignored, and no reply is written either way.
    if (!ReadHandle(ctx, &handle, &key)) return;
    ConnectionState& connection = ctx.Connection();
    std::lock_guard<std::mutex> hold(connection.mutex);
    // Erasing by key does nothing if another request removed the entry after ReadHandle let go of
    // the lock. Only the connection's entry goes: the store is not called, so an asset open for
    // edit is not reverted or committed by this.
    connection.handles.erase(key);
}

void OpenAssetForEdit(RequestContext& ctx) {
    DaemonAssetHandle handle;
    int64_t key = 0;
    AssetLocation location;
    ResultsLog log;  // OpenAssetForEdit carries no log
    // The handle is marked only after the store has opened the asset, so a refused open leaves its
    // flag as it was. The other branch resets the location, in case the store filled part of it
    // before failing.
    if (ReadHandle(ctx, &handle, &key) && ctx.GetStore().OpenAssetForEdit(handle.kuid, log, &location))
        MarkForEdit(ctx, key);
    else
        location = {};
    WriteLocation(ctx.Reply(), location);
}

void RevertAsset(RequestContext& ctx) {
    DaemonAssetHandle handle;
    ResultsLog log;
    bool reverted = false;
    // The store is given the KUID kept with the handle, not one from the payload, so a client can
    // revert only through a handle this connection holds.
    if (ReadHandle(ctx, &handle))
        reverted = ctx.GetStore().RevertAsset(handle.kuid, log);
    else
        AddError(log, "Unknown asset handle");
    SendNotes(ctx, log);
    ctx.Reply().WriteBool(reverted);
}

void CommitAsset(RequestContext& ctx) {
    DaemonAssetHandle handle;
    ResultsLog log;
    bool committed = false;
    const bool known = ReadHandle(ctx, &handle);
    // Read even when the handle is unknown; the test below then covers both fields.
    const int32_t flags = ReadInt(ctx);
    if (known && !Unreadable(ctx)) {
        // The committed asset is validated outside "editing", where its
        // descriptors need their compressed textures beside them.
        const AssetLocation location = ctx.GetStore().GetAssetLocation(handle.kuid);
        // An asset located anywhere else skips the conversion and goes straight to the store's
        // commit.
        if (location.folder == "editing") {
            const std::string folder = ctx.GetStore().UserDataFolder() + "/" + location.folder + "/" + location.path;
            // Must be listed before the conversion starts: it is what the folder is compared with
            // afterwards, and where the descriptors' own names are taken from if they have to be
            // restored.
            const std::set<std::string> before = ListConvertedFolder(folder);
            const FolderConversion conversion =
                ConvertFolderTextures(ctx, location.folder, location.path, folder, handle.kuid, log);
            // A host that died mid-conversion leaves descriptors under their
            // temporary names: the user's folder gets them back.
            if (!conversion.answered || !ConvertedAsExpected(before, ListConvertedFolder(folder)))
                RestoreDescriptorNames(folder, before);
        }
        // Runs whatever came of the conversion, whose result decides only whether names are
        // restored. The store has the last word on the commit, and its messages join the
        // conversion's in the same log.
        committed = ctx.GetStore().CommitAsset(handle.kuid, flags, log);
    } else
        AddError(log, "Unknown asset handle");
    SendNotes(ctx, log);
    ctx.Reply().WriteBool(committed);
    // The reply carries a second flag, written as false on every path.
    ctx.Reply().WriteBool(false);
}

void CreateAsset(RequestContext& ctx) {
    const KUID requested = ReadKUID(ctx);
    // Its value is not used, but it has to be read to reach the name behind it.
    ReadByteFlag(ctx);
    const std::string name = ReadText(ctx);
    KUID created = NullKUID;
    AssetLocation location;
    if (Unreadable(ctx) || !ctx.GetStore().CreateAsset(requested, name, &created, &location)) {
        // The failure reply has the same fields in the same order as the success reply below:
        // handle pair, KUID, location.
        WriteHandlePair(ctx.Reply(), {kQelNoHandle, kQelNoHandle});
        ctx.Reply().WriteKUID(NullKUID);
        WriteLocation(ctx.Reply(), {});
        return;
    }
    // The handle is for the KUID the store reported back, which need not be the requested one, and
    // it counts as open for edit from the start.
    GiveHandle(ctx, created, true);
    ctx.Reply().WriteKUID(created);
    WriteLocation(ctx.Reply(), location);
}

void DeleteAsset(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    ReadByteFlag(ctx);
    ResultsLog log;
    // The test on the left keeps an unreadable KUID from reaching the store, and the reply is then
    // false.
    const bool deleted = !Unreadable(ctx) && ctx.GetStore().DeleteAsset(kuid, log);
    SendNotes(ctx, log);
    ctx.Reply().WriteBool(deleted);
}

void InstallFromFolder(RequestContext& ctx) {
    const std::string path = ReadText(ctx);
    ReadInt(ctx);  // mode: a folder installs the same way in every mode
    ResultsLog log;
    KUID installed = NullKUID;
    bool ok = false;
    // The lambda lends the store this request's context and log by reference, to convert the
    // textures of a staged install. Both end with this handler, so the store must not keep it for
    // later. What it logs goes out with the install's own messages.
    if (Unreadable(ctx))
        AddError(log, "Unreadable install request");
    else
        ok = ctx.GetStore().InstallFromFolder(path, log, &installed,
                                              [&](const StagedInstall& install) { return ConvertStagedTextures(ctx, install, log); });
    SendNotes(ctx, log);
    // Stays NullKUID unless the store sets it, so an unreadable request answers with NullKUID and
    // false.
    ctx.Reply().WriteKUID(installed);
    ctx.Reply().WriteBool(ok);
}

// ---- Marks ----

void ReportDownloadSize(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    const int32_t size = ReadInt(ctx);
    if (!Unreadable(ctx)) ctx.GetStore().ReportDownloadSize(kuid, size);
}

void ReportLatestVersion(RequestContext& ctx) {
    // The asset comes first in the payload and its newest version second. Both have the same type,
    // so the compiler would not notice a swap.
    const KUID asset = ReadKUID(ctx);
    const KUID newest = ReadKUID(ctx);
    if (!Unreadable(ctx)) ctx.GetStore().ReportLatestVersion(asset, newest);
}

void SetAssetFavourite(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    const bool favourite = ReadByteFlag(ctx);
    if (!Unreadable(ctx)) ctx.GetStore().SetAssetFavourite(kuid, favourite);
}

void SetAssetKeywords(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    const std::string keywords = ReadText(ctx);
    // A null KUID is turned away here, but an empty keyword text is passed on.
    if (!Unreadable(ctx) && kuid != NullKUID) ctx.GetStore().SetAssetKeywords(kuid, keywords);
}

// ---- Users, generator, settings, soups ----

void LookUpUserName(RequestContext& ctx) {
    const int32_t userId = ReadInt(ctx);
    std::string name;
    // Cleared on failure, so that nothing the store may have written into it gets into the reply.
    if (Unreadable(ctx) || !ctx.GetStore().LookUpUserName(userId, &name)) name.clear();
    // Goes out ahead of the name whether or not one was found.
    ctx.Reply().WriteInt32(-1);
    ctx.Reply().WriteString(Ryn::PString(name));
}

void SetKUIDGenerator(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    if (!Unreadable(ctx)) ctx.GetStore().SetKUIDGenerator(kuid);
}

void GetKUIDGeneratorSetting(RequestContext& ctx) {
    const std::string section = ReadName(ctx);
    const std::string key = ReadName(ctx);
    KUID kuid = NullKUID;
    // Without both names the store is not asked, and the reply is NullKUID.
    if (!Unreadable(ctx) && !section.empty() && !key.empty())
        kuid = KUID::Parse(ctx.GetStore().GetSettingText(section, key).c_str(), false);
    ctx.Reply().WriteKUID(kuid);
}

void ReadNamedSoup(RequestContext& ctx) {
    const std::string name = ReadName(ctx);
    std::string bytes;
    // An empty reply body stands for a soup that could not be read.
    if (Unreadable(ctx) || name.empty() || !ctx.GetStore().ReadNamedSoup(name, &bytes)) return;
    WriteBytes(ctx.Reply(), bytes);
}

void WriteNamedSoup(RequestContext& ctx) {
    const std::string name = ReadName(ctx);
    std::string bytes;
    // The name comes first and the soup takes the rest of the payload, so the order of these tests
    // matters. If the soup cannot be read, the handler returns before the store is touched and the
    // stored soup stays.
    if (Unreadable(ctx) || name.empty() || !ReadSoupBytes(ctx, &bytes)) return;
    ctx.GetStore().WriteNamedSoup(name, bytes);
}

void GetSettingText(RequestContext& ctx) {
    const std::string section = ReadName(ctx);
    const std::string key = ReadName(ctx);
    std::string value;
    if (!Unreadable(ctx) && !section.empty() && !key.empty()) value = ctx.GetStore().GetSettingText(section, key);
    ctx.Reply().WriteString(Ryn::PString(value));
}

void SetSettingText(RequestContext& ctx) {
    const std::string section = ReadName(ctx);
    const std::string key = ReadName(ctx);
    const std::string value = ReadName(ctx);
    // Section and key must both be there, while an empty value is passed on like any other.
    if (!Unreadable(ctx) && !section.empty() && !key.empty()) ctx.GetStore().SetSettingText(section, key, value);
}

void ReadLocalData(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    // Lowered as in WriteLocalData; changing one of the two alone would lose entries whose names
    // hold capitals.
    const std::string name = LowerAscii(ReadName(ctx));
    std::string bytes;
    if (Unreadable(ctx) || name.empty() || !ctx.GetStore().ReadLocalData(kuid, name, &bytes)) return;
    WriteBytes(ctx.Reply(), bytes);
}

void WriteLocalData(RequestContext& ctx) {
    const KUID kuid = ReadKUID(ctx);
    const std::string name = LowerAscii(ReadName(ctx));
    std::string bytes;
    // The name is tested before the soup is read, and nothing is stored unless both are good.
    if (Unreadable(ctx) || name.empty() || !ReadSoupBytes(ctx, &bytes)) return;
    ctx.GetStore().WriteLocalData(kuid, name, bytes);
}

void GetOnlineProfileName(RequestContext& ctx) {
    TStream& out = ctx.Reply();
    // Six fields make up the reply, and only the first carries anything. The rest go out as empty
    // texts and zeros, in this order, so that the client finds each field it reads.
    out.WriteAnsiString(Ryn::String(ctx.GetStore().GetOnlineUserName()));
    out.WriteAnsiString(Ryn::String());
    out.WriteAnsiString(Ryn::String());
    WriteInt16(out, 0);
    out.WriteAnsiString(Ryn::String());
    WriteInt16(out, 0);
}

// ClearOnlineSession: the server refused the stored login; forget it.
void ClearOnlineSession(RequestContext& ctx) { ctx.GetStore().ClearOnlineLogin(); }

// GetOnlineLoginCredential: empty when there is none.
void GetOnlineLoginCredential(RequestContext& ctx) {
    ctx.Reply().WriteAnsiString(Ryn::String(ctx.GetStore().GetOnlineLogin()));
}

}  // namespace Serve
