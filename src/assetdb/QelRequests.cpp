// The request catalogue: payloads written and replies read field by field,
// in the order the daemon writes them.
#include "assetdb/QelRequests.h"

#include "assetdb/QelAssetInfo.h"
#include "assetdb/QelFilter.h"
#include "assetdb/QelPayloads.h"
#include "assetdb/QelRequestCodes.h"
#include "assetdb/SpecCache.h"
#include "ryn/DynamicBuffer.h"
#include "soup/Stream.h"

namespace {

// Turns client calls into requests to the asset database daemon and its replies into return
// values. Each request gets a fresh Exchange: the arguments are written to its request stream,
// Send hands both streams to QelClient::Request, and the reply is then read field by field. The
// fields are told apart by position alone, so a change of order or type here shifts everything
// after it unless the daemon changes too. When Send fails the reply is left unread and the caller
// gets a neutral result, such as false, NullKUID or an empty string. Requests differ mainly in
// whether they report that failure separately.
constexpr uint32_t kRequestBlock = 512;

// One request's two streams: the payload is written into `request`, the
// reply is read from `reply` once Send succeeded.
class Exchange {
public:
    // Both streams work on this object's own byte buffers, so whatever is read from a reply must
    // be read before the Exchange goes out of scope.
    TBuffer request{&requestBytes_, false};
    TBuffer reply{&replyBytes_, false};

    // Sends the payload written so far and waits for the outcome. The first rewind takes the
    // request stream back from the end of the payload to its start; the second does the same for
    // the reply, so that readers begin at its first byte. Note the argument order: the log comes
    // before the prompt handler here, but after it in QelClient::Request.
    bool Send(QelRequest code, ResultsLog* log = nullptr, QelPromptHandler* promptHandler = nullptr,
              bool keepLog = false) {
        request.Rewind();
        bool ok = QelClient::Request(int32_t(code), request, reply, promptHandler, log, keepLog);
        reply.Rewind();
        return ok;
    }
    // Looks at the stored bytes and not at the read position, so the answer stays the same after
    // fields have been read. It means something only after a successful Send, where it tells a
    // reply without a body from one with fields.
    bool ReplyIsEmpty() const { return replyBytes_.DataLength() == 0; }

private:
    Ryn::DynamicBuffer requestBytes_{0, kRequestBlock};
    Ryn::DynamicBuffer replyBytes_{0, kRequestBlock};
};

// The reply's soup; null when it holds none or a damaged one.
SoupPtr ReadReplySoup(TStream& stream) {
    SoupPtr soup;
    ReadSoupOrEmpty(stream, soup);
    return soup;
}

// For requests whose code says everything: the payload stays empty, and the result tells only
// whether the request succeeded. Anything in the reply body is dropped.
bool SendAlone(QelRequest code) {
    Exchange exchange;
    return exchange.Send(code);
}

}  // namespace

// ---- Asset queries and identity ----

bool QueryAssets(const QelFilterElement* filter, KUIDList& list) {
    Exchange exchange;
    // A filter that cannot be written ends the call before anything is sent.
    if (!WriteFilterElement(exchange.request, filter)) return false;
    if (!exchange.Send(QelRequest::QueryAssets)) return false;
    // Found assets are appended, so entries already in the list stay. A query without matches
    // still returns true and leaves the list as it was.
    ReadKUIDList(exchange.reply, [&](const KUID& kuid) { list.PushBack(kuid); });
    return true;
}

// Asks the current spec cache first, which saves a round trip to the daemon. Once the cache has
// the spec, its config is the answer even if it is null; the daemon is asked only when there is no
// cache or no such spec in it.
SoupPtr GetAssetConfig(const KUID& kuid) {
    if (SpecCache* cache = SpecCache::Current()) {
        if (PlovendrikSpec* spec = cache->FindSpec(kuid)) {
            // The config is taken out before the spec is released, because the spec must not be
            // used after that. Each spec that FindSpec returns here needs its ReleaseAssetSpec.
            SoupPtr config = spec->GetConfig();
            ReleaseAssetSpec(spec);
            return config;
        }
    }
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    if (!exchange.Send(QelRequest::GetAssetConfig)) return SoupPtr();
    return ReadReplySoup(exchange.reply);
}

bool GetAssetInfo(const KUID& kuid, QelAssetInfo& info, int32_t partMask, bool* answered) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteInt32(partMask);
    const bool sent = exchange.Send(QelRequest::GetAssetInfo);
    // False has two causes, no successful request or a reply whose info is not valid. `answered`
    // separates them: false for the first, true for the second. On the first, `info` is left
    // untouched.
    if (answered) *answered = sent;
    if (!sent) return false;
    ReadQelAssetInfo(exchange.reply, info);
    return info.valid;
}

