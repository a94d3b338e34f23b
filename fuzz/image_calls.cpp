// libFuzzer target for the Image natives: the bytes are a sequence of calls
// on two Images (each may draw on itself or the other), with coordinates,
// radii and colours taken raw or from the integers' and sizes' edges. Every
// call must end without touching memory it does not own; pictures stay
// inside the size bounds; the context's end gives the heap back whole.
// Accepted sizes are kept small (a side up to 16,384, the other at most
// 4,097 only with a short one) so two pictures fit the run's memory; the
// refused ones (65536^2, 16385, the integers' ends) are all reachable.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "natives/GSOImage.h"
#include "natives/NativeClasses.h"
#include "natives/NativeSources.h"
#include "ryn/PString.h"
#include "ryn/PackedHeap.h"
#include "script/runtime/GSThread.h"
#include "ScratchFolder.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

using namespace GSRuntime;

// One script function per native, taking the image first; the texts come
// from a small table the script holds.
const char* const kRunner = R"(include "gs.gs"
include "Constructors.gs"

class Runner
{
  string Text(int i) {
    if (i == 0) return "";
    if (i == 1) return "Abc 123";
    if (i == 2) return ")" "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" R"(";
    if (i == 3) return ")" "\xFF\xC3\xE2\x82" R"(";
    return "The quick brown fox jumps over the lazy dog";
  }
  string Font(int i) {
    if (i == 0) return "swiss";
    if (i == 1) return "Roman";
    if (i == 2) return "modern";
    return "x";
  }
  public void Clear(Image a, int w, int h) { a.Clear(w, h); }
  public void Resize(Image a, int w, int h, bool scale) { a.Resize(w, h, scale); }
  public void Line(Image a, float r, float g, float b, float o) { a.SetLineColor(r, g, b, o); }
  public void Fill(Image a, float r, float g, float b, float o) { a.SetFillColor(r, g, b, o); }
  public void Point(Image a, int x, int y) { a.DrawPoint(x, y); }
  public void Rect(Image a, int x1, int y1, int x2, int y2) { a.DrawRect(x1, y1, x2, y2); }
  public void Segment(Image a, int x1, int y1, int x2, int y2) { a.DrawLine(x1, y1, x2, y2); }
  public void Circle(Image a, int x, int y, int r) { a.DrawCircle(x, y, r); }
  public void Triangle(Image a, int x1, int y1, int x2, int y2, int x3, int y3) {
    a.DrawTriangle(x1, y1, x2, y2, x3, y3);
  }
  public void Copy(Image a, int x, int y, Image s) { a.DrawImage(x, y, s); }
  public void CopyInto(Image a, int x1, int y1, int x2, int y2, Image s) { a.DrawImage(x1, y1, x2, y2, s); }
  public void CopyPart(Image a, int x1, int y1, int x2, int y2, Image s, int sx1, int sy1, int sx2, int sy2) {
    a.DrawImage(x1, y1, x2, y2, s, sx1, sy1, sx2, sy2);
  }
  public void SetFont(Image a, int f, int points) { a.SetTextFont(Font(f), points); }
  public void Write(Image a, int x, int y, int t) { a.DrawText(x, y, Text(t)); }
  public int Measure(Image a, int t) { return a.MeasureTextWidth(Text(t)); }
  public void Exchange(Image a) { a.ImportImage(a.ExportImage()); }
};
)";

struct World {
    World() {
        std::vector<ScriptHarness::Source> libraries{{"start.gs", "include \"gs.gs\"\nclass Start { };\n"}};
        for (const ScriptHarness::Source& source : ClassLibrarySources()) libraries.push_back(source);
        Require(harness.Load(libraries));
        Require(registration.Register());
        if (!harness.Load({{"runner.gs", kRunner}})) {
            std::fprintf(stderr, "runner: %s\n", harness.error.c_str());
            std::abort();
        }
    }

    ScriptHarness harness;
    NativeRegistration registration{harness.Machine(), harness.Folder()};
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word() {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) word |= uint32_t(Byte()) << (8 * i);
        return word;
    }
    // A coordinate: an edge of the integers or of the bounds, a small one, or any.
    int32_t Coordinate() {
        static const int32_t kEdges[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, -1, 0, 1, 16384, -16384, 65536};
        const uint8_t pick = Byte();
        if (pick < 64) return kEdges[pick % (sizeof kEdges / sizeof kEdges[0])];
        if (pick < 192) return int32_t(Byte()) - 64;
        return int32_t(Word());
    }
    // A size: small, or one of the bounds' edges.
    int32_t Side() {
        static const int32_t kEdges[] = {0, -1, 16384, 16385, 4097, 65536, INT32_MAX, INT32_MIN};
        const uint8_t pick = Byte();
        if (pick < 64) return kEdges[pick % (sizeof kEdges / sizeof kEdges[0])];
        return int32_t(Byte() % 48);
    }
    // Any float, or one of the usual components.
    float Component() {
        static const float kUsual[] = {0.0f, 1.0f, 0.5f, -1.0f, 2.0f};
        const uint8_t pick = Byte();
        if (pick < 128) return kUsual[pick % (sizeof kUsual / sizeof kUsual[0])];
        const uint32_t bits = Word();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Sizes a picture could take that would take too much of the run's memory
// (two pictures and a resize's copy); the refused ones are all let through.
bool TooLarge(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || w > Ryn::Bitmap::kMaxSide || h > Ryn::Bitmap::kMaxSide) return false;
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    return pixels * 4 <= Ryn::Bitmap::kMaxPixelBytes && pixels > (uint64_t(1) << 22);
}

