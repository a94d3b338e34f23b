// The null display: draws nothing, answers capability queries and keeps what
// callers set (render state, stage textures, passes drawn, frames) so that
// tests can read it back. Buffers live in memory; test switches make their
// creation or filling fail. It also keeps the vertex types by id.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "ryn/Color.h"
#include "ryn/LightTarget.h"
#include "ryn/PString.h"
#include "ryn/TextureStage.h"
#include "ryn/Vector.h"
#include "ryn/VertexType.h"

namespace Ryn {

class GeometryChunk;
class Program;
class Texture;

// Capability codes of the display's query.
namespace DisplayCapability {
inline constexpr int kTextureCombiners = 1;
inline constexpr int kVertexPrograms = 17;
inline constexpr int kPixelPrograms = 21;
inline constexpr int kHardwareSkinning = 29;
inline constexpr int kSharedVertexBuffers = 31;  // not offered by a fresh display
}  // namespace DisplayCapability

// Capabilities a fresh display reports.
inline constexpr int kDefaultDisplayCapabilities[] = {
    DisplayCapability::kTextureCombiners, DisplayCapability::kVertexPrograms, DisplayCapability::kPixelPrograms,
    DisplayCapability::kHardwareSkinning};

inline constexpr int kDefaultTextureStageCount = 4;
inline constexpr uint32_t kDefaultVertexColor = 0xFFFFFFFFu;
// No buffer is larger: sizes come from content files.
inline constexpr size_t kMaxDisplayBufferBytes = size_t{256} << 20;

// Blend factors as the display numbers them.
namespace BlendFactor {
inline constexpr uint32_t kZero = 0;
inline constexpr uint32_t kOne = 1;
inline constexpr uint32_t kSourceAlpha = 4;
inline constexpr uint32_t kInverseSourceAlpha = 5;
}  // namespace BlendFactor

enum class DisplayState : int {
    kFogMode,
    kCullMode,
    kBlending,
    kBlendSource,
    kBlendDestination,
    kAlphaTest,
    kDepthWrite,
    kColorMaterial,
    kCount
};

// Texture-coordinate generation of a stage.
namespace TexGen {
inline constexpr int kNone = 0;              // the vertex's own coordinates
inline constexpr int kCameraReflection = 1;  // reflection vector in camera space
inline constexpr int kSphereMap = 2;
}  // namespace TexGen

inline constexpr int kMaxTextureStages = 8;
inline constexpr int kStageSets = 2;

// Applying or releasing the state block of a stage set.
struct StateBlockEvent {
    bool applied;
    int stageSet;
    const TextureStageStateBlock* block;  // identity only; null for a release
};

// What was in force when a pass was drawn. Pointers are identities for tests
// to compare; the display never reads through them.
struct PassRecord {
    const GeometryChunk* chunk = nullptr;
    PString vertexProgram;  // empty: fixed function
    PString pixelProgram;   // empty: texture stages
    Matrix4 world;
    std::map<int, Vector4> vertexLocals;
    std::map<int, Vector4> pixelConstants;
    std::array<uint32_t, static_cast<int>(DisplayState::kCount)> states{};
    std::array<const Texture*, kMaxTextureStages> stageTextures{};
    std::array<Matrix4, kMaxTextureStages> textureTransforms{};
    std::array<int, kMaxTextureStages> texGen{};
    std::array<Color, kMaxTextureStages> stageConstants{};
    std::array<const TextureStageStateBlock*, kStageSets> stateBlocks{};
    Color globalAmbient;
    size_t lightCount = 0;
    float lightingFactor = 0.0f;
    // A range of primitives with indices of its own; otherwise the whole chunk.
    bool primitives = false;
    std::vector<uint16_t> indices;
    uint32_t primitiveCount = 0;
    uint32_t primitiveType = 0;

