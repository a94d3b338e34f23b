/*
 * Setters overwrite the current value only; a draw call copies the draw state through Snapshot
 * into the list of passes, so state must be set before the draw it is meant for. State blocks also
 * leave a list of events in call order. A stage out of range is refused or ignored, while a bad
 * DisplayState goes to an assertion. Textures and applied blocks are bare pointers that this class
 * does not free.
 */
#include "ryn/Display.h"

#include <algorithm>

#include "os/Assert.h"
#include "ryn/GeometryChunk.h"
#include "ryn/Program.h"

namespace Ryn {

Display::Display() : capabilities_(std::begin(kDefaultDisplayCapabilities), std::end(kDefaultDisplayCapabilities)) {
    // Depth writes and back-face culling are on until a material changes them.
    states_[static_cast<int>(DisplayState::kDepthWrite)] = 1;
    states_[static_cast<int>(DisplayState::kCullMode)] = 1;
    RegisterVertexType(PackedVertexPNT::vertexType);
    RegisterVertexType(PackedVertexPCT::vertexType);
    RegisterVertexType(PackedVertexPNTA::vertexType);
}

void Display::SetCapability(int code, bool present) {
    if (present)
        capabilities_.insert(code);
    else
        capabilities_.erase(code);
}

void Display::SetTextureStageCount(int count) {
    textureStageCount_ = std::clamp(count, 1, kMaxTextureStages);
    // Snapshot copies all eight slots whatever the count, so a texture left in a dropped stage
    // would still show in later passes. Going from 4 stages to 2 clears slots 2 to 7.
    for (int stage = textureStageCount_; stage < kMaxTextureStages; ++stage) stages_[stage] = nullptr;
}

const VertexType* Display::FindVertexType(uint32_t id) const {
    for (const auto& type : vertexTypes_) {
        if (type->id == id) return type.get();
    }
    return nullptr;
}

bool Display::RegisterVertexType(const VertexType& type) {
    ++vertexTypeRegistrations_;
    if (type.id == 0 || FindVertexType(type.id) != nullptr) return false;
    // The copy has an allocation of its own, so a pointer from FindVertexType stays good when the
    // vector grows.
    vertexTypes_.push_back(std::make_unique<VertexType>(type));
    return true;
}

std::unique_ptr<DisplayBuffer> Display::CreateBuffer(size_t bytes) const {
    if (creationFails_ || bytes > kMaxDisplayBufferBytes) return nullptr;
    return std::make_unique<DisplayBuffer>(bytes);
}

std::unique_ptr<DisplayBuffer> Display::CreateVertexBuffer(uint32_t vertexCount, uint32_t vertexSize) const {
    // Widened before multiplying: 65536 vertices of 65536 bytes would wrap to 0 in 32 bits and
    // give an empty buffer. With a 64-bit size_t the product is 4 GiB, which CreateBuffer refuses.
    return CreateBuffer(static_cast<size_t>(vertexCount) * vertexSize);
}

std::unique_ptr<DisplayBuffer> Display::CreateIndexBuffer(uint32_t indexCount) const {
    return CreateBuffer(static_cast<size_t>(indexCount) * sizeof(uint16_t));
}

bool Display::FillBuffer(DisplayBuffer& buffer, const void* data, size_t bytes) const {
    if (fillFails_ || bytes > buffer.Size() || (bytes != 0 && data == nullptr)) return false;
    buffer.SetFilled(bytes);
    return true;
}

std::unique_ptr<DisplayBuffer> Display::CreateFilledBuffer(size_t bytes, const void* data, size_t filled) const {
    if (creationFails_ || bytes > kMaxDisplayBufferBytes || fillFails_ || filled > bytes ||
        (filled != 0 && data == nullptr))
        return nullptr;
    return std::make_unique<DisplayBuffer>(bytes, filled);
}

void Display::SetState(DisplayState state, uint32_t value) {
    const int index = static_cast<int>(state);
    KORVEX_ASSERT(index >= 0 && index < static_cast<int>(DisplayState::kCount));
    states_[index] = value;
}

uint32_t Display::GetState(DisplayState state) const {
    const int index = static_cast<int>(state);
    KORVEX_ASSERT(index >= 0 && index < static_cast<int>(DisplayState::kCount));
    return states_[index];
}

bool Display::SetTexture(int stage, Texture* texture) {
    if (stage < 0 || stage >= textureStageCount_) return false;
    stages_[stage] = texture;
    return true;
}

Texture* Display::GetTexture(int stage) const {
    return stage >= 0 && stage < textureStageCount_ ? stages_[stage] : nullptr;
}

Vector4 Display::GetVertexProgramLocal(int reg) const {
    // Looked up with find, so that asking for a register never set adds no entry for later passes
    // to carry.
    auto found = vertexLocals_.find(reg);
    return found == vertexLocals_.end() ? Vector4{} : found->second;
}

Vector4 Display::GetPixelProgramConstant(int reg) const {
    auto found = pixelConstants_.find(reg);
    return found == pixelConstants_.end() ? Vector4{} : found->second;
}

void Display::EnableVertexProgram(const Program* program) {
    // The name is kept, not the pointer, so two programs of the same name look alike in a pass
    // record.
    vertexProgram_ = program ? program->GetName() : PString();
}

void Display::EnablePixelProgram(const Program* program) { pixelProgram_ = program ? program->GetName() : PString(); }

void Display::SetTextureTransform(int stage, const Matrix4& transform) {
    if (stage >= 0 && stage < textureStageCount_) textureTransforms_[stage] = transform;
}

Matrix4 Display::GetTextureTransform(int stage) const {
    return stage >= 0 && stage < textureStageCount_ ? textureTransforms_[stage] : Matrix4::Identity();
}

void Display::SetTexGen(int stage, int mode) {
    if (stage >= 0 && stage < textureStageCount_) texGen_[stage] = mode;
}

int Display::GetTexGen(int stage) const {
    return stage >= 0 && stage < textureStageCount_ ? texGen_[stage] : TexGen::kNone;
}

void Display::SetTextureStageConstant(int stage, const Color& colour) {
    if (stage >= 0 && stage < textureStageCount_) stageConstants_[stage] = colour;
}

Color Display::GetTextureStageConstant(int stage) const {
    return stage >= 0 && stage < textureStageCount_ ? stageConstants_[stage] : Color{};
}

void Display::SetLighting(const LightList* lights, float factor) {
    // Just the size of the list is taken: a pass tells how many lights were in force, not which,
    // and lights added to the list later do not count until the next call.
    lightCount_ = lights ? lights->size() : 0;
    lightingFactor_ = factor;
}

TextureStageStateBlock* Display::CreateStateBlock(int stageSet, const TextureArgs& first, const TextureArgs& second) {
    if (stageSet < 0 || stageSet >= kStageSets) return nullptr;
    // A bad stage set has returned by now and uses up no success. From 2, two calls succeed and
    // bring the counter to 0, where it stays, so later calls fail; a negative value passes both
    // tests untouched.
    if (blockSuccessesLeft_ == 0) return nullptr;
    if (blockSuccessesLeft_ > 0) --blockSuccessesLeft_;
    return new TextureStageStateBlock(stageSet, first, second);
}

void Display::ApplyStateBlock(const TextureStageStateBlock& block) {
    KORVEX_ASSERT(block.GetStageSet() >= 0 && block.GetStageSet() < kStageSets);
    // The address is stored without taking a reference, so the caller must keep the block alive
    // for as long as anyone reads through the pointer.
    appliedBlocks_[block.GetStageSet()] = &block;
    blockEvents_.push_back({true, block.GetStageSet(), &block});
}

void Display::ReleaseStateBlock(int stageSet) {
    if (stageSet < 0 || stageSet >= kStageSets) return;
    appliedBlocks_[stageSet] = nullptr;
    blockEvents_.push_back({false, stageSet, nullptr});
}

const TextureStageStateBlock* Display::GetAppliedStateBlock(int stageSet) const {
    return stageSet >= 0 && stageSet < kStageSets ? appliedBlocks_[stageSet] : nullptr;
}

PassRecord Display::Snapshot(const GeometryChunk* chunk) const {
    // The record holds copies of the values, so later set calls leave it as it was. New draw state
    // needs a field in PassRecord and a line here, or tests cannot see it.
    PassRecord pass;
    pass.chunk = chunk;
    pass.vertexProgram = vertexProgram_;
    pass.pixelProgram = pixelProgram_;
    pass.world = world_;
    pass.vertexLocals = vertexLocals_;
    pass.pixelConstants = pixelConstants_;
    std::copy(std::begin(states_), std::end(states_), pass.states.begin());
    std::copy(std::begin(stages_), std::end(stages_), pass.stageTextures.begin());
    pass.textureTransforms = textureTransforms_;
    pass.texGen = texGen_;
    pass.stageConstants = stageConstants_;
    pass.stateBlocks = appliedBlocks_;
    pass.globalAmbient = globalAmbient_;
    pass.lightCount = lightCount_;
    pass.lightingFactor = lightingFactor_;
    return pass;
}

void Display::DrawChunk(const GeometryChunk* chunk) { passes_.push_back(Snapshot(chunk)); }

void Display::DrawPrimitives(const GeometryChunk* chunk, uint32_t indexCount, const uint16_t* indices,
                             uint32_t primitiveCount, uint32_t primitiveType) {
    PassRecord pass = Snapshot(chunk);
    pass.primitives = true;
    // Copied, so the caller may reuse its array after the call. With null indices the count is
    // ignored and the list stays empty, but the primitive count and type are still recorded.
    if (indices != nullptr) pass.indices.assign(indices, indices + indexCount);
    pass.primitiveCount = primitiveCount;
    pass.primitiveType = primitiveType;
    passes_.push_back(std::move(pass));
}

void Display::ClearRecord() {
    // Only the history goes; the state in force stays, and the next draw records it unchanged.
    passes_.clear();
    blockEvents_.clear();
}

void Display::ConvertColorArray(const uint32_t* in, uint32_t* out, size_t count) {
    // std::copy does not allow the output to begin inside the input, so converting in place skips
    // the copy.
    if (in != out) std::copy(in, in + count, out);
}

}  // namespace Ryn
