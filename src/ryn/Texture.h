// Texture resources of the null render kernel: found by name through a
// resource database and shared per database and name. A texture named N
// loads when the database holds N as a compiled texture file whose header
// and body read (TextureFile.h), or, without one, N + ".txt" whose
// "Primary=" image decodes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ryn/PString.h"
#include "ryn/RefCount.h"
#include "ryn/Resource.h"
#include "ryn/TextureFile.h"

namespace Ryn {

class Bitmap;
class ResourceDatabase;

// Load states of materials, textures and the mesh resources that use them.
namespace LoadState {
inline constexpr int32_t kLoaded = 0;
inline constexpr int32_t kFailed = 1;
inline constexpr int32_t kWaitingForTextures = 4;
inline constexpr int32_t kPending = 5;
}  // namespace LoadState

class Texture : public ReferenceCount {
public:
    Texture(const PString& name, std::string path) : name_(name), path_(std::move(path)) {}
    const PString& GetName() const { return name_; }
    const std::string& GetPath() const { return path_; }  // empty for a shared texture
    int GetPriority() const { return priority_; }
    void SetPriority(int priority) { priority_ = priority; }

    // The null kernel decodes nothing: a texture the manager found is ready.
    bool IsReady() const { return true; }
    void Load() {}
    bool HasFailed() const { return false; }
    int32_t GetResourceState() const { return LoadState::kLoaded; }

    // Refills the texture from a picture in the display format; the null
    // kernel keeps the picture's size and the format. False for an empty picture.
    bool Update(int a, int b, const Bitmap& bitmap, int displayFormat);
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    int GetDisplayFormat() const { return displayFormat_; }

private:
    PString name_;
    std::string path_;
    int priority_ = 0;
    int width_ = 0;
    int height_ = 0;
    int displayFormat_ = -1;
};

class TextureManager : public DatabaseCache {
public:
    TextureManager();
    ~TextureManager() override;
    TextureManager(const TextureManager&) = delete;
    TextureManager& operator=(const TextureManager&) = delete;

    // The texture of the name in the database with a new reference; null
    // without a database or when it does not load (see above).
    Texture* GetTexture(ResourceDatabase* database, const PString& name);
    // The built-in shared texture (only index 0 exists), without a new reference.
    Texture* GetSharedTexture(int index) const;
    // Textures loaded by name and still held by the manager.
    size_t GetTextureCount() const;
    // Drops the textures that only the manager holds; the count dropped.
    int ReleaseUnused();
    // Forgets the database's textures (their holders keep them): later loads
    // from it look at its files again, and no entry outlives the database.
    void Forget(const ResourceDatabase* database);

    // The database's textures are no longer found by name.
    void OnDatabaseClosed(const ResourceDatabase* database) override;

private:
    struct Entry {
        PString key;  // lower-cased name
        ResourceDatabase* database;
        Texture* texture;
    };
    mutable std::mutex lock_;
    std::vector<Entry> textures_;
    Texture* shared0_;
};

}  // namespace Ryn
