// Reading ".pm": the ".im" chunks, then PMIN, checked against the chunks.
#include "mesh/KorvexProgressiveMeshDefinition.h"

#include <string_view>

// Runs in a fixed order: the image is read and checked to its exact end, then closed, and the
// skeleton, name and bounds are worked out only from a read that succeeded.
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
        // Taken with every step still applied; an instance's SetDefinition hands it to Init as the
        // face count it starts from.
        fullFaceCount_ = totalFaces_;
        result = reader.EndChunk(file);
    }
    // Closed before the result is tested, so a failed read gives up the image too.
    image_.Close();
    if (result != kMeshSuccess) return result;

    BuildSkeletonFromInfluences();
    ApplyInfluenceMatrices();
    // A name_ that is not empty wins over the file name, and only the part after the last slash
    // stays: "meshes/rock.pm" gives "rock.pm". The view may point into name_ itself, which works
    // because the new PString is built before name_ is assigned.
    std::string_view path = name_.c_str()[0] != '\0' ? name_.c_str() : (fileName != nullptr ? fileName : "");
    if (const size_t slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    name_ = Ryn::PString(path);
    ComputeBounds();
    ComputeOrientedBox();
    return kMeshSuccess;
}

int KorvexProgressiveMeshDefinition::ReadChunks(const KorvexMeshReadContext& context, const MeshChunk& file) {
    if (int r = ReadChunkList(context, file)) return r;
    if (int r = ReadOptionalChunks(context, file)) return r;
    // PMIN last, when its tag comes next; steps that fail or do not fit
    // would leave instances reading outside the chunks.
    const Ryn::MemoryFile& image = context.reader->Image();
    // Another PMIN version also leaves here as kMeshBadChunk, not as kMeshBadVersion.
    if (image.Position() < file.end && context.reader->PeekChunk(kProgressiveStepsTag) &&
        ReadPMIN(context, file) != kMeshSuccess)
        return kMeshBadChunk;
    return kMeshSuccess;
}

int KorvexProgressiveMeshDefinition::ReadPMIN(const KorvexMeshReadContext& context, const MeshChunk& parent) {
    // Fits compares with chunks_ as they stand, so the chunks have to be read before PMIN.
    if (int r = steps_.Read(*context.reader, parent)) return r;
    return steps_.Fits(chunks_) ? kMeshSuccess : kMeshBadChunk;
}