QelAssetLocation GetAssetLocation(const KUID& kuid, bool flag) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteBool(flag);
    if (!exchange.Send(QelRequest::GetAssetLocation)) return {};
    return ReadAssetLocation(exchange.reply);
}

namespace {

// Shared body of the two resolvers, whose payload and reply have the same form and differ only in
// the code. NullKUID comes back when the request fails.
KUID ResolveKUID(QelRequest code, const KUID& kuid) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    KUID resolved = NullKUID;
    if (exchange.Send(code)) exchange.reply.ReadKUID(resolved);
    return resolved;
}

}  // namespace

KUID ResolveKUIDLocal(const KUID& kuid) { return ResolveKUID(QelRequest::ResolveKUIDLocal, kuid); }

KUID ResolveKUIDNewest(const KUID& kuid) { return ResolveKUID(QelRequest::ResolveKUIDNewest, kuid); }

Ryn::String GetAssetDescription(const KUID& kuid) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    Ryn::String description;
    if (exchange.Send(QelRequest::GetAssetDescription)) exchange.reply.ReadAnsiString(description);
    return description;
}

int32_t GetAssetThumbnail(const KUID& kuid, int32_t size, Ryn::PString& name, Ryn::String& filePath) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteInt32(size);
    // Both outputs are cleared before sending, so a failed request returns 0 with empty strings
    // and not with values from an earlier call.
    name = Ryn::PString();
    filePath = Ryn::String();
    if (!exchange.Send(QelRequest::GetAssetThumbnail)) return 0;
    int32_t result = 0;
    exchange.reply.ReadString(name);
    exchange.reply.ReadAnsiString(filePath);
    exchange.reply.ReadInt32(result, 0);
    return result;
}

bool GetAssetDependencies(const KUIDList& assets, KUIDList& dependencies) {
    Exchange exchange;
    // Block lists are walked through non-const iterators only.
    KUIDList& list = const_cast<KUIDList&>(assets);
    // The count goes ahead of the KUIDs, as the reader has no other mark for the end of the list.
    // Three assets are written as 3 and then three KUIDs; an empty list is still sent, as a lone
    // 0.
    exchange.request.WriteInt32(list.Count());
    for (auto it = list.Begin(); !it.IsEnd(); it.Next()) exchange.request.WriteKUID(*it.Get());
    if (!exchange.Send(QelRequest::GetAssetDependencies)) return false;
    ReadKUIDList(exchange.reply, [&](const KUID& kuid) { dependencies.PushBack(kuid); });
    return true;
}

// Wraps the asset in a list of one, so the daemon sees the same payload form as for many: the
// count 1, then the KUID.
bool GetAssetDependencies(const KUID& kuid, KUIDList& dependencies) {
    KUIDList one;
    one.PushBack(kuid);
    return GetAssetDependencies(one, dependencies);
}

bool GetAssetObsoletes(const KUID& kuid, KUIDList& obsoletes) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    if (!exchange.Send(QelRequest::GetAssetObsoletes)) return false;
    // The lambda's `kuid` is an entry of the reply and hides the asset that was asked about.
    // Entries are appended to the list.
    ReadKUIDList(exchange.reply, [&](const KUID& kuid) { obsoletes.PushBack(kuid); });
    return true;
}

SoupPtr GetAssetDataSoup(const KUID& kuid, ResultsLog* log, int32_t option) {
    SoupPtr soup;
    // Fallback result, carrying just the compression tag. It is returned when the request fails
    // and also when the reply holds no usable soup, so a caller cannot tell these two cases apart.
    soup.SetNamedTag("compression", "LZSS");
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    // The kDataSoup bits, which can be combined: 3 asks for the checksum (1) and for compressed
    // files (2).
    exchange.request.WriteInt32(option);
    if (!exchange.Send(QelRequest::GetAssetDataSoup, log)) return soup;
    SoupPtr reply = ReadReplySoup(exchange.reply);
    if (!reply.IsNull()) soup = reply;
    return soup;
}

Ryn::PString ListInstalledBuilds() {
    Exchange exchange;
    Ryn::PString builds;
    if (exchange.Send(QelRequest::ListInstalledBuilds)) exchange.reply.ReadString(builds);
    return builds;
}

// ---- Asset handles and editing ----