    uint32_t State(DisplayState state) const { return states[static_cast<int>(state)]; }
};

class DisplayBuffer {
public:
    explicit DisplayBuffer(size_t bytes) : bytes_(bytes) {}
    // The first `filled` bytes copied from `data`, only the rest zeroed.
    DisplayBuffer(size_t bytes, const void* data, size_t filled) {
        bytes_.reserve(bytes);
        const auto* from = static_cast<const uint8_t*>(data);
        bytes_.assign(from, from + filled);
        bytes_.resize(bytes);
    }
    uint8_t* Data() { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

class Display {
public:
    Display();

    bool HasCapability(int code) const { return capabilities_.count(code) != 0; }
    void SetCapability(int code, bool present);
    int GetTextureStageCount() const { return textureStageCount_; }
    void SetTextureStageCount(int count);  // 1 to 8

    uint32_t GetFrameCount() const { return frameCount_; }
    void EndFrame() { ++frameCount_; }
    uint32_t GetDefaultVertexColor() const { return defaultVertexColor_; }

    // Null when no type has the id.
    const VertexType* FindVertexType(uint32_t id) const;
    // False for id 0 or an id already taken.
    bool RegisterVertexType(const VertexType& type);
    // Registrations asked for, taken or not.
    uint32_t GetVertexTypeRegistrationCount() const { return vertexTypeRegistrations_; }

    // A zeroed buffer of the size; null above kMaxDisplayBufferBytes or while
    // the creation switch is on.
    std::unique_ptr<DisplayBuffer> CreateBuffer(size_t bytes) const;
    std::unique_ptr<DisplayBuffer> CreateVertexBuffer(uint32_t vertexCount, uint32_t vertexSize) const;
    std::unique_ptr<DisplayBuffer> CreateIndexBuffer(uint32_t indexCount) const;
    // The buffer manager's copy into a buffer; false when it does not fit or
    // while the fill switch is on.
    bool FillBuffer(DisplayBuffer& buffer, const void* data, size_t bytes) const;
    // CreateBuffer then FillBuffer in one step, so the filled part is not
    // zeroed first; null when either would fail.
    std::unique_ptr<DisplayBuffer> CreateFilledBuffer(size_t bytes, const void* data, size_t filled) const;

    // Test switches.
    void SetBufferCreationFails(bool fails) { creationFails_ = fails; }
    void SetBufferFillFails(bool fails) { fillFails_ = fails; }

    void SetState(DisplayState state, uint32_t value);
    uint32_t GetState(DisplayState state) const;
    // Stage textures are not counted: the caller keeps its texture alive while set.
    bool SetTexture(int stage, Texture* texture);
    Texture* GetTexture(int stage) const;
    void ClearTexture(int stage) { SetTexture(stage, nullptr); }

    // The record tests read: transforms, program registers, stage set-ups,
    // and one entry per pass drawn with what was in force.
    void SetWorldTransform(const Matrix4& world) { world_ = world; }
    const Matrix4& GetWorldTransform() const { return world_; }
    void SetVertexProgramLocal(int reg, const Vector4& value) { vertexLocals_[reg] = value; }
    Vector4 GetVertexProgramLocal(int reg) const;  // zero when never set
    void SetPixelProgramConstant(int reg, const Vector4& value) { pixelConstants_[reg] = value; }
    Vector4 GetPixelProgramConstant(int reg) const;
    // Null switches back to fixed function.
    void EnableVertexProgram(const Program* program);
    void EnablePixelProgram(const Program* program);
    void DisablePixelProgram() { EnablePixelProgram(nullptr); }
    const PString& GetVertexProgram() const { return vertexProgram_; }
    const PString& GetPixelProgram() const { return pixelProgram_; }

    void SetTextureTransform(int stage, const Matrix4& transform);
    void ResetTextureTransform(int stage) { SetTextureTransform(stage, Matrix4::Identity()); }
    Matrix4 GetTextureTransform(int stage) const;
    void SetTexGen(int stage, int mode);
    int GetTexGen(int stage) const;
    void SetTextureStageConstant(int stage, const Color& colour);
    Color GetTextureStageConstant(int stage) const;
    void SetGlobalAmbient(const Color& colour) { globalAmbient_ = colour; }
    const Color& GetGlobalAmbient() const { return globalAmbient_; }
    // The lighting set-up in force for the next passes.
    void SetLighting(const LightList* lights, float factor);

    // A new block (one reference), or null while the failure switch says so.
    TextureStageStateBlock* CreateStateBlock(int stageSet, const TextureArgs& first, const TextureArgs& second);
    // Tests: after this many more successes every creation fails; -1 never.
    void SetStateBlockCreationFailsAfter(int successes) { blockSuccessesLeft_ = successes; }
    void ApplyStateBlock(const TextureStageStateBlock& block);
    void ReleaseStateBlock(int stageSet);
    const TextureStageStateBlock* GetAppliedStateBlock(int stageSet) const;
    const std::vector<StateBlockEvent>& GetStateBlockEvents() const { return blockEvents_; }

    // Draws nothing: records a pass of the whole chunk, or of a primitive
    // range with its own indices, under the state in force.
    void DrawChunk(const GeometryChunk* chunk);
    void DrawPrimitives(const GeometryChunk* chunk, uint32_t indexCount, const uint16_t* indices,
                        uint32_t primitiveCount, uint32_t primitiveType);
    void RecordPass() { DrawChunk(nullptr); }
    uint32_t GetPassCount() const { return static_cast<uint32_t>(passes_.size()); }
    const std::vector<PassRecord>& GetPasses() const { return passes_; }
    void ClearRecord();

    // Colours as content files store them (0xAARRGGBB) into the display's own
    // order, which for the null display is the same.
    static void ConvertColorArray(const uint32_t* in, uint32_t* out, size_t count);

private:
    PassRecord Snapshot(const GeometryChunk* chunk) const;

    std::set<int> capabilities_;
    int textureStageCount_ = kDefaultTextureStageCount;
    uint32_t frameCount_ = 0;
    uint32_t defaultVertexColor_ = kDefaultVertexColor;
    // Held by pointer: chunks keep the address.
    std::vector<std::unique_ptr<VertexType>> vertexTypes_;
    uint32_t vertexTypeRegistrations_ = 0;
    bool creationFails_ = false;
    bool fillFails_ = false;
    uint32_t states_[static_cast<int>(DisplayState::kCount)] = {};
    Texture* stages_[kMaxTextureStages] = {};
    Matrix4 world_;
    std::map<int, Vector4> vertexLocals_;
    std::map<int, Vector4> pixelConstants_;
    PString vertexProgram_;
    PString pixelProgram_;
    std::array<Matrix4, kMaxTextureStages> textureTransforms_{};
    std::array<int, kMaxTextureStages> texGen_{};
    std::array<Color, kMaxTextureStages> stageConstants_{};
    Color globalAmbient_{0, 0, 0, 1};
    size_t lightCount_ = 0;
    float lightingFactor_ = 0.0f;
    int blockSuccessesLeft_ = -1;
    std::array<const TextureStageStateBlock*, kStageSets> appliedBlocks_{};
    std::vector<StateBlockEvent> blockEvents_;
    std::vector<PassRecord> passes_;
};

}  // namespace Ryn
