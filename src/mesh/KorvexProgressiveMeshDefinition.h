// A progressive mesh: an indexed mesh stored at full detail whose ".pm" file
// ends with a PMIN chunk of refinement steps. The definition holds the steps;
// its instances apply them to their own copies of the chunks.
#pragma once
#include <cstdint>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "mesh/KorvexProgressiveMeshSteps.h"

class KorvexProgressiveMeshDefinition : public KorvexIndexedMeshDefinition {
public:
    explicit KorvexProgressiveMeshDefinition(const MeshOptions& options) : KorvexIndexedMeshDefinition(options) {}

    // Reads the ".pm" file: the image SetImage gave, else the named file
    // (2 when it cannot be opened). A failing INFL, SKEL, ATCH or PMIN, or
    // steps that do not fit the chunks, fail the read with 3.
    int Read(Ryn::Display* display, Ryn::MaterialManager* materials, Ryn::Resource* resource, const char* fileName,
             uint32_t defaultVertexColour) override;

    const KorvexProgressiveMeshSteps& GetSteps() const { return steps_; }
    // totalFaces as read: the faces at full detail.
    uint32_t GetFullFaceCount() const { return fullFaceCount_; }

protected:
    // PMIN after its tag.
    virtual int ReadPMIN(const KorvexMeshReadContext& context, const MeshChunk& parent);

private:
    int ReadChunks(const KorvexMeshReadContext& context, const MeshChunk& file);

    KorvexProgressiveMeshSteps steps_;
    uint32_t fullFaceCount_ = 0;
};
