#include "ryn/Texture.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "ryn/AsciiTextureResource.h"
#include "ryn/Bitmap.h"
#include "ryn/File.h"
#include "ryn/Resource.h"

namespace Ryn {

namespace {

// Opens the image the open descriptor names, as the text resource finds it;
// false when there is none or it cannot be opened.
bool OpenPrimaryImage(ResourceDatabase& database, std::string_view descriptorName, File& descriptor, File& image) {
    std::vector<uint8_t> bytes;
    if (!descriptor.ReadAll(size_t(kMaxDescriptorBytes), bytes)) return false;
    DescriptorImageNames names;
    ReadDescriptor(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), names);
    return !names.primary.empty() && OpenDescriptorImage(database, descriptorName, names.primary, image) == 0;
}

// Where the texture of the name comes from: its compiled file, else the
// image its descriptor names when that decodes. Empty when it does not load.
// Each file is read from the open the database made, never reopened by its
// path, so a folder swapped for a link after the lookup leads nowhere.
std::string FindTextureSource(ResourceDatabase& database, std::string_view name) {
    File file;
    const int opened = database.OpenFile(name, file);
    if (opened == 0) {
        TextureFileInfo info;
        return ReadTextureFile(file, &info) ? file.GetPath() : std::string();
    }
    // A compiled file the database holds but will not open is no reason to
    // look for its descriptor.
    if (opened != ENOENT) return {};
    File descriptor, image;
    if (database.OpenFile(std::string(name) + ".txt", descriptor) != 0) return {};
    Bitmap bitmap;
    if (!OpenPrimaryImage(database, name, descriptor, image) || !bitmap.Load(image)) return {};
    return image.GetPath();
}

}  // namespace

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
    std::string path = FindTextureSource(*database, name.View());
    if (path.empty()) return nullptr;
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

void TextureManager::Forget(const ResourceDatabase* database) {
    std::vector<Texture*> forgotten;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto kept = std::stable_partition(textures_.begin(), textures_.end(),
                                          [&](const Entry& e) { return e.database != database; });
        for (auto it = kept; it != textures_.end(); ++it) forgotten.push_back(it->texture);
        textures_.erase(kept, textures_.end());
    }
    for (Texture* texture : forgotten) texture->ReleaseReference();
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

void TextureManager::OnDatabaseClosed(const ResourceDatabase* database) { Forget(database); }

bool Texture::Update(int, int, const Bitmap& bitmap, int displayFormat) {
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return false;
    width_ = bitmap.Width();
    height_ = bitmap.Height();
    displayFormat_ = displayFormat;
    return true;
}

}  // namespace Ryn