void CheckBounds(const GSOImage& image) {
    const Ryn::Bitmap* picture = image.Picture();
    if (!picture) return;
    Require(picture->Width() > 0 && picture->Width() <= Ryn::Bitmap::kMaxSide);
    Require(picture->Height() > 0 && picture->Height() <= Ryn::Bitmap::kMaxSide);
    Require(uint64_t(picture->Width()) * uint64_t(picture->Height()) * 4 <= Ryn::Bitmap::kMaxPixelBytes);
}

}  // namespace

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
// The font library loads its configuration once and keeps it for the
// process's life; what it holds at exit is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once and never destroyed (the machine is still in use at exit);
    // only the harness's folder goes then.
    static World* world = [] {
        auto* made = new World;
        fuzz_scratch::RemoveAtExit(made->harness.Folder());
        return made;
    }();
    ScriptHarness& harness = world->harness;
    Ryn::PackedHeap& heap = Ryn::PackedHeap::GSContext();
    const std::size_t before = heap.BytesInUse();

    GSObject* runner = harness.Make("Runner");
    Require(runner != nullptr);
    GSOImage* images[2] = {GSOImage::Create(harness.Context()), GSOImage::Create(harness.Context())};
    Require(images[0] && images[1]);
    Input in(data, size);
    for (int call = 0; call < 64 && !in.Empty(); ++call) {
        const uint8_t op = in.Byte();
        GSOImage& image = *images[op >> 7];
        const GSArgument target = GSArgument::Reference(image.GetScriptReference());
        const GSArgument other = GSArgument::Reference(images[(op >> 6) & 1]->GetScriptReference());
        auto c = [&] { return GSArgument::Int(in.Coordinate()); };
        auto f = [&] { return GSArgument::Float(in.Component()); };
        auto run = [&](const char* signature, std::initializer_list<GSArgument> arguments) {
            harness.Run(runner, signature, nullptr, arguments);
        };
        switch (op % 16) {
            case 0:
            case 1: {
                const int32_t w = in.Side(), h = in.Side();
                if (TooLarge(w, h)) break;
                if (op % 16 == 0) {
                    run("$void@Runner::Clear(Image,int,int)", {target, GSArgument::Int(w), GSArgument::Int(h)});
                } else {
                    run("$void@Runner::Resize(Image,int,int,bool)",
                        {target, GSArgument::Int(w), GSArgument::Int(h), GSArgument::Bool(in.Byte() & 1)});
                }
                break;
            }
            case 2: run("$void@Runner::Line(Image,float,float,float,float)", {target, f(), f(), f(), f()}); break;
            case 3: run("$void@Runner::Fill(Image,float,float,float,float)", {target, f(), f(), f(), f()}); break;
            case 4: run("$void@Runner::Point(Image,int,int)", {target, c(), c()}); break;
            case 5: run("$void@Runner::Rect(Image,int,int,int,int)", {target, c(), c(), c(), c()}); break;
            case 6: run("$void@Runner::Segment(Image,int,int,int,int)", {target, c(), c(), c(), c()}); break;
            case 7: run("$void@Runner::Circle(Image,int,int,int)", {target, c(), c(), c()}); break;
            case 8:
                run("$void@Runner::Triangle(Image,int,int,int,int,int,int)", {target, c(), c(), c(), c(), c(), c()});
                break;
            case 9: run("$void@Runner::Copy(Image,int,int,Image)", {target, c(), c(), other}); break;
            case 10:
                run("$void@Runner::CopyInto(Image,int,int,int,int,Image)", {target, c(), c(), c(), c(), other});
                break;
            case 11:
                run("$void@Runner::CopyPart(Image,int,int,int,int,Image,int,int,int,int)",
                    {target, c(), c(), c(), c(), other, c(), c(), c(), c()});
                break;
            case 12: {
                static const int32_t kSizes[] = {12, 20, 8, 0, -1, 600, 512, INT32_MAX, INT32_MIN};
                const int32_t fontSize = kSizes[in.Byte() % (sizeof kSizes / sizeof kSizes[0])];
                run("$void@Runner::SetFont(Image,int,int)",
                    {target, GSArgument::Int(in.Byte() % 4), GSArgument::Int(fontSize)});
                break;
            }
            case 13:
                run("$void@Runner::Write(Image,int,int,int)", {target, c(), c(), GSArgument::Int(in.Byte() % 5)});
                break;
            case 14: {
                GSWord width = 0;
                if (harness.Run(runner, "$int@Runner::Measure(Image,int)", &width,
                                {target, GSArgument::Int(in.Byte() % 5)}) == ER_Done) {
                    Require(WordInt(width) >= 0);
                }
                break;
            }
            default: run("$void@Runner::Exchange(Image)", {target}); break;
        }
        CheckBounds(image);
    }
    for (GSOImage* image : images) Release(image->GetScriptReference());
    harness.EndContext();
    harness.log.clear();
    Require(heap.BytesInUse() == before);
    Ryn::PString::cache.CollectGarbage();
    return 0;
}
