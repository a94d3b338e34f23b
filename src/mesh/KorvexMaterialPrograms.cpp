/*
 * Holds the shader texts and fixed-function combiner rows of the materials as constant data, with
 * a few helpers for the chunks those materials draw. Pixel programs are found by name through one
 * table, while combiner set-ups are found by using the enum value as a row index, so the order of
 * the rows matters. Everything handed out is a view of, or a reference to, data that lives as long
 * as the program, so callers neither copy nor free it. The chunk helpers work together: one gives
 * a chunk its rust age, and another reads it back with a default for chunks without one.
 */
#include "mesh/KorvexMaterialPrograms.h"

#include "os/Assert.h"
#include "ryn/GeometryChunk.h"

namespace KorvexPrograms {

namespace {

// Engine program language 2.0: six programs as feature lists over the PNTA
// layout, sharing their parameters and constants.
constexpr std::string_view kBumpVertexFileText = R"(!!KVP2.0
# KorvexBumpMaterial_Vtx: per-pixel bump lighting over position, normal,
# texture coordinate 0 and the tangent in generic attribute 4.
layout PNTA
  position  v.position
  normal    v.normal
  texcoord0 v.texcoord[0]
  tangent   v.attrib[4]

param LightColor     program.local[4]   # light colour x material colour
param LightPosition  program.local[5]   # object space
param SpotData       program.local[6]   # x cos(spot angle), y 1 / light radius
param LightDirection program.local[7]   # object space, normalised
param LightAmbient   program.local[8]   # light ambient x material ambient
param BasisX         program.local[9]   # basis of the light direction
param BasisY         program.local[10]
param BasisZ         program.local[11]
param GlobalAmbient  program.local[12]  # optional
param CameraPosition program.local[13]  # object space

const Half   0.5
const Bias   0.05
const Up     0 1 0 0

output position color.primary color.secondary texcoord[0] texcoord[1] texcoord[2] texcoord[3] fog

program KorvexBump_ParallelLight      ParallelLight OneTex Fog
program KorvexBump_SpotLight          SpotLight OneTex Fog
program KorvexBumpGloss_ParallelLight ParallelLight OneTex Fog SphereMap
program KorvexBumpGloss_SpotLight     SpotLight OneTex Fog SphereMap
program KorvexBumpEnv_ParallelLight   ParallelLight OneTex Fog cubeMap
program KorvexBumpEnv_SpotLight       SpotLight OneTex Fog cubeMap
)";

// Pixel-shader 1.1 programs: t0 diffuse bitmap, t1 bump map with gloss in
// its alpha, t2 half-angle vector; v0 the interpolated light vector, v1 the
// per-vertex specular. Light the bump normal (diffuse x LightDiff + LightAmb,
// times the bitmap, doubled), add a specular term (normal . half-angle to
// about the 16th power, blended with the per-vertex specular by the normal's
// biased z, scaled by the gloss alpha); alpha from LightDiff.
constexpr std::string_view kBumpParallelPixelText = R"(ps.1.1
def c0 LightDiff 0.0 0.0 0.0 1.0
def c1 LightAmb  0.0 0.0 0.0 1.0
def c2 Specular  0.9 0.9 0.9 0.75
tex t0
tex t1
tex t2
dp3_sat r0, t1_bx2, v0_bx2
mad_sat r0.rgb, r0, c0, c1
mul_x2 r0.rgb, r0, t0
dp3_sat r1, t1_bx2, t2_bx2
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
lrp r1.rgb, t1_bias.b, r1, v1
mul r1.rgb, r1, t1.a
mad_sat r0.rgb, r1, c2, r0
+mov r0.a, c0.a
)";

// As the plain parallel program, with an environment colour from t3 mixed in by the bitmap's
// alpha. The lrp gives t0.a x t3 + (1 - t0.a) x lit bitmap, so an alpha of 0.25 shows a quarter
// environment and three quarters bitmap. It comes before the specular term, so highlights lie on
// top of the reflection.
constexpr std::string_view kBumpEnvParallelPixelText = R"(ps.1.1
def c0 LightDiff 0.0 0.0 0.0 1.0
def c1 LightAmb  0.0 0.0 0.0 1.0
def c2 Specular  0.9 0.9 0.9 0.75
tex t0
tex t1
tex t2
tex t3
dp3_sat r0, t1_bx2, v0_bx2
mad_sat r0.rgb, r0, c0, c1
mul_x2 r0.rgb, r0, t0
lrp r0.rgb, t0.a, t3, r0
dp3_sat r1, t1_bx2, t2_bx2
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
lrp r1.rgb, t1_bias.b, r1, v1
mul r1.rgb, r1, t1.a
mad_sat r0.rgb, r1, c2, r0
+mov r0.a, c0.a
)";