namespace {

// Reads the handle replies of both acquiring and creating. Only the reply to CreateAsset has a
// KUID between the handle and the location; a wrong `withKUID` would make the location be read
// from the wrong bytes.
QelAcquiredHandle ReadAcquiredHandle(TStream& reply, bool withKUID) {
    QelAcquiredHandle acquired;
    acquired.handle = ReadHandlePair(reply, 0);
    if (withKUID) reply.ReadKUID(acquired.kuid);
    acquired.location = ReadAssetLocation(reply);
    return acquired;
}

}  // namespace

QelAcquiredHandle QelRequestAcquireAssetHandle(const KUID& kuid, int32_t mode, ResultsLog* log) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    // The mode travels as a bool, so 1 and 2 are the same to the daemon; just zero differs.
    exchange.request.WriteBool(mode != 0);
    if (!exchange.Send(QelRequest::AcquireAssetHandle, log)) return {};
    QelAcquiredHandle acquired = ReadAcquiredHandle(exchange.reply, false);
    // This reply does not repeat the KUID, so it is filled in from the argument. After a failed
    // request the result is a default one, without the asked KUID.
    acquired.kuid = kuid;
    return acquired;
}

bool QelRequestReleaseAssetHandle(const QelHandlePair& handle) {
    Exchange exchange;
    WriteHandlePair(exchange.request, handle);
    return exchange.Send(QelRequest::ReleaseAssetHandle);
}

QelAssetLocation QelRequestOpenAssetForEdit(const QelHandlePair& handle) {
    Exchange exchange;
    WriteHandlePair(exchange.request, handle);
    if (!exchange.Send(QelRequest::OpenAssetForEdit)) return {};
    return ReadAssetLocation(exchange.reply);
}

bool QelRequestRevertAsset(const QelHandlePair& handle, ResultsLog* log) {
    Exchange exchange;
    WriteHandlePair(exchange.request, handle);
    bool reverted = false;
    // False covers both a failed request and a daemon that answered no; the same holds for
    // DeleteAsset and ValidateAssetRemote.
    if (exchange.Send(QelRequest::RevertAsset, log)) exchange.reply.ReadBool(reverted, false);
    return reverted;
}

bool QelRequestCommitAsset(const QelHandlePair& handle, int32_t flags, ResultsLog* log, bool* second) {
    Exchange exchange;
    WriteHandlePair(exchange.request, handle);
    exchange.request.WriteInt32(flags);
    bool committed = false;
    bool other = false;
    if (exchange.Send(QelRequest::CommitAsset, log)) {
        // Two bools in a fixed order: the first becomes the return value, the second goes out
        // through `second`.
        exchange.reply.ReadBool(committed, false);
        exchange.reply.ReadBool(other, false);
    }
    // Written on failure too, so the caller's variable never keeps an old value.
    if (second) *second = other;
    return committed;
}

QelAcquiredHandle QelRequestCreateAsset(const KUID& kuid, bool flag, const Ryn::String& text) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteBool(flag);
    exchange.request.WriteAnsiString(text);
    if (!exchange.Send(QelRequest::CreateAsset)) return {};
    // The KUID in the result is the one the daemon answered with, not a copy of the argument.
    return ReadAcquiredHandle(exchange.reply, true);
}

bool DeleteAsset(const KUID& kuid, bool flag, ResultsLog* log) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteBool(flag);
    bool deleted = false;
    if (exchange.Send(QelRequest::DeleteAsset, log)) exchange.reply.ReadBool(deleted, false);
    return deleted;
}

bool ValidateAssetRemote(const Ryn::PString& locationName, const Ryn::String& folderPath, ResultsLog* log) {
    Exchange exchange;
    // The name is an interned string and the path a plain one, each with its own write call; the
    // daemon has to read them with the matching pair.
    exchange.request.WriteString(locationName);
    exchange.request.WriteAnsiString(folderPath);
    bool valid = false;
    if (exchange.Send(QelRequest::ValidateAssetRemote, log)) exchange.reply.ReadBool(valid, false);
    return valid;
}

KUID InstallFromFolder(const Ryn::String& folderPath, ResultsLog* log, int32_t mode, bool* flag,
                       QelPromptHandler* promptHandler) {
    Exchange exchange;
    exchange.request.WriteAnsiString(folderPath);
    exchange.request.WriteInt32(mode);
    KUID installed = NullKUID;
    bool out = false;
    // The prompt handler goes along because the daemon can send a prompt notification, which is
    // answered by a request of its own.
    if (exchange.Send(QelRequest::InstallFromFolder, log, promptHandler)) {
        exchange.reply.ReadKUID(installed);
        exchange.reply.ReadBool(out, false);
    }
    if (flag) *flag = out;
    return installed;
}

