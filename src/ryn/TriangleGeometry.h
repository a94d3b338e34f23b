// The engine's geometry interfaces: something drawn with a stored matrix,
// and geometry made of triangles that answers questions about its faces.
#pragma once
#include <cstdint>

#include "ryn/Vector.h"

namespace Ryn {

class Display;
class Material;
class ViewPort;
class TriangleGeometry;

// One face: the geometry, the face within its chunk and the chunk.
struct ConstFaceDescriptor {
    const TriangleGeometry* geometry = nullptr;
    uint32_t face = 0;
    uint32_t chunk = 0;
};

class Geometry {
public:
    virtual ~Geometry() = default;
    // The matrix culling found for the view port, kept for drawing.
    void StoreMatrix(ViewPort* viewPort, const Matrix4& matrix) {
        storedViewPort_ = viewPort;
        storedMatrix_ = matrix;
    }
    const Matrix4& GetStoredMatrix() const { return storedMatrix_; }
    ViewPort* GetStoredViewPort() const { return storedViewPort_; }

protected:
    void InitInstance(const Geometry&) {}

private:
    ViewPort* storedViewPort_ = nullptr;
    Matrix4 storedMatrix_;
};

class TriangleGeometry : public Geometry {
public:
    virtual void RenderGeometry(Display& display, ViewPort& viewPort, const Matrix4& matrix, bool lit) = 0;
    virtual bool IsStale(const Display& display) const = 0;
    virtual void GetGlobalBoundingSphere(Vector3& centre, float& radius) const = 0;
    virtual void GetGlobalBoundingSphere(Vector3& centre, float& radius) = 0;
    virtual bool GetFaceNeighbour(ConstFaceDescriptor& out, const ConstFaceDescriptor& face, uint32_t edge) const = 0;
    virtual bool GetFaceNeighbour(ConstFaceDescriptor& out, const ConstFaceDescriptor& face, uint32_t edge) = 0;
    // The by-value forms call the slot before them; a face that cannot be
    // formed leaves the result at zero.
    virtual void GetFaceCentre(Vector3& out, const ConstFaceDescriptor& face) const = 0;
    virtual Vector3 GetFaceCentre(const ConstFaceDescriptor& face) const = 0;
    virtual void GetFaceNormal(Vector3& out, const ConstFaceDescriptor& face) const = 0;
    virtual Vector3 GetFaceNormal(const ConstFaceDescriptor& face) const = 0;
    virtual void GetFaceVertex(Vector3& out, const ConstFaceDescriptor& face, uint32_t corner) const = 0;
    virtual Vector3 GetFaceVertex(const ConstFaceDescriptor& face, uint32_t corner) const = 0;
    virtual void GetFaceMaterial(const Material*& out, const ConstFaceDescriptor& face) const = 0;
    virtual const Material* GetFaceMaterial(const ConstFaceDescriptor& face) const = 0;
    virtual void GetFaceMaterial(Material*& out, const ConstFaceDescriptor& face) = 0;
    virtual Material* GetFaceMaterial(const ConstFaceDescriptor& face) = 0;
};

}  // namespace Ryn
