// Every request code the client sends and every notification type the
// daemon sends: the one catalogue both sides name them from. The client's
// request functions (QelRequests.cpp) and the daemon's request table
// (src/qeldaemon/RequestCatalogue.cpp) use these names, never the numbers.
#pragma once
#include <cstdint>

enum class QelRequest : int32_t {
    KeepAlive = 0,
    ClosingWord = 1,  // written alone, with no id or length: the client leaves
    QueryAssets = 2,

    // The repair job.
    StartRepairDatabase = 3,
    GetRepairProgress = 4,

    // Assets: reading.
    GetAssetConfig = 20,
    GetAssetInfo = 21,
    GetAssetLocation = 23,
    ResolveKUIDLocal = 26,
    ResolveKUIDNewest = 27,
    GetAssetDescription = 28,
    GetAssetThumbnail = 29,

    // Assets: handles and editing.
    AcquireAssetHandle = 30,
    ReleaseAssetHandle = 31,
    OpenAssetForEdit = 32,
    RevertAsset = 33,
    CommitAsset = 34,
    CreateAsset = 35,
    DeleteAsset = 36,
    ValidateAssetRemote = 38,

    // Installing and packaging.
    InstallFromFolder = 39,
    InstallFromFile = 40,
    GetAssetDataSoup = 48,

    // What the download service reports about assets.
    ReportDownloadSize = 41,
    GetAssetDependencies = 42,
    GetAssetObsoletes = 43,
    ReportLatestVersion = 47,

    // Asset marks.
    SetAssetFavourite = 50,
    SetAssetKeywords = 54,

    // Users, the KUID generator, named soups and text settings.
    LookUpUserName = 90,
    SetKUIDGenerator = 93,
    ReadNamedSoup = 100,
    WriteNamedSoup = 101,
    GetSettingText = 102,
    SetSettingText = 103,
    GetKUIDGeneratorSetting = 106,

    // Online local data: a soup per (KUID, name).
    ReadOnlineLocalData = 121,
    WriteOnlineLocalData = 122,

    // Command hosts and prompts.
    BecomeCommandHost = 140,
    CommandHostAnswer = 141,
    AnswerPrompt = 150,

    QueryDaemonOption = 181,

    // Downloads.
    StartDownload = 230,
    ReleaseDownload = 231,
    GetDownloadStatus = 232,

    // The online profile, session and login credential.
    GetOnlineProfileName = 240,
    ClearOnlineSession = 241,
    GetOnlineLoginCredential = 242,

    // The installation.
    ListInstalledBuilds = 253,
    NotifyPatcherRepairDone = 256,
    ShutdownDaemon = 270,
};

// The type word of a 'note' frame. Plain values: the type travels as an
// int32 in the client's notification queue.
enum QelNoteType : int32_t {
    kQelNoteProgress = 0,
    kQelNoteCommandHostCall = 1,
    kQelNotePrompt = 2,
    kQelNoteTaskLog = 3,
};
