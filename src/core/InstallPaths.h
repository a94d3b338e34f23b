// The installation's folder layout: the install folder (the parent of the
// program's folder), the user-data folder inside it, the content folders by
// name, their resource databases, and file operations by content folder.
#pragma once
#include <string>
#include <string_view>

#include "ryn/PString.h"

class KorvexResourceDatabase;

// Start-up sets these before it calls InitContentFolders, so that this layer
// opens and releases the content folders' databases without knowing the cache.
using OpenResourceDatabaseHook = KorvexResourceDatabase* (*)(const Ryn::PString& name, const char* folder);
using ReleaseResourceDatabaseHook = void (*)(KorvexResourceDatabase* database);
void SetResourceDatabaseHooks(OpenResourceDatabaseHook open, ReleaseResourceDatabaseHook release);
// Opens or shares the named content folder's database through the hooks,
// from the folder that holds it; null without hooks or when it does not open.
KorvexResourceDatabase* OpenContentDatabase(const Ryn::PString& folderName);
// Null is ignored.
void ReleaseContentDatabase(KorvexResourceDatabase* database);

// Sets the install and user-data folders, checks that user data can be
// written and moves old content into it. Ends the process (FatalError) on
// an empty path or an unwritable user-data folder; true otherwise.
bool InitInstallPaths(const std::string& installPath);
// Creates the user-data tree, opens the content folders' databases and
// registers the "scripts" and "libraries" substitutions. Nothing without an
// install folder.
void InitContentFolders();
void ShutdownContentFolders();

// Each is empty while its base folder is empty.
const std::string& GetInstallFolder();
const std::string& GetUserDataFolder();
std::string GetBuiltinFolder();
std::string GetPluginsFolder();
std::string GetDaemonExecutablePath();
std::string GetAssetDatabasePath();
std::string GetCacheFolder();

// The user-data folder for the six user-data content names ("local",
// "original", "editing", "cache", "trash", "settings"; exact case), the
// install folder for any other name, joined with the name.
std::string GetContentFolderPath(const Ryn::PString& folderName);
// Appended to a content folder's or an asset's path: its packed archive,
// which stands in for the folder when it exists.
constexpr const char* kPackedArchiveExtension = ".ja";
// The folder that holds the named content folder: the user-data folder or
// the install folder. Empty for a name that is not one folder of it.
std::string ContentFolderBase(const Ryn::PString& folderName);

// A folder inside a content folder as messages name it: "editing/kuid_5_10/"
// for ("editing", "kuid_5_10") and ("editing", "kuid_5_10/").
std::string ContentLocationText(std::string_view folderName, std::string_view folder);

// Lexical: '\' becomes '/', "." and ".." steps resolved, no trailing '/'.
// The letters' case is kept.
std::string NormalizeInstallPath(const std::string& path);
// True when the target is the base folder itself (relative empty) or lies
// below it (relative set).
bool MakeRelativeIfInside(const std::string& base, const std::string& target, std::string* relative);
bool IsInsideUserData(const std::string& path);
// Turns an absolute path below a content folder into the folder's name and
// the (never empty) path inside it; false, with both emptied, for any other
// path. A folder name given on entry is kept as it is.
bool ResolveContentLocation(Ryn::PString& folderName, std::string& path);

// By (folder name, path). Without a folder name the path must be absolute
// (except for ContentFileExists, which counts such a path as present); with
// one, a path that is absolute or has a ".." component is refused.
bool MakeContentDirectory(const Ryn::PString& folder, const std::string& path);
// Replaces a file at the target unless told to keep one: then a taken
// target name fails the rename.
enum class RenameTarget { kReplace, kKeep };
bool RenameContentFile(const Ryn::PString& folder, const std::string& from, const std::string& to,
                       RenameTarget target = RenameTarget::kReplace);
bool ContentFileExists(const Ryn::PString& folder, const std::string& path);
// True only when every byte of the source reached the target.
bool CopyContentFile(const Ryn::PString& sourceFolder, const std::string& sourcePath,
                     const Ryn::PString& targetFolder, const std::string& targetPath);
// Without a folder name, only inside the user-data folder.
bool DeleteContentPath(const Ryn::PString& folder, const std::string& path);
// A free "temp-XXXXXXXXn.tmp" path in the user-data folder.
bool CreateTemporaryFilePath(std::string* path, const Ryn::PString& folder);
