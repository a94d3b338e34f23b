// Asset archive streams: a header, then per asset its KUID, the position
// where its record ends and its data soup, ended by the null KUID. And the
// install of one asset from its entry soup through the daemon's edit
// operations, which archives and content packages share.
#pragma once
#include <cstdint>
#include <functional>

#include "soup/KUID.h"
#include "soup/KUIDList.h"

class ContentPackage;
class QelPromptHandler;
class ResultsLog;
class SoupPtr;
class TStream;

constexpr int32_t kQelArchiveMagic = 0x6B617263;  // the bytes "crak" in the stream
constexpr int32_t kQelArchiveVersion = 1;
constexpr float kQelArchiveFloatFormat = 3.3f;

// Install mode bits of InstallAssetSoup.
constexpr int32_t kQelInstallCommit = 2;       // "config.chump" and commit; clear: "config.txt", left open
constexpr int32_t kQelInstallVerified = 4;     // the entry's checksum is right: commit flags 6
constexpr int32_t kQelInstallCommitFlag8 = 8;  // adds 8 to the commit flags

// Writes a record per asset of the list, with its data soup from the daemon
// (GetAssetDataSoup), and the end record. An asset whose soup names no KUID is
// left out; true when every asset was written.
bool WriteQelArchive(KUIDList& list, TStream& stream, ResultsLog* log);

// Creates the archive file: the header with the archive id, the records of
// WriteQelArchive and the end position patched in. False, with
// "$qel_write_error", when the file cannot be created or written; false as
// well when an asset was left out.
bool WriteQelArchiveFile(const char* path, int32_t archiveId, KUIDList& list, ResultsLog* log);

// Installs every wanted asset the archive holds (no prompt handler) and
// removes each installed KUID from `wanted`. False for a wrong version or a
// damaged archive, whose message goes to the log; assets installed before the
// damage stay installed.
bool ReadQelArchive(int32_t archiveId, KUIDList& wanted, const char* path, ResultsLog* log);

// The record walk under ReadQelArchive, which needs no daemon: checks the
// header against the stream's size and the archive id, then hands each record
// that `wanted` accepts and whose soup names the record's KUID to `take`,
// with the archive's install mode. Every position is checked against the
// stream's size before it is used, so a damaged archive stops the walk with
// "$qel_archive_unreadable" and false.
using QelArchiveWanted = std::function<bool(const KUID& kuid)>;
using QelArchiveTake = std::function<void(const KUID& kuid, ContentPackage& entry, int32_t mode)>;
bool WalkQelArchive(TStream& stream, int32_t archiveId, ResultsLog* log, const QelArchiveWanted& wanted,
                    const QelArchiveTake& take);

// Installs one asset from an entry soup (a content-package entry or an
// archived data soup) and marks it favourite. The installed KUID, or the
// null KUID when nothing was installed. `second` receives the commit's
// second flag. Without a prompt handler an installed asset is overwritten
// and left open for editing, but an asset open for editing is never touched.
KUID InstallAssetSoup(const SoupPtr& entry, ResultsLog* log, int32_t mode, bool* second,
                      QelPromptHandler* promptHandler);