int32_t InstallFromFile(const Ryn::String& filePath, ResultsLog* log, int32_t mode, bool* flag,
                        QelPromptHandler* promptHandler) {
    Exchange exchange;
    exchange.request.WriteAnsiString(filePath);
    // The kInstallMode bits, which can be combined: 6 is a downloaded package (4) with a binary
    // config (2).
    exchange.request.WriteInt32(mode);
    int32_t result = 0;
    bool out = false;
    if (exchange.Send(QelRequest::InstallFromFile, log, promptHandler)) {
        // Unlike InstallFromFolder, the reply starts with an int32 and not with a KUID; 0 is also
        // what a failed request returns.
        exchange.reply.ReadInt32(result, 0);
        exchange.reply.ReadBool(out, false);
    }
    if (flag) *flag = out;
    return result;
}

bool SetAssetFavourite(const KUID& kuid, bool favourite) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteBool(favourite);
    return exchange.Send(QelRequest::SetAssetFavourite);
}

bool SetAssetKeywords(const KUID& kuid, const Ryn::String& keywords) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteAnsiString(keywords);
    return exchange.Send(QelRequest::SetAssetKeywords);
}

bool ReportDownloadSize(const KUID& kuid, int32_t size) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteInt32(size);
    return exchange.Send(QelRequest::ReportDownloadSize);
}

bool ReportLatestVersion(const KUID& kuid, const KUID& newest) {
    // A null KUID on either side, or an asset named as its own newer version, is refused here
    // without asking the daemon. The caller sees the same false as for a failed request.
    if (kuid == NullKUID || newest == NullKUID || kuid == newest) return false;
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteKUID(newest);
    return exchange.Send(QelRequest::ReportLatestVersion);
}

// ---- Maintenance, settings, identity generation ----

bool StartRepairDatabase(int32_t level, ResultsLog* log) {
    Exchange exchange;
    exchange.request.WriteInt32(level);
    // The one request that passes true for keepLog; the null prompt handler is there to reach that
    // argument. The result tells whether the request succeeded, while the state of the job comes
    // from GetRepairProgress.
    return exchange.Send(QelRequest::StartRepairDatabase, log, nullptr, true);
}

bool GetRepairProgress(float* progress, Ryn::String* status, bool* answered) {
    Exchange exchange;
    QelRepairProgress read;
    const bool sent = exchange.Send(QelRequest::GetRepairProgress);
    // Lets a caller that polls tell a failed request from a real answer, as the return value alone
    // reports just the running flag.
    if (answered) *answered = sent;
    if (sent) read = ReadRepairProgress(exchange.reply);
    // Both outputs are filled even after a failed request, then with the defaults of
    // QelRepairProgress.
    if (progress) *progress = read.progress;
    if (status) *status = read.status;
    return read.running;
}

bool NotifyPatcherRepairDone() { return SendAlone(QelRequest::NotifyPatcherRepairDone); }

bool QelRequestSetKUIDGenerator(const KUID& kuid) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    return exchange.Send(QelRequest::SetKUIDGenerator);
}

KUID GetKUIDGeneratorSetting(const Ryn::PString& section, const Ryn::PString& key) {
    Exchange exchange;
    exchange.request.WriteString(section);
    exchange.request.WriteString(key);
    KUID generator = NullKUID;
    if (exchange.Send(QelRequest::GetKUIDGeneratorSetting)) exchange.reply.ReadKUID(generator);
    return generator;
}

bool ReadNamedSoup(const Ryn::PString& name, SoupPtr& soup) {
    Exchange exchange;
    exchange.request.WriteString(name);
    if (!exchange.Send(QelRequest::ReadNamedSoup)) return false;
    SoupPtr read = ReadReplySoup(exchange.reply);
    // True means that the daemon answered, not that a soup was found. Without a usable soup in the
    // reply the caller's `soup` keeps its value, so a default put there beforehand survives.
    if (!read.IsNull()) soup = read;
    return true;
}

bool WriteNamedSoup(const Ryn::PString& name, const SoupPtr& soup) {
    Exchange exchange;
    exchange.request.WriteString(name);
    // A null soup is accepted and written in its empty form, so the payload keeps both of its
    // fields.
    WriteSoupOrEmpty(exchange.request, soup);
    return exchange.Send(QelRequest::WriteNamedSoup);
}

Ryn::String GetSettingText(const Ryn::PString& section, const Ryn::PString& key) {
    Exchange exchange;
    exchange.request.WriteString(section);
    exchange.request.WriteString(key);
    Ryn::PString value;
    if (exchange.Send(QelRequest::GetSettingText)) exchange.reply.ReadString(value);
    // The value arrives as an interned string and is converted for the caller. An empty result can
    // mean an empty setting or a failed request.
    return Ryn::String(value.View());
}

