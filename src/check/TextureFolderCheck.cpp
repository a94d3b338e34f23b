// The texture files of an asset folder: every description's images exist,
// load and have power-of-two sizes that agree, and no compiled texture lies
// without its description.
#include <cstring>
#include <string>
#include <string_view>

#include "check/CheckMessages.h"
#include "check/Container.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "core/PathHelpers.h"
#include "ryn/Bitmap.h"
#include "ryn/File.h"
#include "ryn/FileCase.h"

namespace DUZIri {
namespace {

// Descriptions are read a line at a time, at most this many bytes a line.
constexpr int kDescriptionLineBytes = 512;

constexpr std::string_view kPrimaryKey = "Primary=";
constexpr std::string_view kAlphaKey = "Alpha=";

std::string_view WithoutExtension(std::string_view name, std::string_view extension) {
    return name.substr(0, name.size() - extension.size() - 1);
}

// A path as messages show it: below the root, with '/' separators.
std::string ShownPath(const std::string& root, const std::string& path) {
    std::string shown = path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
    for (char& c : shown) {
        if (c == '\\') c = '/';
    }
    if (!shown.empty() && shown[0] == '/') shown.erase(0, 1);
    return shown;
}

struct Description {
    std::string primary;
    std::string alpha;
    bool nonAnsi = false;
};

// The rest of a line after its key, up to its line end, lower-cased.
std::string NameAfter(const char* line, size_t keyLength) {
    std::string name(line + keyLength, std::strcspn(line + keyLength, "\r\n"));
    ToLowerAscii(name);
    return name;
}

// False when the file is no regular file that opens (a link is never followed).
bool ReadDescription(const std::string& path, Description& out) {
    Ryn::File file;
    if (file.Open(path.c_str(), Ryn::File::kRead | Ryn::File::kRegularOnly) != 0) return false;
    char line[kDescriptionLineBytes];
    while (!file.Eof()) {
        file.ReadLine(line, sizeof line);
        if (!out.nonAnsi) {
            for (const char* c = line; *c; ++c) {
                if (static_cast<unsigned char>(*c) >= 0x80) {
                    out.nonAnsi = true;
                    break;
                }
            }
        }
        if (std::strncmp(line, kPrimaryKey.data(), kPrimaryKey.size()) == 0)
            out.primary = NameAfter(line, kPrimaryKey.size());
        else if (std::strncmp(line, kAlphaKey.data(), kAlphaKey.size()) == 0)
            out.alpha = NameAfter(line, kAlphaKey.size());
    }
    return true;
}

struct Image {
    bool loaded = false;
    int width = 0;
    int height = 0;
};

// One image a description names. False when it exists but does not load:
// the rest of the description is not checked then.
bool CheckImage(const std::string& root, const std::string& folder, const std::string& name,
                const char* missingId, const std::string& description, bool& result, Image& image) {
    ErrorHandler& handler = *ErrorHandler::Instance();
    const std::string shown = ShownPath(root, Ryn::File::Join(folder.c_str(), name.c_str()));
    std::string found;
    // Found in any case, never outside the folder and never through a link.
    if (!Ryn::FindFileAnyCase(folder, name, &found) || Ryn::File::IsFolder(found.c_str())) {
        handler.AddError(CheckMessage(missingId, {shown.c_str(), description.c_str()}));
        result = false;
        return true;
    }
    Ryn::Bitmap bitmap;
    // Read from an open made inside the folder, so a folder swapped for a
    // link after the lookup is not followed.
    if (!bitmap.LoadInside(folder.c_str(), Ryn::NameBelow(folder, found).c_str())) {
        handler.AddError(CheckMessage("$tet_texture_failedload", {shown.c_str()}));
        result = false;
        return false;
    }
    image.loaded = true;
    image.width = bitmap.Width();
    image.height = bitmap.Height();
    if (!IsPowerOfTwoOrZero(uint64_t(image.width)) || !IsPowerOfTwoOrZero(uint64_t(image.height))) {
        handler.AddError(CheckMessage("$tet_texture_notpower2", {shown.c_str()}));
        result = false;
    }
    return true;
}

// A description `name` of `folder`; `compiled` is its name without ".txt".
bool CheckDescription(const std::string& root, const std::string& folder, const std::string& name,
                      const std::string& compiled) {
    ErrorHandler& handler = *ErrorHandler::Instance();
    const std::string path = Ryn::File::Join(folder.c_str(), name.c_str());
    const std::string shown = ShownPath(root, path);
    Description description;
    if (!ReadDescription(path, description)) {
        handler.AddError(CheckMessage("$tet_texture_failedload", {shown.c_str()}));
        return false;
    }
    bool result = true;
    if (description.nonAnsi) {
        handler.AddError(CheckMessage("$tet_non_ansi_texture", {shown.c_str()}));
        result = false;
    }
    Image primary, alpha;
    if (!description.primary.empty() &&
        !CheckImage(root, folder, description.primary, "$tet_texture_missing_primary", shown, result, primary))
        return false;
    if (!description.alpha.empty() &&
        !CheckImage(root, folder, description.alpha, "$tet_texture_missing_alpha", shown, result, alpha))
        return false;
    // A missing image has no size to compare.
    if (primary.loaded && alpha.loaded && (primary.width != alpha.width || primary.height != alpha.height)) {
        handler.AddError(CheckMessage("$tet_primaryalpha_notsamesize", {shown.c_str()}));
        result = false;
    }
    if (DataManager::Instance()->checkTextureConversion &&
        Ryn::File::Exists(Ryn::File::Join(folder.c_str(), compiled.c_str()).c_str()) != 0) {
        handler.AddError(CheckMessage("$tet_binary_texture_conversion_failed", {shown.c_str()}));
        result = false;
    }
    return result;
}

}  // namespace

bool Container::CheckTextureFolder(const std::string& root, const std::string& folder) {
    bool result = true;
    Ryn::File::Find find;
    if (!find.Open(folder.c_str(), "*")) return result;
    ErrorHandler& handler = *ErrorHandler::Instance();
    while (find.Next()) {
        const std::string& name = find.GetName();
        if (IsDotOrDotDot(name.c_str())) continue;
        const std::string path = Ryn::File::Join(folder.c_str(), name.c_str());
        // The search never takes a link for a folder: the walk stays in the tree.
        if (find.IsFolder() && !CheckTextureFolder(root, path)) result = false;

        if (HasExtensionIgnoreCase(name, "texture")) {
            const std::string description = std::string(WithoutExtension(name, "texture")) + ".texture.txt";
            if (Ryn::File::Exists(Ryn::File::Join(folder.c_str(), description.c_str()).c_str()) != 0) {
                const Ryn::PString text = CheckMessage("$tet_duplicatetexture", {ShownPath(root, path).c_str()});
                // An error for the current form, a warning for older ones.
                if (DataManager::Instance()->ObsoleteBuildCode() >= kCurrentFormBuildCode)
                    handler.AddError(text);
                else
                    handler.AddWarning(text);
                result = false;
            }
        } else if (HasExtensionIgnoreCase(name, "txt")) {
            const std::string_view stem = WithoutExtension(name, "txt");
            if (HasExtensionIgnoreCase(stem, "convert-tex")) {
                // A leftover of a conversion that failed earlier: reported, not held against the asset.
                handler.AddError(CheckMessage("$tet_texture_failedload", {ShownPath(root, path).c_str()}));
            } else if (HasExtensionIgnoreCase(stem, "texture")) {
                if (!CheckDescription(root, folder, name, std::string(stem))) result = false;
            }
        }
    }
    return result;
}

}  // namespace DUZIri
