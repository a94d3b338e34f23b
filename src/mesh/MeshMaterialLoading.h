// What the mesh resources ask of their materials before a mesh counts as
// loaded: load the textures that are still pending, and fold the materials'
// load states into one.
//
// A material gives IsLoaded() (its load state), GetTextureList() (a BlockList
// of texture slot numbers, or null) and GetTexture(slot) (null when the slot
// is empty); a texture gives IsReady(), Load(), HasFailed() and
// GetResourceState().
#pragma once
#include <cstdint>

#include "mesh/SharedRefArray.h"
#include "ryn/Texture.h"

namespace MeshLoadState = Ryn::LoadState;

// Asks every present, unready texture of every material not yet loaded to
// load; false when one of them then reports a failure.
template <typename Material>
bool LoadMeshMaterials(typename SharedVRefArray<Material>::Handle materials) {
    if (materials == nullptr) return true;
    bool result = true;
    for (uint32_t i = 0; i < materials->Count(); ++i) {
        Material* material = materials->Get(i);
        if (material == nullptr || material->IsLoaded() == MeshLoadState::kLoaded) continue;
        auto* list = material->GetTextureList();
        if (list == nullptr) continue;
        for (int t = 0; t < list->Count(); ++t) {
            auto* texture = material->GetTexture(*list->At(t));
            if (texture == nullptr || texture->IsReady()) continue;
            texture->Load();
            if (texture->HasFailed()) result = false;
        }
    }
    return result;
}

// kLoaded when every material is; otherwise the first material not loaded
// decides: kFailed unless it waits for textures, else its first pending
// texture (kFailed when that failed, kPending while it loads).
template <typename Material>
int32_t GetMeshMaterialsLoadState(typename SharedVRefArray<Material>::Handle materials) {
    if (materials == nullptr) return MeshLoadState::kLoaded;
    for (uint32_t i = 0; i < materials->Count(); ++i) {
        Material* material = materials->Get(i);
        if (material == nullptr) continue;
        const int32_t state = material->IsLoaded();
        if (state == MeshLoadState::kLoaded) continue;
        auto* list = material->GetTextureList();
        if (state != MeshLoadState::kWaitingForTextures || list == nullptr) return MeshLoadState::kFailed;
        for (int t = 0; t < list->Count(); ++t) {
            auto* texture = material->GetTexture(*list->At(t));
            if (texture == nullptr || texture->IsReady()) continue;
            const bool failed = texture->HasFailed() || texture->GetResourceState() == MeshLoadState::kFailed;
            return failed ? MeshLoadState::kFailed : MeshLoadState::kPending;
        }
        return MeshLoadState::kPending;
    }
    return MeshLoadState::kLoaded;
}
