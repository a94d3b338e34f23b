// The programs and combiner set-ups of the program's materials, as data: the
// texts handed to the kernel's program managers, the registers their
// constants live in, and the fixed-function stage set-ups.
#pragma once
#include <array>
#include <string_view>

#include "ryn/TextureStage.h"

namespace Ryn {
class GeometryChunk;
}

namespace KorvexPrograms {

// The chunk property a gloss chunk's rust age lives in (0 new, 0.5 and up
// rusted through), read by the gloss-rust and bump-gloss materials.
inline constexpr char kRustAgeProperty[] = "RustAge";

// A gloss chunk's arrays: the second vertex stream shared (unless the chunk
// keeps its arrays apart), and, for the materials that rust, a rust age of 0.
void ShareSecondStream(Ryn::GeometryChunk& chunk);
void AddRustAge(Ryn::GeometryChunk& chunk);
// The chunk's rust age; 0 when it has none.
float RustAgeOf(const Ryn::GeometryChunk& chunk);

// The vertex program file of the bump materials and the argument each of its
// programs is created with.
inline constexpr char kBumpVertexFile[] = "KorvexBumpMaterial_Vtx";
inline constexpr int kBumpVertexArgument = 99;

// Vertex programs in that file.
inline constexpr char kBumpParallelVertex[] = "KorvexBump_ParallelLight";
inline constexpr char kBumpSpotVertex[] = "KorvexBump_SpotLight";
inline constexpr char kBumpEnvParallelVertex[] = "KorvexBumpEnv_ParallelLight";
inline constexpr char kBumpEnvSpotVertex[] = "KorvexBumpEnv_SpotLight";
inline constexpr char kBumpGlossParallelVertex[] = "KorvexBumpGloss_ParallelLight";
inline constexpr char kBumpGlossSpotVertex[] = "KorvexBumpGloss_SpotLight";

// Pixel programs.
inline constexpr char kBumpParallelPixel[] = "KorvexBumpMat_ParallelLight";
inline constexpr char kBumpEnvParallelPixel[] = "KorvexBumpEnvMat_ParallelLight";
inline constexpr char kBumpEnvSpotPixel[] = "KorvexBumpEnvMat_SpotLight";
inline constexpr char kBumpGlossParallelPixel[] = "KorvexBumpGlossMat_ParallelLight";
inline constexpr char kBumpGlossSpotPixel[] = "KorvexBumpGlossMat_SpotLight";
inline constexpr char kBumpRustParallelPixel[] = "KorvexBumpRustMat_ParallelLight";

// Program-local registers of the vertex programs.
namespace VertexLocal {
inline constexpr int kLightColor = 4;      // light colour x material colour
inline constexpr int kLightPosition = 5;   // object space
inline constexpr int kSpotData = 6;        // x cos(spot angle), y 1 / range
inline constexpr int kLightDirection = 7;  // object space, normalised
inline constexpr int kLightAmbient = 8;    // light ambient x material ambient
inline constexpr int kBasisX = 9;          // three basis vectors of the light direction
inline constexpr int kBasisY = 10;
inline constexpr int kBasisZ = 11;
inline constexpr int kGlobalAmbient = 12;
inline constexpr int kCameraPosition = 13;  // object space
}  // namespace VertexLocal

// Constant registers of the pixel programs.
namespace PixelConstant {
inline constexpr int kLightDiff = 0;
inline constexpr int kLightAmb = 1;  // alpha must stay 1
inline constexpr int kSpecular = 2;
// The gloss and rust programs put their own constant in 2, Specular in 3.
inline constexpr int kLerp = 2;
inline constexpr int kRustColor = 2;
inline constexpr int kGlossSpecular = 3;
}  // namespace PixelConstant

// The text of the vertex program file.
std::string_view BumpVertexFileText();

struct NamedText {
    std::string_view name;
    std::string_view text;
};
// The six pixel program texts under their names.
const std::array<NamedText, 6>& BumpPixelPrograms();
// The pixel program text of the name; empty when there is none.
std::string_view BumpPixelProgramText(std::string_view name);

// The combiner set-ups of the fixed-function materials, A to K.
enum class CombinerSetup { A, B, C, D, E, F, G, H, I, J, K, kCount };
const Ryn::TextureArgs& Combiner(CombinerSetup setup);

// The state blocks a plug-in makes: stage set and the two set-ups.
struct StateBlockRecipe {
    int stageSet;
    CombinerSetup first;
    CombinerSetup second;
};
// Gloss rust: four blocks in this order; the gloss pass applies the first
// two, the rust pass the last two.
inline constexpr std::array<StateBlockRecipe, 4> kGlossRustBlocks = {{{0, CombinerSetup::A, CombinerSetup::B},
                                                                      {1, CombinerSetup::C, CombinerSetup::D},
                                                                      {0, CombinerSetup::E, CombinerSetup::F},
                                                                      {1, CombinerSetup::G, CombinerSetup::D}}};
inline constexpr StateBlockRecipe kOneTexNoAlphaBlock = {0, CombinerSetup::A, CombinerSetup::B};
inline constexpr std::array<StateBlockRecipe, 2> kMultiPFXBlocks = {
    {{0, CombinerSetup::H, CombinerSetup::I}, {1, CombinerSetup::J, CombinerSetup::K}}};

}  // namespace KorvexPrograms