// The spot pass reads no t3: it adds light to the bitmap and highlights but no environment, which
// comes from the parallel program alone.
constexpr std::string_view kBumpEnvSpotPixelText = R"(ps.1.1
def c0 LightDiff 0.0 0.0 0.0 1.0
def c1 LightAmb  0.0 0.0 0.0 1.0
def c2 Specular  0.9 0.9 0.9 0.75
tex t0
tex t1
tex t2
dp3_sat r0, t1_bx2, v0_bx2
mad_sat r0.rgb, r0, c0, c1
mul_x2 r0.rgb, r0, t0
dp3_sat r1, t1_bx2, t2_bx2
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
lrp r1.rgb, t1_bias.b, r1, v1
mul r1.rgb, r1, t1.a
mad_sat r0.rgb, r1, c2, r0
+mov r0.a, c0.a
)";

// The reflection in t3 is added, not blended: t3 x c2 goes on top of the lit bitmap and saturates.
// With the gloss constant in c2, Specular moves to c3 here, so code that sets constants must use
// the gloss register numbers.
constexpr std::string_view kBumpGlossParallelPixelText = R"(ps.1.1
def c0 LightDiff 0.0 0.0 0.0 1.0
def c1 LightAmb  0.0 0.0 0.0 1.0
def c2 Lerp      0.0 0.0 1.0 1.0
def c3 Specular  0.9 0.9 0.9 0.75
tex t0
tex t1
tex t2
tex t3
dp3_sat r0, t1_bx2, v0_bx2
mad_sat r0.rgb, r0, c0, c1
mul_x2 r0.rgb, r0, t0
mad_sat r0.rgb, t3, c2, r0
dp3_sat r1, t1_bx2, t2_bx2
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
lrp r1.rgb, t1_bias.b, r1, v1
mul r1.rgb, r1, t1.a
mad_sat r0.rgb, r1, c3, r0
+mov r0.a, c0.a
)";

// Leaves t3 out, but keeps c2 to scale the highlight by its alpha: an alpha of 0.5 halves the
// specular term, and 0 removes it while the lit bitmap stays.
constexpr std::string_view kBumpGlossSpotPixelText = R"(ps.1.1
def c0 LightDiff 0.0 0.0 0.0 1.0
def c1 LightAmb  0.0 0.0 0.0 1.0
def c2 Lerp      0.0 0.0 1.0 1.0
def c3 Specular  0.9 0.9 0.9 0.75
tex t0
tex t1
tex t2
dp3_sat r0, t1_bx2, v0_bx2
mad_sat r0.rgb, r0, c0, c1
mul_x2 r0.rgb, r0, t0
dp3_sat r1, t1_bx2, t2_bx2
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
lrp r1.rgb, t1_bias.b, r1, v1
mul r1.rgb, r1, t1.a
mul r1.rgb, r1, c2.a
mad_sat r0.rgb, r1, c3, r0
+mov r0.a, c0.a
)";

// Fades the lit bitmap towards the flat colour in c2 by c2's alpha: at 0.2 the result is a fifth
// rust colour and four fifths bitmap, at 1 the bitmap is gone. The highlight is added after the
// fade, so it is not covered by the rust colour.
constexpr std::string_view kBumpRustParallelPixelText = R"(ps.1.1
def c0 LightDiff 0.0 0.0 0.0 1.0
def c1 LightAmb  0.0 0.0 0.0 1.0
def c2 RustColor 0.0 0.0 1.0 1.0
def c3 Specular  0.9 0.9 0.9 0.75
tex t0
tex t1
tex t2
dp3_sat r0, t1_bx2, v0_bx2
mad_sat r0.rgb, r0, c0, c1
mul_x2 r0.rgb, r0, t0
lrp r0.rgb, c2.a, c2, r0
dp3_sat r1, t1_bx2, t2_bx2
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
mul r1, r1, r1
lrp r1.rgb, t1_bias.b, r1, v1
mul r1.rgb, r1, t1.a
mad_sat r0.rgb, r1, c3, r0
+mov r0.a, c0.a
)";

