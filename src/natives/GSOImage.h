// The script class Image: a picture scripts make empty or load from an
// asset's files, and draw points, shapes, other images and text on.
#pragma once
#include <cstdint>
#include <memory>

#include "natives/NativeObject.h"
#include "ryn/Bitmap.h"
#include "ryn/PString.h"

class TTFont;

namespace GSRuntime {
class GSContext;
class GSMachine;
class GSStack;
}  // namespace GSRuntime

class GSOImage final : public GSONativeObject {
public:
    // A new Image without a picture, bound to its class in the context and
    // holding one count; null when the class record is missing or memory
    // runs out.
    static GSOImage* Create(GSRuntime::GSContext* context);
    // A new Image holding the picture of the file `fileName` inside the
    // content folder `archiveName` (a name or a path); null when the name
    // leaves the folder or the file cannot be read, decoded or is too large.
    static GSOImage* LoadFromFile(GSRuntime::GSContext* context, const char* archiveName, const char* fileName);

    // The picture, or null without one.
    const Ryn::Bitmap* Picture() const { return bitmap_.get(); }
    uint32_t LineColor() const { return lineColor_; }
    uint32_t FillColor() const { return fillColor_; }
    const Ryn::PString& FontName() const { return fontName_; }
    int32_t FontSize() const { return fontSize_; }
    // Raised by every call that changes the picture.
    int32_t ChangeCount() const { return changes_; }

    void Clear(GSRuntime::GSStack* stack);
    void Resize(GSRuntime::GSStack* stack);
    void GetWidth(GSRuntime::GSStack* stack);
    void GetHeight(GSRuntime::GSStack* stack);
    void SetLineColor(GSRuntime::GSStack* stack);
    void SetFillColor(GSRuntime::GSStack* stack);
    void DrawPoint(GSRuntime::GSStack* stack);
    void DrawRect(GSRuntime::GSStack* stack);
    void DrawLine(GSRuntime::GSStack* stack);
    void DrawCircle(GSRuntime::GSStack* stack);
    void DrawTriangle(GSRuntime::GSStack* stack);
    void DrawImageAt(GSRuntime::GSStack* stack);
    void DrawImageInto(GSRuntime::GSStack* stack);
    void DrawImagePart(GSRuntime::GSStack* stack);
    void SetTextFont(GSRuntime::GSStack* stack);
    void MeasureTextWidth(GSRuntime::GSStack* stack);
    void DrawText(GSRuntime::GSStack* stack);
    void ExportImage(GSRuntime::GSStack* stack);
    void ImportImage(GSRuntime::GSStack* stack);

private:
    template <class T, class... Args>
    friend T* MakeNativeObject(ScriptClassRecord record, GSRuntime::GSContext* context, Args&&... args);
    GSOImage();
    // Drops the picture; sizes above 0 make one in the fill colour.
    void ClearTo(int32_t width, int32_t height);
    // The (sourceWidth x sourceHeight) area of source at (sx, sy) to (x, y)
    // unscaled; (width x height) is the destination's size, which matters
    // only for a copy onto itself.
    void CopyFrom(const GSOImage& source, int64_t x, int64_t y, int64_t width, int64_t height, int64_t sx, int64_t sy,
                  int64_t sourceWidth, int64_t sourceHeight);
    // The current font from the font cache, or null.
    std::shared_ptr<TTFont> Font() const;

    std::unique_ptr<Ryn::Bitmap> bitmap_;
    uint32_t lineColor_;
    uint32_t fillColor_ = 0;
    Ryn::PString fontName_;
    int32_t fontSize_;
    int32_t changes_ = 0;
};
