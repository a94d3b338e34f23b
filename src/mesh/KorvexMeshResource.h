// The mesh resources: what the resource system makes for ".im", ".pm", ".lm"
// and ".lm.txt" files. Each owns the one definition its load creates and
// makes the mesh instances from it; a failed load leaves no definition.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "ryn/PString.h"
#include "ryn/RenderKernel.h"
#include "ryn/Resource.h"

class KorvexIndexedMeshInstance;
class KorvexIndexedMeshLODDefinition;
class KorvexProgressiveMeshDefinition;

// The resource types' names, and the file endings they are registered for.
inline constexpr char kIndexedMeshResourceType[] = "korvex.im";
inline constexpr char kProgressiveMeshResourceType[] = "korvex.pm";
inline constexpr char kLODMeshResourceType[] = "korvex.lm";
inline constexpr char kLODMeshTextResourceType[] = "korvex.lm.txt";

// What the resources share: the render kernel and options the caller sets
// before loading, and the materials a read did not find.
class KorvexGeometryBaseResource : public Ryn::Resource {
public:
    KorvexGeometryBaseResource(const Ryn::PString& name, Ryn::ResourceDatabase* database)
        : Ryn::Resource(name, database) {}

    Ryn::RenderKernel* GetRenderKernel() const { return renderKernel_; }
    void SetRenderKernel(Ryn::RenderKernel* renderKernel) { renderKernel_ = renderKernel; }
    MeshOptions& GetOptions() { return options_; }
    void ClearOptions() { options_ = MeshOptions(); }

    // Decorated names, in the order the reads met them.
    const std::vector<Ryn::PString>& GetMissingMaterials() const { return missingMaterials_; }
    void ClearMissingMaterials() { missingMaterials_.clear(); }
    void AddMissingMaterial(const Ryn::PString& decoratedName) override { missingMaterials_.push_back(decoratedName); }

    // Loads the resource, then every texture of its materials still waiting;
    // false when either fails.
    virtual bool LoadAll() = 0;
    // A load state (Ryn::LoadState): the resource's, then its materials'.
    virtual int32_t IsAllLoaded() = 0;
    size_t CalculateSize() const { return sizeof(*this); }
    // Bytes the definition holds; 0 without one.
    virtual size_t CalculateDataSize() const = 0;
    // A new instance the caller owns; null without render kernel or
    // definition, or for a skinned mesh without skeleton.
    virtual Ryn::Particle* CreateMeshInstance() = 0;

protected:
    // Whether the engine's load succeeded; the lock it takes is given back.
    bool LoadResource();

    Ryn::RenderKernel* renderKernel_ = nullptr;
    MeshOptions options_;
    std::vector<Ryn::PString> missingMaterials_;
};

class KorvexIndexedMeshResource : public KorvexGeometryBaseResource {
public:
    using KorvexGeometryBaseResource::KorvexGeometryBaseResource;

    KorvexIndexedMeshDefinition* GetDefinition() const { return definition_.get(); }
    bool LoadAll() override;
    int32_t IsAllLoaded() override;
    size_t CalculateDataSize() const override;
    Ryn::Particle* CreateMeshInstance() override;

protected:
    int Load() override;
    bool LoadComplete() override;
    // A new, unfilled instance of the kind the definition asks for.
    virtual KorvexIndexedMeshInstance* MakeInstance(bool skinned);

    std::unique_ptr<KorvexIndexedMeshDefinition> definition_;
};

class KorvexProgressiveMeshResource : public KorvexIndexedMeshResource {
public:
    using KorvexIndexedMeshResource::KorvexIndexedMeshResource;

    KorvexProgressiveMeshDefinition* GetProgressiveDefinition() const;

protected:
    int Load() override;
    KorvexIndexedMeshInstance* MakeInstance(bool skinned) override;
};

class KorvexIndexedMeshLODResource : public KorvexGeometryBaseResource {
public:
    KorvexIndexedMeshLODResource(const Ryn::PString& name, Ryn::ResourceDatabase* database);
    ~KorvexIndexedMeshLODResource() override;

    KorvexIndexedMeshLODDefinition* GetDefinition() const { return definition_.get(); }
    // Why the last load of a text description failed in its text, or of a
    // level's; kept when the failed definition is gone.
    const MeshTextFault& GetTextFault() const { return textFault_; }
    bool LoadAll() override;
    int32_t IsAllLoaded() override;
    size_t CalculateDataSize() const override;
    Ryn::Particle* CreateMeshInstance() override;

protected:
    // ".lm", or the text description for a name ending ".txt".
    int Load() override;
    bool LoadComplete() override;
    int LoadBinary();
    int LoadTxt();
    // A new definition filled from the description or the file; none when that fails.
    int ReadDefinition(bool text);

    std::unique_ptr<KorvexIndexedMeshLODDefinition> definition_;
    MeshTextFault textFault_;
};

// A resource type whose resources are of class R.
template <class R>
class MeshResourceType : public Ryn::ResourceTypeBase {
public:
    using Ryn::ResourceTypeBase::ResourceTypeBase;
    Ryn::Resource* Create(const Ryn::PString& name, Ryn::ResourceDatabase* database) override {
        return new R(name, database);
    }
};

// The four mesh resource types (one reference each), in the plug-in list's
// order: ".im", ".pm", ".lm.txt", ".lm"; the two LOD kinds share their class
// and type identifier.
std::vector<Ryn::ResourceTypeBase*> CreateMeshResourceTypes();