bool SetSettingText(const Ryn::PString& section, const Ryn::PString& key, const Ryn::PString& value) {
    Exchange exchange;
    exchange.request.WriteString(section);
    exchange.request.WriteString(key);
    exchange.request.WriteString(value);
    return exchange.Send(QelRequest::SetSettingText);
}

int32_t QelRequestUserName(int32_t userId, Ryn::PString& name) {
    Exchange exchange;
    exchange.request.WriteInt32(userId);
    // -1 marks a failed request, and the name is cleared before sending so that it is empty in
    // that case.
    int32_t value = -1;
    name = Ryn::PString();
    if (exchange.Send(QelRequest::LookUpUserName)) {
        exchange.reply.ReadInt32(value, -1);
        exchange.reply.ReadString(name);
    }
    return value;
}

// ---- Command host, connection ----

bool SendKeepAlive() { return SendAlone(QelRequest::KeepAlive); }

// Host calls arrive as kQelNoteCommandHostCall notifications, not in the reply to this request.
bool BecomeCommandHost() { return SendAlone(QelRequest::BecomeCommandHost); }

bool QueryDaemonOption() {
    Exchange exchange;
    bool option = true;
    // The option counts as on unless the daemon says otherwise: a failed request and an empty
    // reply both leave it true, and only a false in the reply turns it off.
    if (exchange.Send(QelRequest::QueryDaemonOption) && !exchange.ReplyIsEmpty()) exchange.reply.ReadBool(option, true);
    return option;
}

// ---- Downloads through the daemon ----

QelHandlePair QelRequestStartDownload(const Ryn::PString& url, int32_t mode) {
    Exchange exchange;
    // The leading byte, the -1 and the empty soup are the same for each download, but they must
    // stay in place, because the daemon finds the address and the mode by their position.
    exchange.request.WriteByte(0);
    exchange.request.WriteString(url);
    exchange.request.WriteInt32(mode);
    exchange.request.WriteInt32(-1);
    WriteSoupOrEmpty(exchange.request, SoupPtr());
    if (!exchange.Send(QelRequest::StartDownload)) return {};
    return ReadHandlePair(exchange.reply, -1);
}

bool QelRequestReleaseDownload(const QelHandlePair& handle) {
    Exchange exchange;
    WriteHandlePair(exchange.request, handle);
    return exchange.Send(QelRequest::ReleaseDownload);
}

bool QelRequestDownloadStatus(const QelHandlePair& handle, QelDownloadStatus& status) {
    Exchange exchange;
    WriteHandlePair(exchange.request, handle);
    // Resets the status first, so nothing from an earlier poll remains when the request fails or
    // the reply is empty.
    status = QelDownloadStatus();
    if (!exchange.Send(QelRequest::GetDownloadStatus)) return false;
    // An empty reply to a successful request counts as a finished download: `done` is set and the
    // other fields keep their defaults. Without this check the reader would look for fields that
    // are not there.
    if (exchange.ReplyIsEmpty()) {
        status.done = true;
        return true;
    }
    ReadDownloadStatus(exchange.reply, status);
    return true;
}

// ---- Online access ----

bool ReadOnlineLocalData(const KUID& kuid, const Ryn::PString& name, SoupPtr& soup) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteString(name);
    if (!exchange.Send(QelRequest::ReadOnlineLocalData)) return false;
    // Replaces the caller's soup even when the reply holds none, so it can become null while the
    // call returns true. ReadNamedSoup keeps the old value in that case.
    soup = ReadReplySoup(exchange.reply);
    return true;
}

bool WriteOnlineLocalData(const KUID& kuid, const Ryn::PString& name, const SoupPtr& soup) {
    Exchange exchange;
    exchange.request.WriteKUID(kuid);
    exchange.request.WriteString(name);
    WriteSoupOrEmpty(exchange.request, soup);
    return exchange.Send(QelRequest::WriteOnlineLocalData);
}

Ryn::String GetOnlineProfileName() {
    Exchange exchange;
    Ryn::String profile;
    if (exchange.Send(QelRequest::GetOnlineProfileName)) exchange.reply.ReadAnsiString(profile);
    return profile;
}

bool ClearOnlineSession() { return SendAlone(QelRequest::ClearOnlineSession); }

Ryn::String GetOnlineLoginCredential() {
    Exchange exchange;
    Ryn::String credential;
    // An empty string stands for a failed request as well as for an empty credential.
    if (exchange.Send(QelRequest::GetOnlineLoginCredential)) exchange.reply.ReadAnsiString(credential);
    return credential;
}
