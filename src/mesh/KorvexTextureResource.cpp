/*
 * Holds at most one database and one texture loaded through it, and gives them back in reverse
 * order. Opening a database closes the former one, and closing unloads the texture first. The
 * flags, not the pointers, decide whether there is something to unload or close, because
 * AutoRelease clears the texture pointer alone.
 */
#include "mesh/KorvexTextureResource.h"

#include "mesh/ResourceDatabaseCache.h"

KorvexTextureResource::~KorvexTextureResource() {
    UnloadTexture();
    Close();
    ResourceDatabaseCache::Release(database_);  // ignores null
}

bool KorvexTextureResource::OpenDatabase(const Ryn::PString& name, const char* folder) {
    Close();
    KorvexResourceDatabase* database = ResourceDatabaseCache::Open(name, folder);
    if (!database) return false;
    database_ = database;
    databaseName_ = name;
    databaseOpen_ = true;
    return true;
}

bool KorvexTextureResource::LoadTexture(Ryn::TextureManager& textures, const Ryn::PString& name) {
    UnloadTexture();
    Ryn::Texture* texture = database_ ? textures.GetTexture(database_, name) : nullptr;
    if (!texture) return false;
    texture_ = texture;
    textureName_ = name;
    textureLoaded_ = true;
    return true;
}

void KorvexTextureResource::UnloadTexture() {
    if (!textureLoaded_) return;
    // Null here after an AutoRelease, whose reference is already given up; the flag and name still
    // need clearing.
    if (texture_) {
        texture_->ReleaseReference();
        texture_ = nullptr;
    }
    textureLoaded_ = false;
    textureName_ = Ryn::PString();
}

void KorvexTextureResource::Close() {
    if (!databaseOpen_) return;
    // Must come before the release, so the texture goes while its database is still held.
    UnloadTexture();
    ResourceDatabaseCache::Release(database_);
    database_ = nullptr;
    databaseOpen_ = false;
    databaseName_ = Ryn::PString();
}

void KorvexTextureResource::AutoRelease() {
    if (!texture_) return;
    texture_->ReleaseReference();
    texture_ = nullptr;
}
