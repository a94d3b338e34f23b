// A texture held together with the resource database it came from. An
// auto-release gives up the texture but keeps the names and flags, so the
// owner can tell that it had one.
#pragma once

#include "mesh/AutoReleasingResource.h"
#include "mesh/ResourceDatabase.h"
#include "ryn/PString.h"
#include "ryn/Texture.h"
#include "soup/Property.h"

class KorvexTextureResource : public AutoReleasingResource, public IdentifiableType {
public:
    KorvexTextureResource() = default;
    // Unloads, closes and gives back any database still held.
    ~KorvexTextureResource() override;
    KorvexTextureResource(const KorvexTextureResource&) = delete;
    KorvexTextureResource& operator=(const KorvexTextureResource&) = delete;

    // Closes the database held, then opens the named one in the folder
    // through the cache; false when the cache cannot.
    bool OpenDatabase(const Ryn::PString& name, const char* folder);
    // Unloads the texture held, then loads the named one through the open
    // database; false without a database or when it does not hold the file.
    bool LoadTexture(Ryn::TextureManager& textures, const Ryn::PString& name);

    // Only while a texture is loaded: drops it, clears the flag and the name.
    void UnloadTexture();
    // Only while a database is open: unloads, gives the database back to the
    // cache and clears the flag and the name.
    void Close();
    // Drops the texture reference only: the texture still counts as loaded.
    void AutoRelease() override;

    KorvexResourceDatabase* GetDatabase() const { return database_; }
    const Ryn::PString& GetDatabaseName() const { return databaseName_; }
    bool IsDatabaseOpen() const { return databaseOpen_; }
    Ryn::Texture* GetTexture() const { return texture_; }
    const Ryn::PString& GetTextureName() const { return textureName_; }
    bool IsTextureLoaded() const { return textureLoaded_; }

private:
    KorvexResourceDatabase* database_ = nullptr;
    Ryn::PString databaseName_;
    bool databaseOpen_ = false;
    Ryn::Texture* texture_ = nullptr;
    Ryn::PString textureName_;
    bool textureLoaded_ = false;
};