// Pairs each public name with its text. Lookup goes by name, so the order is free, but the size is
// part of the declared type and changes with the header.
const std::array<NamedText, 6> kPixelPrograms = {{
    {KorvexPrograms::kBumpParallelPixel, kBumpParallelPixelText},
    {KorvexPrograms::kBumpEnvParallelPixel, kBumpEnvParallelPixelText},
    {KorvexPrograms::kBumpEnvSpotPixel, kBumpEnvSpotPixelText},
    {KorvexPrograms::kBumpGlossParallelPixel, kBumpGlossParallelPixelText},
    {KorvexPrograms::kBumpGlossSpotPixel, kBumpGlossSpotPixelText},
    {KorvexPrograms::kBumpRustParallelPixel, kBumpRustParallelPixelText},
}};

using Arg = Ryn::TextureArgs::Argument;
// Fills the argument places a row does not need, as each row has to give four.
constexpr Arg kUnused{0, 3, 3};

// Stage, count, mode, function, then the four arguments, as the engine's
// constructor takes them.
const Ryn::TextureArgs kCombiners[] = {
    /* A */ {0, 2, 0, 1, {{{0, 0, 0}, {0, 0, 2}, kUnused, kUnused}}},
    /* B */ {0, 1, 1, 0, {{{0, 1, 0}, kUnused, kUnused, kUnused}}},
    /* C */ {1, 1, 0, 7, {{{0, 0, 2}, {0, 0, 0}, {0, 0, 3}, kUnused}}},
    /* D */ {1, 1, 1, 0, {{{0, 1, 1}, kUnused, kUnused, kUnused}}},
    /* E */ {0, 2, 0, 1, {{{0, 0, 0}, {0, 0, 2}, kUnused, kUnused}}},
    /* F */ {0, 1, 1, 1, {{{1, 1, 2}, {0, 1, 3}, kUnused, kUnused}}},
    /* G */ {1, 1, 0, 7, {{{0, 0, 3}, {0, 0, 0}, {0, 1, 0}, kUnused}}},
    /* H */ {0, 2, 0, 1, {{{0, 0, 2}, {0, 0, 0}, kUnused, kUnused}}},
    /* I */ {0, 1, 1, 1, {{{0, 1, 2}, {0, 1, 0}, kUnused, kUnused}}},
    /* J */ {1, 1, 0, 0, {{{0, 0, 0}, kUnused, kUnused, kUnused}}},
    /* K */ {1, 1, 1, 1, {{{0, 1, 0}, {0, 1, 2}, kUnused, kUnused}}},
};
// Catches a row added or removed without its enumerator. It can't catch two rows swapped, which
// would silently give materials the wrong set-up.
static_assert(std::size(kCombiners) == static_cast<size_t>(CombinerSetup::kCount));

}  // namespace

std::string_view BumpVertexFileText() { return kBumpVertexFileText; }

const std::array<NamedText, 6>& BumpPixelPrograms() { return kPixelPrograms; }

// Exact, case-sensitive match over the six entries; an unknown name gives an empty view, which the
// caller has to test for.
std::string_view BumpPixelProgramText(std::string_view name) {
    for (const NamedText& program : kPixelPrograms)
        if (program.name == name) return program.text;
    return {};
}

const Ryn::TextureArgs& Combiner(CombinerSetup setup) {
    const auto index = static_cast<size_t>(setup);
    // Rejects kCount, whose value 11 is one past row K.
    KORVEX_ASSERT(index < std::size(kCombiners));
    return kCombiners[index];
}

// A chunk flagged as keeping its arrays apart is left untouched.
void ShareSecondStream(Ryn::GeometryChunk& chunk) {
    if ((chunk.GetFlags() & Ryn::ChunkFlag::kUnsharedArrays) == 0) chunk.SetVertexDataShared(0, -3, false);
}

// Starts the chunk at age 0, where the gloss-rust material shows its full reflection weight.
void AddRustAge(Ryn::GeometryChunk& chunk) {
    chunk.AddProperty(kRustAgeProperty);
    chunk.SetProperty(kRustAgeProperty, 0.0f);
}

float RustAgeOf(const Ryn::GeometryChunk& chunk) {
    float rustAge = 0.0f;
    // On a failed lookup the literal 0 is returned, so the result does not depend on what the call
    // left in the variable.
    return chunk.GetProperty(kRustAgeProperty, rustAge) ? rustAge : 0.0f;
}

}  // namespace KorvexPrograms
