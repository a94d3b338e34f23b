#include "ryn/Texture.h"

#include <algorithm>

#include "ryn/Bitmap.h"
#include "ryn/Resource.h"

namespace Ryn {

TextureManager::TextureManager() : shared0_(new Texture(PString("SharedTexture0"), std::string())) {}

TextureManager::~TextureManager() {
    for (Entry& entry : textures_) entry.texture->ReleaseReference();
    shared0_->ReleaseReference();
}

Texture* TextureManager::GetTexture(ResourceDatabase* database, const PString& name) {
    if (!database || name.IsEmpty()) return nullptr;
    const PString key = name.Lower();
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Entry& entry : textures_)
            if (entry.key == key && entry.database == database) {
                entry.texture->AddReference();
                return entry.texture;
            }
    }
    std::string path;
    if (!database->FindFile(name.View(), &path)) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    // Another thread may have added it while the lock was free.
    for (Entry& entry : textures_)
        if (entry.key == key && entry.database == database) {
            entry.texture->AddReference();
            return entry.texture;
        }
    Texture* texture = new Texture(name, std::move(path));
    texture->AddReference();  // the manager's
    textures_.push_back({key, database, texture});
    return texture;
}

Texture* TextureManager::GetSharedTexture(int index) const { return index == 0 ? shared0_ : nullptr; }

size_t TextureManager::GetTextureCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return textures_.size();
}

int TextureManager::ReleaseUnused() {
    std::vector<Texture*> unused;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto kept = std::stable_partition(textures_.begin(), textures_.end(),
                                          [](const Entry& e) { return e.texture->GetReferenceCount() > 1; });
        for (auto it = kept; it != textures_.end(); ++it) unused.push_back(it->texture);
        textures_.erase(kept, textures_.end());
    }
    for (Texture* texture : unused) texture->ReleaseReference();
    return static_cast<int>(unused.size());
}

bool Texture::Update(int, int, const Bitmap& bitmap, int displayFormat) {
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return false;
    width_ = bitmap.Width();
    height_ = bitmap.Height();
    displayFormat_ = displayFormat;
    return true;
}

}  // namespace Ryn
