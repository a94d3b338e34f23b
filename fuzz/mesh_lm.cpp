// libFuzzer target for ".lm" files: any bytes read as a LOD mesh end in a
// result code; a mesh that reads is written, read back and compared: the same
// levels, distances, named levels, chunks, geometry and material names.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "ryn/Display.h"
#include "ryn/File.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Material.h"
#include "ryn/MemoryFile.h"
#include "ryn/Resource.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Load does nothing because the mesh bytes reach the reader through ReadImage, so the resource
// only supplies a name and an owner name.
class FuzzResource : public Ryn::Resource {
public:
    FuzzResource() : Ryn::Resource(Ryn::PString("meshes/a.lm"), nullptr) { SetOwnerName(Ryn::PString("owner")); }

protected:
    int Load() override { return 0; }
};

// Both reads of an input, and those of all later inputs, share this one display, material manager
// and resource, so materials registered by one read may still be there for the next.
struct World {
    World() : manager(nullptr) {
        manager.RegisterKind("test", [](Ryn::MaterialManager& m, const Ryn::PString& kind) {
            return new Ryn::Material(&m, kind);
        });
    }
    Ryn::Display display;
    Ryn::MaterialManager manager;
    FuzzResource* resource = new FuzzResource();  // lives as long as the process
};

// Built on the first call and held by pointer, so no destructor runs at exit.
World& TheWorld() {
    static World* world = new World();
    return *world;
}

// The fuzz input and the rewritten bytes both come through here with the same file name, resource
// and colour, so a difference found by Compare comes from the bytes alone. The MemoryFile ends
// with the call.
int Read(const uint8_t* data, size_t size, KorvexIndexedMeshLODDefinition& lod) {
    World& w = TheWorld();
    Ryn::MemoryFile image(data, size);
    return lod.ReadImage(w.display, &w.manager, w.resource, image, "meshes/a.lm", Ryn::kDefaultVertexColor);
}

// Goes through a real file in the scratch folder. The writing handle is closed before the file is
// reopened, so the read sees everything written.
std::vector<uint8_t> Write(const KorvexIndexedMeshLODDefinition& lod) {
    const std::string path = fuzz_scratch::Folder("fuzz_mesh_lm") + "/written.lm";
    Ryn::File file;
    Require(file.Open(path.c_str(), Ryn::File::kWrite | Ryn::File::kCreate) == 0);
    Require(lod.Write(file) == kMeshSuccess);
    Require(file.Close() == 0);
    Ryn::File in;
    Require(in.Open(path.c_str(), Ryn::File::kRead) == 0);
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    // Only the n bytes just read are appended, so a short last block adds no stale buffer content;
    // a count of 0 ends the loop.
    for (uint32_t n; (n = in.Read(buffer, sizeof buffer)) != 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    in.Close();
    return bytes;
}

// An empty vector's data() may be null, which memcmp must not be given even for zero bytes.
bool SameBytes(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// Each size is required equal before the elements are indexed, since the loops run to a's counts
// and index b with them.
void Compare(const KorvexIndexedMeshLODDefinition& a, const KorvexIndexedMeshLODDefinition& b) {
    Require(a.Distances().size() == b.Distances().size());
    // Compared as bits, so a NaN distance matches itself, which == on floats would deny.
    Require(SameBytes(a.Distances().data(), b.Distances().data(), a.Distances().size() * sizeof(float)));
    Require(a.NamedLevels().size() == b.NamedLevels().size());
    for (size_t i = 0; i < a.NamedLevels().size(); ++i) {
        Require(a.NamedLevels()[i].name == b.NamedLevels()[i].name);
        Require(a.NamedLevels()[i].level == b.NamedLevels()[i].level);
    }
    Require(a.Levels().size() == b.Levels().size());
    for (size_t i = 0; i < a.Levels().size(); ++i) {
        const LodLevel& x = a.Levels()[i];
        const LodLevel& y = b.Levels()[i];
        Require(x.chunkCount == y.chunkCount && x.totalVertices == y.totalVertices && x.totalFaces == y.totalFaces);
        Require(x.chunkBoneNames == y.chunkBoneNames);
        for (uint32_t j = 0; j < x.chunkCount; ++j) {
            Ryn::GeometryChunk& p = *x.chunks->Get(j);
            Ryn::GeometryChunk& q = *y.chunks->Get(j);
            // Only the low five flag bits must survive: 0x25 and 0x05 both mask to 0x05 and count
            // as equal.
            Require(p.GetVertexCount() == q.GetVertexCount() && p.GetIndexCount() == q.GetIndexCount() &&
                    p.GetFaceCount() == q.GetFaceCount() && (p.GetFlags() & 0x1F) == (q.GetFlags() & 0x1F));
            Require(SameBytes(p.GetIndexArray(), q.GetIndexArray(), size_t{p.GetIndexCount()} * 2));
            const auto pp = p.GetVector3Array(Ryn::VertexItem::kPosition);
            const auto qp = q.GetVector3Array(Ryn::VertexItem::kPosition);
            // The two arrays may have different strides, so positions are compared vertex by
            // vertex: with a stride of 32, vertex 2 starts at byte 64, and just its 12 bytes of
            // three floats are checked.
            for (uint32_t v = 0; v < p.GetVertexCount(); ++v) {
                Require(SameBytes(reinterpret_cast<const uint8_t*>(pp.data) + size_t{v} * pp.stride,
                                  reinterpret_cast<const uint8_t*>(qp.data) + size_t{v} * qp.stride, 12));
            }
            Require(x.materials->Get(j)->GetName() == y.materials->Get(j)->GetName());
        }
    }
    Require(a.Points().size() == b.Points().size());
    for (size_t p = 0; p < a.Points().size(); ++p) Require(a.Points()[p].name == b.Points()[p].name);
    Require(a.CullPoints() == b.CullPoints());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KorvexIndexedMeshLODDefinition lod{MeshOptions{}};
    const int result = Read(data, size, lod);
    Require(result >= kMeshSuccess && result <= kMeshMissingItem);
    if (result != kMeshSuccess) return 0;
    const std::vector<uint8_t> written = Write(lod);
    KorvexIndexedMeshLODDefinition again{MeshOptions{}};
    // Unlike the first read, this one may not fail: whatever Write produced from a loaded mesh has
    // to load again.
    Require(Read(written.data(), written.size(), again) == kMeshSuccess);
    Compare(lod, again);
    return 0;
}
