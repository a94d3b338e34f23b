// The install and user-data folders, the content folders by name with their
// resource databases, and the file operations that address a file by
// content-folder name and relative path.
#include "core/InstallPaths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/Diagnostics.h"
#include "core/PathHelpers.h"
#include "ryn/File.h"
#include "ryn/Rand.h"

namespace {

std::string g_installFolder;
std::string g_userDataFolder;

OpenResourceDatabaseHook g_openDatabase = nullptr;
ReleaseResourceDatabaseHook g_releaseDatabase = nullptr;
std::array<KorvexResourceDatabase*, 7> g_contentDatabases{};

std::atomic<uint32_t> g_temporaryNameCalls{0};

constexpr const char* kUserDataName = "UserData";
constexpr const char* kTemporaryPrefix = "temp-";
constexpr int kTemporaryNameTries = 100;
constexpr uint32_t kCopyChunk = 16 * 1024 * 1024;

// The content folders that lie in the user-data folder.
constexpr std::array<const char*, 6> kUserDataContent = {"local", "original", "editing", "cache", "trash", "settings"};

// Old installations kept these at the top of the install folder.
constexpr std::array<const char*, 8> kMigratedNames = {"original", "local",    "editing",     "cache",
                                                       "trash",    "settings", "screenshots", "assets.tdx"};

// In the order they are created at start-up.
constexpr std::array<const char*, 10> kUserDataTree = {
    "cache",          "trash",         "cache/bookmarks", "cache/libraries", "cache/sessions",
    "cache/water",    "local",         "original",        "editing",         "settings"};

// The databases over the user-data folder, after "data" over the install folder.
constexpr std::array<const char*, 6> kUserDataDatabases = {"local", "original", "trash", "editing", "cache", "settings"};

std::string JoinPath(const std::string& folder, const char* name) {
    if (folder.empty()) return {};
    return Ryn::File::Join(folder.c_str(), name);
}

// Paths from data may separate with '\'.
std::string DataPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string text) {
    for (char& c : text) c = LowerAscii(c);
    return text;
}

// Takes the first component off the path and returns it.
std::string ExtractFirstPath(std::string& path) {
    size_t slash = path.find('/');
    std::string first = path.substr(0, slash);
    path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    return first;
}

// The path of a relative path inside the named content folder; false when the
// folder has no place or the path would leave it.
bool PathInFolder(const Ryn::PString& folder, const std::string& path, std::string* out) {
    std::string base = GetContentFolderPath(folder);
    if (base.empty() || !Ryn::File::StaysInside(path.c_str())) return false;
    *out = Ryn::File::Join(base.c_str(), path.c_str());
    return true;
}

// Absolute in a form this system can address: the Windows forms that data
// may carry count as absolute but name nothing here.
bool IsAbsoluteOnDisk(const std::string& path) { return !path.empty() && path[0] == '/'; }

// With a folder name, the path inside it; without one, an absolute path.
bool ContentTarget(const Ryn::PString& folder, const std::string& path, std::string* out) {
    if (!folder.IsEmpty()) return PathInFolder(folder, path, out);
    if (!IsAbsoluteOnDisk(path)) return false;
    *out = path;
    return true;
}

// What a folder name means to the engine's file operations.
std::string ResolveFolderForEngine(const char* name) { return GetContentFolderPath(Ryn::PString(name)); }

// Temporary names draw from a generator of their own: the program's one
// belongs to start-up, above this layer.
char RandomNameCharacter() {
    static std::mutex lock;
    static Ryn::Rand* random = nullptr;
    std::lock_guard<std::mutex> hold(lock);
    if (!random) {
        random = new Ryn::Rand;
        random->Randomise();
    }
    int32_t n = random->NextInt(0, 35);
    return n < 10 ? char('0' + n) : char('a' + n - 10);
}

bool CanWriteUserData() {
    std::string path;
    if (!CreateTemporaryFilePath(&path, Ryn::PString())) return false;
    Ryn::File file;
    if (file.Open(path.c_str(), Ryn::File::kWrite | Ryn::File::kCreate) != 0) return false;
    file.Close();
    return Ryn::File::Unlink(path.c_str()) == 0;
}

// A rename here would replace a file or an empty folder already in user
// data, so only names that user data lacks are moved.
void MigrateToUserData() {
    for (const char* name : kMigratedNames) {
        std::string from = JoinPath(g_installFolder, name);
        std::string to = JoinPath(g_userDataFolder, name);
        if (Ryn::File::Exists(to.c_str()) == 0) continue;
        Ryn::File::Rename(from.c_str(), to.c_str());
    }
}

}  // namespace

void SetResourceDatabaseHooks(OpenResourceDatabaseHook open, ReleaseResourceDatabaseHook release) {
    g_openDatabase = open;
    g_releaseDatabase = release;
}

KorvexResourceDatabase* OpenContentDatabase(const Ryn::PString& folderName) {
    if (!g_openDatabase || folderName.IsEmpty()) return nullptr;
    const std::string base = ContentFolderBase(folderName);
    return base.empty() ? nullptr : g_openDatabase(folderName, base.c_str());
}

