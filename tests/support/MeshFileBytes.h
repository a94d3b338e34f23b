// Mesh files laid out by hand for tests: tagged chunks whose sizes are
// patched when they close, little-endian words, padded strings.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/TextureBytes.h"

namespace meshbytes {

class ChunkBytes {
public:
    std::vector<uint8_t> bytes;

    void Tag(const char* tag) { bytes.insert(bytes.end(), tag, tag + 4); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void U16(uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    // Length, the bytes, a NUL, zeros to a multiple of four.
    void Str(std::string_view text) {
        U32(uint32_t(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        const size_t padded = (text.size() + 1 + 3) / 4 * 4;
        bytes.insert(bytes.end(), padded - text.size(), 0);
    }
    // The tag and a size patched by Close.
    size_t Open(const char* tag) {
        Tag(tag);
        const size_t mark = bytes.size();
        U32(0);
        return mark;
    }
    void Close(size_t mark) {
        const uint32_t size = uint32_t(bytes.size() - mark - 4);
        for (int i = 0; i < 4; ++i) bytes[mark + i] = uint8_t(size >> (8 * i));
    }
};

struct Triangle {
    float corners[3][3];
};

// A MATL of version 103: no properties, white colours, one texture at stage 0
// unless `texture` is empty.
inline void WriteMATL103(ChunkBytes& b, std::string_view material, std::string_view texture) {
    const size_t matl = b.Open("MATL");
    b.U32(103);
    b.Str(material);
    b.U32(0);     // properties
    b.U32(0);     // not two-sided
    b.F32(1.0f);  // material float
    for (int i = 0; i < 12; ++i) b.F32(1.0f);
    b.F32(10.0f);  // power
    b.U32(texture.empty() ? 0 : 1);
    if (!texture.empty()) {
        b.U32(0);
        b.Str(texture);
        b.F32(1.0f);
    }
    b.Close(matl);
}

// A GEOM of version 101: a triangle list, one texture pair per vertex (0, 0),
// three vertices a triangle, normals and face normals along +z.
inline void WriteGEOM101(ChunkBytes& b, const std::vector<Triangle>& triangles) {
    const uint32_t faces = uint32_t(triangles.size());
    const size_t geom = b.Open("GEOM");
    b.U32(101);
    b.U32(4);  // triangle list
    b.F32(0.0f);
    b.U32(faces * 3);  // vertices
    b.U32(faces);      // faces
    b.U32(faces * 3);  // indices
    b.U32(faces);      // face normals
    for (const Triangle& t : triangles)
        for (const auto& corner : t.corners) {
            for (float c : corner) b.F32(c);
            b.F32(0.0f);
            b.F32(0.0f);
        }
    for (uint32_t i = 0; i < faces * 3; ++i) b.U16(uint16_t(i));
    for (uint32_t i = 0; i < faces * 3; ++i) {
        b.F32(0.0f);
        b.F32(0.0f);
        b.F32(1.0f);
    }
    for (uint32_t i = 0; i < faces; ++i) {
        b.F32(0.0f);
        b.F32(0.0f);
        b.F32(1.0f);
    }
    b.Close(geom);
}

// An ATCH of version 100: each point with the identity orientation at the origin.
inline void WriteATCH(ChunkBytes& b, const std::vector<std::string>& points) {
    const size_t atch = b.Open("ATCH");
    b.U32(100);
    b.U32(uint32_t(points.size()));
    for (const std::string& name : points) {
        b.Str(name);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) b.F32(r == c ? 1.0f : 0.0f);
        for (int i = 0; i < 3; ++i) b.F32(0.0f);
    }
    b.Close(atch);
}

// An ".im" of one chunk: INFO 100, CHNK 100 with MATL 103 and GEOM 101, then ATCH when there are points.
inline std::vector<uint8_t> IndexedMesh(std::string_view material, std::string_view texture,
                                        const std::vector<Triangle>& triangles,
                                        const std::vector<std::string>& points = {}) {
    ChunkBytes b;
    const size_t file = b.Open("RIRF");
    b.Tag("IDXM");
    const size_t info = b.Open("INFO");
    b.U32(100);
    for (int i = 0; i < 3; ++i) b.F32(0.0f);  // position
    for (int i = 0; i < 3; ++i) b.F32(0.0f);  // orientation x, y, z
    b.F32(1.0f);                              // w
    b.U32(1);                                 // chunks
    b.Close(info);
    const size_t chnk = b.Open("CHNK");
    b.U32(100);
    b.U32(0);
    WriteMATL103(b, material, texture);
    WriteGEOM101(b, triangles);
    b.Close(chnk);
    if (!points.empty()) WriteATCH(b, points);
    b.Close(file);
    return b.bytes;
}

// An ".lm" of one distance level (100.0) holding one chunk of one material:
// INFO 100, MATT with MATL 103, ATCH when there are points, MESH with LCHK and GEOM 101.
inline std::vector<uint8_t> LODMesh(std::string_view material, std::string_view texture,
                                    const std::vector<Triangle>& triangles, const std::vector<std::string>& points) {
    ChunkBytes b;
    const size_t file = b.Open("RIRF");
    b.Tag("LODM");
    const size_t info = b.Open("INFO");
    b.U32(100);
    for (int i = 0; i < 3; ++i) b.F32(0.0f);  // position
    for (int i = 0; i < 3; ++i) b.F32(0.0f);  // orientation x, y, z
    b.F32(1.0f);                              // w
    b.U32(1);                                 // levels
    b.U32(0);                                 // measured from the centre
    b.F32(0.0f);                              // offset
    b.F32(1.0f);                              // multiplier
    for (int i = 0; i < 3; ++i) b.F32(0.0f);  // animation, render and attachment cut-offs
    b.U32(0);                                 // named levels
    b.Close(info);
    const size_t matt = b.Open("MATT");
    b.U32(100);
    b.U32(1);
    WriteMATL103(b, material, texture);
    b.Close(matt);
    if (!points.empty()) WriteATCH(b, points);
    const size_t mesh = b.Open("MESH");
    b.U32(100);
    b.U32(1);  // chunks
    b.U32(0);  // weights per vertex
    b.U32(0);  // matrices per chunk
    b.F32(100.0f);
    const size_t lchk = b.Open("LCHK");
    b.U32(100);
    b.U32(0);
    b.U32(0);  // material
    WriteGEOM101(b, triangles);
    b.Close(lchk);
    b.Close(mesh);
    b.Close(file);
    return b.bytes;
}

// A compiled texture file that loads.
inline std::vector<uint8_t> TextureFile() { return texbytes::CompiledTexture(); }

// TGA, 2x1, 24-bit, uncompressed.
inline std::vector<uint8_t> Tga2x1() {
    return {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x02, 0x00, 0x01, 0x00, 0x18, 0x20, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff};
}

}  // namespace meshbytes
