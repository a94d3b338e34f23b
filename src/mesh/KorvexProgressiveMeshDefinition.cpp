// Reading ".pm": the ".im" chunks, then PMIN, checked against the chunks.
#include "mesh/KorvexProgressiveMeshDefinition.h"

#include <cstring>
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
    int result = reader.OpenFile(kIndexedMeshForm, file);
    if (result == kMeshSuccess) result = ReadChunks(context, file);
    if (result == kMeshSuccess) {
        SumTotals();
        fullFaceCount_ = totalFaces_;
        result = reader.EndChunk(file);
    }
    image_.Close();
    if (result != kMeshSuccess) return result;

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
        if (chunk == nullptr) return kMeshBadChunk;
        if (chunk->GetVertexCount() != 0 && chunk->GetFaceCount() != 0 && chunk->GetIndexCount() != 0) {
            ++i;
            continue;
        }
        // An empty chunk is dropped and the next CHNK takes its index.
        DropLastChunk();
        --chunkCount_;
    }
    // The optional chunks: a missing one is left for the next reader; one
    // that fails would leave the mesh half read.
    const Ryn::MemoryFile& image = context.reader->Image();
    const auto next = [&](const char* tag) {
        return image.Position() < file.end && file.end - image.Position() >= 4 &&
               std::memcmp(image.Data() + image.Position(), tag, 4) == 0;
    };
    if ((next("INFL") || next("SKEL")) && ReadINFL(context, file) != kMeshSuccess) return kMeshBadChunk;
    if (next("ATCH") && ReadATCH(context, file) != kMeshSuccess) return kMeshBadChunk;
    if (next(kProgressiveStepsTag)) {
        context.reader->PeekChunk(kProgressiveStepsTag);
        if (ReadPMIN(context, file) != kMeshSuccess) return kMeshBadChunk;
    }
    return kMeshSuccess;
}

int KorvexProgressiveMeshDefinition::ReadPMIN(const KorvexMeshReadContext& context, const MeshChunk& parent) {
    if (int r = steps_.Read(*context.reader, parent)) return r;
    return steps_.Fits(chunks_) ? kMeshSuccess : kMeshBadChunk;
}
