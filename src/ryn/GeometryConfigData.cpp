// Reading a configuration tree as a mesh, and the description's answers.
#include "ryn/GeometryConfigData.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "ryn/Display.h"

namespace Ryn {

// Reads one tree; the first fault ends it with its message.
class GeometryConfigData::Reader {
public:
    explicit Reader(std::string& error) : error_(error) {}

    // Fills the description straight from the tree: keys of the root first, then its own values,
    // then the chunks, influences and points in tree order. A false return can leave the output
    // half filled, so LoadConfigData clears it afterwards.
    bool Root(const ConfigData& root, GeometryConfigData& out, bool materials, bool influences, bool points) {
        if (!Keys(root, "", {"position", "orientation", "maxWeightsPerVertex", "maxMatricesPerChunk"},
                  {"chunk", "influence", "point"})) {
            return false;
        }
        if (!Vector(root, "position", "", out.position_) || !Orientation(root, "", out.orientation_) ||
            !Count(root, "maxWeightsPerVertex", "", out.maxWeightsPerVertex_) ||
            !Count(root, "maxMatricesPerChunk", "", out.maxMatricesPerChunk_)) {
            return false;
        }
        // Count and FindNext must agree on the number of chunk entries, because the loop below
        // uses each entry without a null test. Passing null for the previous entry begins the walk
        // anew, which is why entry is set back to null before the influences and the points.
        out.chunks_.resize(root.Count("chunk"));
        const ConfigData* entry = nullptr;
        for (Chunk& chunk : out.chunks_) {
            entry = root.FindNext("chunk", entry);
            // The element's distance from the start of the vector is its number, so the first
            // chunk's messages begin with "chunk 0: ". The vector keeps its size during the loop,
            // so the subtraction stays valid.
            const std::string where = "chunk " + std::to_string(&chunk - out.chunks_.data()) + ": ";
            if (!ReadChunk(*entry, where, materials, chunk)) return false;
        }
        // Without the flag, influence blocks still pass the root's key check, but their contents
        // are neither read nor checked and influences_ stays empty. The points below are treated
        // the same way.
        if (influences) {
            out.influences_.resize(root.Count("influence"));
            entry = nullptr;
            for (Influence& influence : out.influences_) {
                entry = root.FindNext("influence", entry);
                const std::string where = "influence " + std::to_string(&influence - out.influences_.data()) + ": ";
                if (!ReadInfluence(*entry, where, influence)) return false;
            }
        }
        if (points) {
            out.points_.resize(root.Count("point"));
            entry = nullptr;
            for (Point& point : out.points_) {
                entry = root.FindNext("point", entry);
                const std::string where = "point " + std::to_string(&point - out.points_.data()) + ": ";
                if (!Keys(*entry, where, {"name", "position", "orientation"}) ||
                    !Name(*entry, "name", where, point.name) || !Vector(*entry, "position", where, point.position) ||
                    !Orientation(*entry, where, point.orientation)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    bool ReadChunk(const ConfigData& entry, const std::string& where, bool materials, Chunk& chunk) {
        // Positions come early in the chain because their number fixes how long the other
        // per-vertex lists must be. texCoords is listed once here yet may occur several times,
        // since Keys does not look for repeats.
        if (!Keys(entry, where, {"weightsPerVertex", "positions", "normals", "texCoords", "colours", "specularColours",
                                 "indices", "faceNormals"},
                  {"material"}) ||
            !Count(entry, "weightsPerVertex", where, chunk.weightsPerVertex) ||
            !Vectors(entry.Find("positions"), where, false, 0, chunk.positions)) {
            return false;
        }
        // Twelve position numbers make 4 vertices, so normals then want 12 numbers, each texCoords
        // set 8, and each colour list 4. A chunk without positions has 0 vertices and accepts
        // these lists only when they are empty or absent.
        const size_t vertices = chunk.positions.size();
        // Normals must match the vertices one for one. Face normals only have to come in threes,
        // as their number is not tied to the vertices here.
        if (!Vectors(entry.Find("normals"), where, true, vertices, chunk.normals) ||
            !Vectors(entry.Find("faceNormals"), where, false, 0, chunk.faceNormals)) {
            return false;
        }
        const uint32_t sets = entry.Count("texCoords");
        // Tested before the resize and before any set is parsed, so the message gives the full
        // number of sets found.
        if (sets > kMaxTexCoordSets) {
            return Fail(entry, where + std::to_string(sets) + " texCoords sets, more than " +
                        std::to_string(kMaxTexCoordSets));
        }
        // The sets are numbered by their order in the tree: the first texCoords entry becomes set
        // 0, the number CopyChunkTexCoords takes.
        chunk.texCoords.resize(sets);
        const ConfigData* set = nullptr;
        for (std::vector<Vector2>& coords : chunk.texCoords) {
            set = entry.FindNext("texCoords", set);
            if (!Pairs(*set, where, vertices, coords)) return false;
        }
        // Slot 0 holds the colours and slot 1 the specular colours; CopyChunkColours picks between
        // them by the same numbers.
        if (!Colours(entry.Find("colours"), where, vertices, chunk.colours[0]) ||
            !Colours(entry.Find("specularColours"), where, vertices, chunk.colours[1]) ||
            !Indices(entry.Find("indices"), where, chunk.indices)) {
            return false;
        }
        const ConfigData* material = entry.Find("material");
        // A material is optional: when there is none, or the caller did not ask for materials, the
        // chunk keeps its default one. An unwanted material block is not checked inside either.
        return !materials || material == nullptr || ReadMaterial(*material, where + "material: ", chunk.material);
    }

    bool ReadMaterial(const ConfigData& entry, const std::string& where, MaterialData& out) {
        // No block keys are given, so every entry of a material holds plain values. Texture and
        // property may repeat and are walked further down; the others are looked up once each and
        // keep their defaults when absent.
        if (!Keys(entry, where, {"name", "texture", "property", "twoSided", "float", "ambient", "diffuse",
                                 "specular", "emissive", "power"}) ||
            !Name(entry, "name", where, out.name) || !Float(entry, "float", where, out.materialFloat) ||
            !Float(entry, "power", where, out.display.power) || !Colour(entry, "ambient", where, out.display.ambient) ||
            !Colour(entry, "diffuse", where, out.display.diffuse) ||
            !Colour(entry, "specular", where, out.display.specular) ||
            !Colour(entry, "emissive", where, out.display.emissive)) {
            return false;
        }
        // Read as a count, so 0 means one-sided and any other number two-sided. Starting from 0
        // makes an absent key mean one-sided.
        uint32_t twoSided = 0;
        if (!Count(entry, "twoSided", where, twoSided)) return false;
        out.twoSided = twoSided != 0;
        // Textures are kept in tree order, and the stage is stored as given, so two entries may
        // name the same stage. The number of values is tested first, so that the reads after it
        // ask only for values that exist. An empty file name is refused.
        for (const ConfigData* t = entry.Find("texture"); t != nullptr; t = entry.FindNext("texture", t)) {
            TextureEntry texture;
            if (t->GetValueCount() != 3 || !t->GetUInt(0, texture.stage) || t->GetValue(1).empty() ||
                !t->GetFloat(2, texture.weight)) {
                return Fail(*t, where + "texture wants a stage, a file name and a number");
            }
            texture.file = PString(t->GetValue(1));
            out.textures.push_back(texture);
        }
        // Both halves stay text, whatever the value looks like; GetMaterialProperty hands them out
        // by position. Equal names are kept as separate entries.
        for (const ConfigData* p = entry.Find("property"); p != nullptr; p = entry.FindNext("property", p)) {
            if (p->GetValueCount() != 2) return Fail(*p, where + "property wants a name and a value");
            out.properties.emplace_back(std::string(p->GetValue(0)), std::string(p->GetValue(1)));
        }
        return true;
    }

    // One bone with its parent's name, its placement and one list for each chunk entry that names
    // weighted vertices. The parent is stored as a name only and is not looked up among the other
    // influences.
    bool ReadInfluence(const ConfigData& entry, const std::string& where, Influence& out) {
        if (!Keys(entry, where, {"bone", "parent", "position", "orientation"}, {"list"}) ||
            !Name(entry, "bone", where, out.bone) || !Name(entry, "parent", where, out.parent) ||
            !Vector(entry, "position", where, out.position) || !Orientation(entry, where, out.orientation)) {
            return false;
        }
        for (const ConfigData* l = entry.Find("list"); l != nullptr; l = entry.FindNext("list", l)) {
            // Built aside and moved into the influence only once its chunk index and all of its
            // items have been read.
            InfluenceList list;
            if (!Keys(*l, where + "list: ", {"chunk", "item"})) return false;
            const ConfigData* chunk = l->Find("chunk");
            if (chunk == nullptr || chunk->GetValueCount() != 1 || !chunk->GetUInt(0, list.chunk)) {
                // The message points at the faulty chunk entry when there is one, and otherwise at
                // the list block that lacks it.
                return Fail(chunk != nullptr ? *chunk : *l, where + "list wants its chunk index");
            }
            for (const ConfigData* i = l->Find("item"); i != nullptr; i = l->FindNext("item", i)) {
                InfluenceItem item;
                // An item of 7 0.5 0 1 0 gives vertex 7 the weight 0.5 and the offset (0, 1, 0).
                // Exactly five values are wanted, so a missing or an extra number is refused.
                if (i->GetValueCount() != 5 || !i->GetUInt(0, item.vertex) || !i->GetFloat(1, item.weight) ||
                    !i->GetFloat(2, item.offset.x) || !i->GetFloat(3, item.offset.y) ||
                    !i->GetFloat(4, item.offset.z)) {
                    return Fail(*i, where + "item wants a vertex index, a weight and an offset x y z");
                }
                list.items.push_back(item);
            }
            out.lists.push_back(std::move(list));
        }
        return true;
    }

    // Every child's key is one of the block's keys; only the block keys
    // may carry a block.
    bool Keys(const ConfigData& block, const std::string& where, std::initializer_list<std::string_view> keys,
              std::initializer_list<std::string_view> blockKeys = {}) {
        // Only direct children are looked at; nested blocks get a Keys call of their own from the
        // reader that enters them. Repeated and missing keys both pass, as only the names and the
        // shape of the entries matter here.
        for (uint32_t i = 0; i < block.GetChildCount(); ++i) {
            const ConfigData* child = block.GetChild(i);
            const auto is = [&](std::string_view k) { return child->IsKey(k); };
            // The block keys are asked first, so a key given in both lists would have to carry a
            // block.
            const bool takesBlock = std::any_of(blockKeys.begin(), blockKeys.end(), is);
            if (!takesBlock && !std::any_of(keys.begin(), keys.end(), is)) {
                return Fail(*child, where + "unknown key \"" + std::string(child->GetKey()) + "\"");
            }
            // The two kinds exclude each other: a chunk entry with a value beside it is refused,
            // and so is a positions entry with children. A block key with no children passes.
            if (takesBlock ? child->GetValueCount() != 0 : child->GetChildCount() != 0) {
                return Fail(*child, where + std::string(child->GetKey()) +
                            (takesBlock ? " takes a block and no values" : " takes no block"));
            }
        }
        return true;
    }

    // Each reader leaves its output as it is when the key is absent.
    bool Floats(const ConfigData& block, std::string_view key, const std::string& where, uint32_t n, float* out) {
        const ConfigData* e = block.Find(key);
        if (e == nullptr) return true;
        // The number of values must match exactly before any is read, and reading stops at the
        // first that is no number. By then earlier elements of the array may already have been
        // overwritten.
        bool ok = e->GetValueCount() == n;
        for (uint32_t i = 0; ok && i < n; ++i) ok = e->GetFloat(i, out[i]);
        return ok || Fail(*e, where + std::string(key) + " wants " + std::to_string(n) + " numbers");
    }
    bool Float(const ConfigData& b, std::string_view key, const std::string& where, float& out) {
        return Floats(b, key, where, 1, &out);
    }
    bool Vector(const ConfigData& b, std::string_view key, const std::string& where, Vector3& out) {
        // The local array starts with the present value, so an absent key writes the same numbers
        // back. On a fault the function returns before the assignment and the output keeps its old
        // value. Orientation and Colour work the same way.
        float v[3] = {out.x, out.y, out.z};
        if (!Floats(b, key, where, 3, v)) return false;
        out = {v[0], v[1], v[2]};
        return true;
    }
    bool Orientation(const ConfigData& b, const std::string& where, Quaternion& out) {
        // The four numbers are read in the order x, y, z, w, with the scalar part last.
        float v[4] = {out.x, out.y, out.z, out.w};
        if (!Floats(b, "orientation", where, 4, v)) return false;
        out = {v[0], v[1], v[2], v[3]};
        return true;
    }
    bool Colour(const ConfigData& b, std::string_view key, const std::string& where, Color& out) {
        float v[4] = {out.r, out.g, out.b, out.a};
        if (!Floats(b, key, where, 4, v)) return false;
        out = {v[0], v[1], v[2], v[3]};
        return true;
    }
    bool Count(const ConfigData& block, std::string_view key, const std::string& where, uint32_t& out) {
        const ConfigData* e = block.Find(key);
        if (e == nullptr) return true;
        // The number of values is tested first, so a key with none or with several fails before
        // value 0 is read.
        if (e->GetValueCount() != 1 || !e->GetUInt(0, out)) {
            return Fail(*e, where + std::string(key) + " wants a count");
        }
        return true;
    }
    bool Name(const ConfigData& block, std::string_view key, const std::string& where, PString& out) {
        const ConfigData* e = block.Find(key);
        if (e == nullptr) return true;
        if (e->GetValueCount() != 1) return Fail(*e, where + std::string(key) + " wants one text");
        // The text is taken as it stands, and an empty one is accepted.
        out = PString(e->GetValue(0));
        return true;
    }

    // Three numbers per item; with `exact`, `items` of them.
    bool Vectors(const ConfigData* e, const std::string& where, bool exact, size_t items,
                 std::vector<Vector3>& out) {
        if (e == nullptr) return true;
        const uint32_t n = e->GetValueCount();
        // Seven numbers always fail. With exact set and 4 items only 12 pass, while without it 0,
        // 3, 6 and so on are fine and the list sets its own length.
        if (n % 3 != 0 || (exact && n / 3 != items)) {
            return Fail(*e, where + std::string(e->GetKey()) + " wants " +
                        (exact ? std::to_string(items) + " × " : std::string()) + "3 numbers, not " +
                        std::to_string(n));
        }
        out.resize(n / 3);
        for (uint32_t i = 0; i < n / 3; ++i) {
            if (!e->GetFloat(3 * i, out[i].x) || !e->GetFloat(3 * i + 1, out[i].y) ||
                !e->GetFloat(3 * i + 2, out[i].z)) {
                // The message quotes the first number of the triple even when the second or third
                // is the bad one; the dots after it stand for the rest.
                return Fail(*e, where + std::string(e->GetKey()) + ": \"" + std::string(e->GetValue(3 * i)) +
                            "\"... is no number");
            }
        }
        return true;
    }
    bool Pairs(const ConfigData& e, const std::string& where, size_t items, std::vector<Vector2>& out) {
        const uint32_t n = e.GetValueCount();
        // A set that is present must cover every vertex, two numbers for each; there is no short
        // form that leaves some out.
        if (n != 2 * items) {
            return Fail(e, where + "texCoords wants " + std::to_string(items) + " × 2 numbers, not " +
                               std::to_string(n));
        }
        out.resize(items);
        for (uint32_t i = 0; i < items; ++i) {
            if (!e.GetFloat(2 * i, out[i].x) || !e.GetFloat(2 * i + 1, out[i].y)) {
                return Fail(e, where + "texCoords: a value is no number");
            }
        }
        return true;
    }
    bool Colours(const ConfigData* e, const std::string& where, size_t items, std::vector<uint32_t>& out) {
        if (e == nullptr) return true;
        // One packed 32-bit colour per vertex. An absent list stays empty, so every later reader
        // finds either no colours or exactly as many as there are positions.
        if (e->GetValueCount() != items) {
            return Fail(*e, where + std::string(e->GetKey()) + " wants " + std::to_string(items) + " colours, not " +
                        std::to_string(e->GetValueCount()));
        }
        out.resize(items);
        for (uint32_t i = 0; i < items; ++i) {
            if (!e->GetUInt(i, out[i])) return Fail(*e, where + std::string(e->GetKey()) + ": a value is no colour");
        }
        return true;
    }
    bool Indices(const ConfigData* e, const std::string& where, std::vector<uint16_t>& out) {
        if (e == nullptr) return true;
        out.resize(e->GetValueCount());
        for (uint32_t i = 0; i < out.size(); ++i) {
            // Read at 32 bits first, so that a value too large is seen instead of being cut: 65535
            // passes, while 65536 would become 0 in the cast and is refused.
            uint32_t index = 0;
            if (!e->GetUInt(i, index) || index > 0xFFFF) return Fail(*e, where + "indices: a value is no 16-bit index");
            out[i] = static_cast<uint16_t>(index);
        }
        return true;
    }

    // The fault with the line of the entry where it lies.
    bool Fail(const ConfigData& at, const std::string& message) {
        error_ = "line " + std::to_string(at.GetLine()) + ": " + message;
        return false;
    }

    // Belongs to the caller and must outlive the reader; it is written only on a fault.
    std::string& error_;
};

bool GeometryConfigData::LoadConfigData(const ConfigData* tree, bool materials, bool influences, bool points,
                                        const PString& name) {
    // Needed before a second load as well, because the readers leave a field alone when its key is
    // absent and old values would otherwise remain.
    Clear();
    if (tree == nullptr) {
        error_ = std::string(name.View()) + ": no description";
        return false;
    }
    // The reader writes to a string of its own because Clear also empties error_; the message is
    // put there after the clearing. On failure the description is therefore empty apart from its
    // error, with the name in front of the reader's message.
    std::string problem;
    if (!Reader(problem).Root(*tree, *this, materials, influences, points)) {
        Clear();
        error_ = std::string(name.View()) + ": " + problem;
        return false;
    }
    return true;
}

// Puts every field back to its default, the last error included. References and pointers handed
// out earlier into the chunks or influences are invalid afterwards.
void GeometryConfigData::Clear() {
    position_ = {};
    orientation_ = {};
    maxWeightsPerVertex_ = maxMatricesPerChunk_ = 0;
    chunks_.clear();
    influences_.clear();
    points_.clear();
    error_.clear();
}

// The size of the largest chunk, not the sum: chunks of 8, 24 and 12 vertices give 24. Without
// chunks it is 0.
uint32_t GeometryConfigData::GetMaxVertices() const {
    size_t most = 0;
    for (const Chunk& c : chunks_) most = std::max(most, c.positions.size());
    return static_cast<uint32_t>(most);
}

// Like the other counts below, answers 0 when ChunkAt finds no chunk, so a caller cannot tell a
// missing chunk from an empty one by this number.
uint32_t GeometryConfigData::GetChunkVertexCount(uint32_t chunk) const {
    const Chunk* c = ChunkAt(chunk);
    return c ? static_cast<uint32_t>(c->positions.size()) : 0;
}
uint32_t GeometryConfigData::GetChunkIndexCount(uint32_t chunk) const {
    const Chunk* c = ChunkAt(chunk);
    return c ? static_cast<uint32_t>(c->indices.size()) : 0;
}
// The number of vectors, not of floats: the room CopyChunkFaceNormals needs in its output.
uint32_t GeometryConfigData::GetChunkFaceNormalCount(uint32_t chunk) const {
    const Chunk* c = ChunkAt(chunk);
    return c ? static_cast<uint32_t>(c->faceNormals.size()) : 0;
}
uint32_t GeometryConfigData::GetChunkTexCoordSetCount(uint32_t chunk) const {
    const Chunk* c = ChunkAt(chunk);
    return c ? static_cast<uint32_t>(c->texCoords.size()) : 0;
}
uint32_t GeometryConfigData::GetChunkWeightsPerVertex(uint32_t chunk) const {
    const Chunk* c = ChunkAt(chunk);
    return c ? c->weightsPerVertex : 0;
}

namespace {

template <typename T>
T& At(StridedArray<T> out, size_t i) {
    // The stride counts bytes, so the step is made on a byte pointer before casting back. With a
    // stride of 32, element 2 lies 64 bytes after the first, whatever the size of T.
    return *reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(out.data) + i * out.stride);
}

template <typename T>
bool CopyStrided(const std::vector<T>& from, StridedArray<T> out) {
    // A chunk whose layout lacks the item hands over a null array, and the copy then reports
    // false. The array carries no length, so the caller must provide room for every element of the
    // source.
    if (out.data == nullptr) return false;
    for (size_t i = 0; i < from.size(); ++i) At(out, i) = from[i];
    return true;
}

}  // namespace

bool GeometryConfigData::CopyChunkPositions(uint32_t chunk, StridedArray<Vector3> out) const {
    const Chunk* c = ChunkAt(chunk);
    return c && CopyStrided(c->positions, out);
}

// The set number is tested before it is used as an index, so an unknown set gives false and leaves
// the output untouched.
bool GeometryConfigData::CopyChunkTexCoords(uint32_t chunk, uint32_t set, StridedArray<Vector2> out) const {
    const Chunk* c = ChunkAt(chunk);
    return c && set < c->texCoords.size() && CopyStrided(c->texCoords[set], out);
}

// Indices are written closely packed, with no stride; the output needs room for GetChunkIndexCount
// of them. A chunk without indices still gives true.
bool GeometryConfigData::CopyChunkIndices(uint32_t chunk, uint16_t* out) const {
    const Chunk* c = ChunkAt(chunk);
    if (c == nullptr || out == nullptr) return false;
    std::copy(c->indices.begin(), c->indices.end(), out);
    return true;
}

// Unlike the positions, an empty list gives false here, which tells the caller that the
// description holds no normals and that nothing was written.
bool GeometryConfigData::CopyChunkNormals(uint32_t chunk, StridedArray<Vector3> out) const {
    const Chunk* c = ChunkAt(chunk);
    return c && !c->normals.empty() && CopyStrided(c->normals, out);
}

bool GeometryConfigData::CopyChunkColours(uint32_t chunk, StridedArray<uint32_t> out, uint32_t defaultColour,
                                          bool which) const {
    const Chunk* c = ChunkAt(chunk);
    if (c == nullptr || out.data == nullptr) return false;
    // True picks the colours and false the specular colours, the reverse of what the slot numbers
    // suggest.
    const std::vector<uint32_t>& given = c->colours[which ? 0 : 1];
    // Runs over the positions, so every vertex gets a colour even when none were given. Indexing
    // the given list is in range because the reader accepts it only with one colour per position.
    for (size_t i = 0; i < c->positions.size(); ++i) {
        uint32_t colour = defaultColour;
        // Given colours pass through the display's conversion one at a time; the default is
        // written as it is, so the caller must supply it in the form the vertices are to hold.
        if (!given.empty()) Display::ConvertColorArray(&given[i], &colour, 1);
        At(out, i) = colour;
    }
    return true;
}

bool GeometryConfigData::CopyChunkFaceNormals(uint32_t chunk, Vector3* out) const {
    const Chunk* c = ChunkAt(chunk);
    if (c == nullptr || out == nullptr) return false;
    std::copy(c->faceNormals.begin(), c->faceNormals.end(), out);
    return true;
}

PString GeometryConfigData::GetMaterialName(uint32_t chunk) const {
    const Chunk* c = ChunkAt(chunk);
    return c ? c->material.name : PString();
}

const std::vector<GeometryConfigData::TextureEntry>& GeometryConfigData::GetMaterialTextures(uint32_t chunk) const {
    // An empty list that outlives the call, so a reference can be returned for a missing chunk
    // too. For a chunk that exists, the reference points into the description and holds until the
    // next Clear or load.
    static const std::vector<TextureEntry> none;
    const Chunk* c = ChunkAt(chunk);
    return c ? c->material.textures : none;
}

uint32_t GeometryConfigData::GetMaterialPropertyCount(uint32_t chunk) const {
    const Chunk* c = ChunkAt(chunk);
    return c ? static_cast<uint32_t>(c->material.properties.size()) : 0;
}

// Selector 0 gives the property's name and any other number its value. An unknown chunk or
// property gives an empty text, the same as a property whose value is empty.
std::string GeometryConfigData::GetMaterialProperty(uint32_t chunk, uint32_t property, int which) const {
    const Chunk* c = ChunkAt(chunk);
    if (c == nullptr || property >= c->material.properties.size()) return {};
    const auto& pair = c->material.properties[property];
    return which == 0 ? pair.first : pair.second;
}

bool GeometryConfigData::GetMaterialTwoSided(uint32_t chunk) const {
    const Chunk* c = ChunkAt(chunk);
    return c && c->material.twoSided;
}

float GeometryConfigData::GetMaterialFloat(uint32_t chunk) const {
    const Chunk* c = ChunkAt(chunk);
    // A missing chunk answers 1, not 0.
    return c ? c->material.materialFloat : 1.0f;
}

DisplayMaterial GeometryConfigData::GetDisplayMaterial(uint32_t chunk) const {
    const Chunk* c = ChunkAt(chunk);
    return c ? c->material.display : DisplayMaterial();
}

// Influences are numbered by their order in the tree, the same numbers the reader's messages use.
// From here on, a number beyond the end gives an empty or default value and raises no error.
PString GeometryConfigData::GetInfluenceName(uint32_t influence) const {
    return influence < influences_.size() ? influences_[influence].bone : PString();
}
PString GeometryConfigData::GetInfluenceParentName(uint32_t influence) const {
    return influence < influences_.size() ? influences_[influence].parent : PString();
}
Vector3 GeometryConfigData::GetInfluencePosition(uint32_t influence) const {
    return influence < influences_.size() ? influences_[influence].position : Vector3();
}
Quaternion GeometryConfigData::GetInfluenceOrientation(uint32_t influence) const {
    return influence < influences_.size() ? influences_[influence].orientation : Quaternion();
}
uint32_t GeometryConfigData::GetInfluenceListCount(uint32_t influence) const {
    return influence < influences_.size() ? static_cast<uint32_t>(influences_[influence].lists.size()) : 0;
}
const GeometryConfigData::InfluenceList* GeometryConfigData::GetInfluenceList(uint32_t influence,
                                                                              uint32_t list) const {
    // The influence is tested first because the second test already indexes it. The pointer
    // returned refers to the description's own data and must not be kept past the next Clear or
    // load.
    if (influence >= influences_.size() || list >= influences_[influence].lists.size()) return nullptr;
    return &influences_[influence].lists[list];
}

// Points exist only when the load asked for them; otherwise every number is beyond the end and
// gets the default answer.
PString GeometryConfigData::GetPointName(uint32_t point) const {
    return point < points_.size() ? points_[point].name : PString();
}
Quaternion GeometryConfigData::GetPointOrientation(uint32_t point) const {
    return point < points_.size() ? points_[point].orientation : Quaternion();
}
Vector3 GeometryConfigData::GetPointPosition(uint32_t point) const {
    return point < points_.size() ? points_[point].position : Vector3();
}

}  // namespace Ryn