void ReleaseContentDatabase(KorvexResourceDatabase* database) {
    if (database && g_releaseDatabase) g_releaseDatabase(database);
}

std::string ContentFolderBase(const Ryn::PString& folderName) {
    const std::string path = GetContentFolderPath(folderName);
    const std::string_view name = folderName.View();
    if (path.size() <= name.size() + 1 || path.compare(path.size() - name.size(), name.size(), name) != 0 ||
        path[path.size() - name.size() - 1] != '/')
        return {};
    return path.substr(0, path.size() - name.size() - 1);
}

std::string NormalizeInstallPath(const std::string& path) {
    if (path.empty()) return {};
    std::string normal = std::filesystem::path(DataPath(path)).lexically_normal().generic_string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

bool InitInstallPaths(const std::string& installPath) {
    if (installPath.empty()) FatalError("Unable to determine application installation path.");

    g_installFolder = NormalizeInstallPath(installPath);
    g_userDataFolder = JoinPath(g_installFolder, kUserDataName);
    Ryn::File::Md(g_userDataFolder.c_str());
    Ryn::File::SetFolderResolver(&ResolveFolderForEngine);

    if (!CanWriteUserData()) {
        g_installFolder.clear();
        g_userDataFolder.clear();
        FatalError("Unable to acquire write access to UserData folder.");
    }
    MigrateToUserData();
    return true;
}

void InitContentFolders() {
    if (g_installFolder.empty()) return;
    for (const char* name : kUserDataTree) Ryn::File::Md(JoinPath(g_userDataFolder, name).c_str());

    if (g_openDatabase) {
        g_contentDatabases[0] = g_openDatabase(Ryn::PString("data"), g_installFolder.c_str());
        for (size_t i = 0; i < kUserDataDatabases.size(); ++i)
            g_contentDatabases[i + 1] = g_openDatabase(Ryn::PString(kUserDataDatabases[i]), g_userDataFolder.c_str());
    }

    Ryn::File::Subst("scripts", JoinPath(g_installFolder, "scripts/").c_str());
    Ryn::File::Subst("libraries", JoinPath(g_installFolder, "libraries/").c_str());
}

void ShutdownContentFolders() {
    for (KorvexResourceDatabase*& database : g_contentDatabases) {
        if (database && g_releaseDatabase) g_releaseDatabase(database);
        database = nullptr;
    }
    Ryn::File::Subst("scripts");
    Ryn::File::Subst("libraries");
}

const std::string& GetInstallFolder() { return g_installFolder; }
const std::string& GetUserDataFolder() { return g_userDataFolder; }
std::string GetBuiltinFolder() { return JoinPath(g_installFolder, "builtin"); }
std::string GetPluginsFolder() { return JoinPath(g_installFolder, "bin/plugins"); }
std::string GetDaemonExecutablePath() { return JoinPath(g_installFolder, "bin/qeldaemon"); }
std::string GetAssetDatabasePath() { return JoinPath(g_userDataFolder, "assets.tdx"); }
std::string GetCacheFolder() { return JoinPath(g_userDataFolder, "cache"); }

std::string GetContentFolderPath(const Ryn::PString& folderName) {
    if (g_installFolder.empty()) return {};
    bool inUserData = std::find(kUserDataContent.begin(), kUserDataContent.end(), folderName.View()) !=
                      kUserDataContent.end();
    return JoinPath(inUserData ? g_userDataFolder : g_installFolder, folderName.c_str());
}

bool MakeRelativeIfInside(const std::string& base, const std::string& target, std::string* relative) {
    relative->clear();
    if (base.empty() || target.empty()) return false;
    std::string normalBase = NormalizeInstallPath(base);
    std::string normalTarget = NormalizeInstallPath(target);
    if (normalTarget.compare(0, normalBase.size(), normalBase) != 0) return false;
    if (normalBase.size() >= normalTarget.size()) return true;
    // "/x/UserData2" begins like "/x/UserData" but is not inside it.
    if (normalBase.back() != '/') normalBase += '/';
    if (normalTarget.compare(0, normalBase.size(), normalBase) != 0) return false;
    *relative = normalTarget.substr(normalBase.size());
    return true;
}

bool IsInsideUserData(const std::string& path) {
    if (g_installFolder.empty()) return false;
    std::string relative;
    return MakeRelativeIfInside(g_userDataFolder, path, &relative);
}

std::string ContentLocationText(std::string_view folderName, std::string_view folder) {
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
    std::string text(folderName);
    text += '/';
    if (folder.empty()) return text;
    text += folder;
    text += '/';
    return text;
}

bool ResolveContentLocation(Ryn::PString& folderName, std::string& path) {
    if (g_installFolder.empty()) {
        folderName = Ryn::PString();
        path.clear();
        return false;
    }
    if (!folderName.IsEmpty()) return true;

    // Only a path below a content folder resolves: any other folder name
    // would be taken for one in the installation folder.
    const auto resolved = [&](std::string name, std::string inner) {
        if (name.empty() || inner.empty()) return false;
        folderName = Ryn::PString(name);
        path = std::move(inner);
        return true;
    };
    std::string relative;
    if (MakeRelativeIfInside(g_userDataFolder, path, &relative)) {
        // The user-data content folders are named in lower case.
        const std::string first = LowerAscii(ExtractFirstPath(relative));
        const bool content = std::find(kUserDataContent.begin(), kUserDataContent.end(), first) !=
                             kUserDataContent.end();
        if (content && resolved(first, relative)) return true;
    } else if (MakeRelativeIfInside(GetBuiltinFolder(), path, &relative)) {
        // A real folder below "builtin": its name keeps its case.
        const std::string first = ExtractFirstPath(relative);
        if (!first.empty() && resolved("builtin/" + first, relative)) return true;
    } else {
        for (const char* name : {"base", "data"}) {
            if (MakeRelativeIfInside(GetContentFolderPath(Ryn::PString(name)), path, &relative)) {
                if (resolved(name, relative)) return true;
                break;
            }
        }
    }
    folderName = Ryn::PString();
    path.clear();
    return false;
}

bool MakeContentDirectory(const Ryn::PString& folder, const std::string& path) {
    std::string target;
    if (!ContentTarget(folder, DataPath(path), &target)) return false;
    return Ryn::File::Md(target.c_str()) == 0;
}

bool RenameContentFile(const Ryn::PString& folder, const std::string& from, const std::string& to,
                       RenameTarget how) {
    std::string source, target;
    if (!ContentTarget(folder, DataPath(from), &source)) return false;
    if (!ContentTarget(folder, DataPath(to), &target)) return false;
    if (how == RenameTarget::kKeep) return Ryn::File::RenameNoReplace(source.c_str(), target.c_str()) == 0;
    return Ryn::File::Rename(source.c_str(), target.c_str()) == 0;
}

bool ContentFileExists(const Ryn::PString& folder, const std::string& path) {
    std::string name = DataPath(path);
    if (!folder.IsEmpty()) return Ryn::File::Exists(folder.c_str(), name.c_str()) == 0;
    if (!IsAbsolutePath(name.c_str())) return true;
    return IsAbsoluteOnDisk(name) && Ryn::File::Exists(name.c_str()) == 0;
}

bool CopyContentFile(const Ryn::PString& sourceFolder, const std::string& sourcePath,
                     const Ryn::PString& targetFolder, const std::string& targetPath) {
    // The source first: a source that will not open leaves the target untouched.
    Ryn::File source, target;
    // The source lies in content: a link at its name is not followed, and a
    // pipe there fails at once instead of holding the copy.
    if (source.Open(sourceFolder.c_str(), DataPath(sourcePath).c_str(), Ryn::File::kRead | Ryn::File::kRegularOnly) != 0)
        return false;
    // A replacing write: a failed copy (the destructor discards it) leaves
    // the target as it was, and a link at the target is never written through.
    if (target.Open(targetFolder.c_str(), DataPath(targetPath).c_str(),
                    Ryn::File::kFlushed | Ryn::File::kCreate | Ryn::File::kWrite | Ryn::File::kReplace) != 0)
        return false;

    if (source.Seek(0, 2) != 0) return false;
    int64_t remaining = source.Tell();
    if (remaining < 0 || source.Seek(0, 0) != 0) return false;

    std::vector<uint8_t> buffer(size_t(std::min<int64_t>(remaining, kCopyChunk)));
    while (remaining > 0) {
        uint32_t chunk = uint32_t(std::min<int64_t>(remaining, kCopyChunk));
        if (source.Read(buffer.data(), chunk) != chunk) return false;
        if (target.Write(buffer.data(), chunk) != chunk) return false;
        remaining -= chunk;
    }
    return target.Close() == 0;
}

bool DeleteContentPath(const Ryn::PString& folder, const std::string& path) {
    if (path.empty()) return false;
    std::string target = DataPath(path);
    if (!folder.IsEmpty()) {
        if (!PathInFolder(folder, target, &target)) return false;
    } else {
        if (!IsAbsoluteOnDisk(target) || !IsInsideUserData(target)) return false;
        // Deleted as it was judged: with its ".." steps resolved.
        target = NormalizeInstallPath(target);
    }
    return Ryn::File::Prune(target.c_str()) == 0 || Ryn::File::Unlink(target.c_str()) == 0;
}

bool CreateTemporaryFilePath(std::string* path, const Ryn::PString& folder) {
    uint32_t call = ++g_temporaryNameCalls;
    MakeContentDirectory(folder, g_userDataFolder);

    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        std::string name = kTemporaryPrefix;
        for (int i = 0; i < 8; ++i) name += RandomNameCharacter();
        name += std::to_string(call) + ".tmp";
        std::string candidate = Ryn::File::Join(g_userDataFolder.c_str(), name.c_str());
        if (ContentFileExists(folder, candidate)) continue;
        *path = candidate;
        return true;
    }
    LogPrintf("CreateTemporaryFilePath> unable to form valid temp path in 100 tries, at path '%s' with prefix '%s'",
              g_userDataFolder.c_str(), kTemporaryPrefix);
    return false;
}
