// Reading ".pm": the ".im" chunks, then PMIN, checked against the chunks.
#include "mesh/KorvexProgressiveMeshDefinition.h"

#include <string_view>

int KorvexProgressiveMeshDefinition::Read(Ryn::Display* display, Ryn::MaterialManager* materials,
                                          Ryn::Resource* resource, const char* fileName, uint32_t defaultVertexColour) {
    if (materials == nullptr) return kMeshMissingArgument;
    if (!image_.HasData()) {
        if (int r = OpenFile(resource, fileName)) return r;
    }
    MeshChunkReader reader(image_);
    const KorvexMeshReadContext context{&reader, display, materials, resource, defaultVertexColour};
    MeshChunk file;
    if (int r = reader.OpenFile(kIndexedMeshForm, file)) return r;
    if (int r = ReadChunks(context, file)) return r;
    SumTotals();
    fullFaceCount_ = totalFaces_;
    if (int r = reader.EndChunk(file)) return r;

    BuildSkeletonFromInfluences();
    ApplyInfluenceMatrices();
    std::string_view path = name_.c_str()[0] != '\0' ? name_.c_str() : (fileName != nullptr ? fileName : "");
    if (const size_t slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    name_ = Ryn::PString(path);
    ComputeBounds();
    ComputeOrientedBox();
    return kMeshSuccess;
}

int KorvexProgressiveMeshDefinition::ReadChunks(const KorvexMeshReadContext& context, const MeshChunk& file) {
    if (int r = ReadINFO(context, file)) return r;
    if (!ResetChunkArrays(chunkCount_)) return kMeshBadChunk;
    for (uint32_t i = 0; i < chunkCount_;) {
        if (int r = ReadCHNK(context, file, i)) return r;
        const Ryn::GeometryChunk* chunk = GetChunk(i);
        if (chunk != nullptr && chunk->GetVertexCount() != 0 && chunk->GetFaceCount() != 0 &&
            chunk->GetIndexCount() != 0) {
            ++i;
            continue;
        }
        // An empty chunk is dropped and the next CHNK takes its index.
        DropLastChunk();
        --chunkCount_;
    }
    // The optional chunks: a missing one is left for the next reader; one
    // that fails would leave the mesh half read.
    const auto before = [&] { return context.reader->Image().Position() < file.end; };
    if (before() && ReadINFL(context, file) != kMeshSuccess) return kMeshBadChunk;
    if (before() && ReadATCH(context, file) != kMeshSuccess) return kMeshBadChunk;
    if (before() && context.reader->PeekChunk(kProgressiveStepsTag) && ReadPMIN(context, file) != kMeshSuccess)
        return kMeshBadChunk;
    return kMeshSuccess;
}

int KorvexProgressiveMeshDefinition::ReadPMIN(const KorvexMeshReadContext& context, const MeshChunk& parent) {
    if (int r = steps_.Read(*context.reader, parent)) return r;
    return steps_.Fits(chunks_) ? kMeshSuccess : kMeshBadChunk;
}
