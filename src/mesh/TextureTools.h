// Texture compression lives in a module of its own, loaded on first use:
// the compression library brings a dozen image libraries with it, which a
// program that never compresses a texture should not load at every start.
#pragma once
#include <string>

#include <nvtt/nvtt.h>

// One mip chain to compress: 32-bit pixels of the top level and how.
struct TextureToolsJob {
    const void* pixels = nullptr;
    int width = 0;
    int height = 0;
    int format = 0;  // nvtt::Format
    int quality = 0;  // nvtt::Quality
    int mipFilter = 0;  // nvtt::MipmapFilter, or a value beyond those named
    bool mipmaps = false;
    bool normalMap = false;
    bool wrap = false;
    bool acceleration = false;
};

// The module's file and its two entry points.
inline constexpr const char* kTextureToolsLibrary = "libkorvextexturetools.so";
inline constexpr const char* kTextureToolsCompress = "KorvexTextureToolsCompress";
inline constexpr const char* kTextureToolsErrorString = "KorvexTextureToolsErrorString";

extern "C" {
using TextureToolsCompressCall = bool (*)(const TextureToolsJob* job, nvtt::OutputHandler* output,
                                          nvtt::ErrorHandler* errors);
using TextureToolsErrorStringCall = const char* (*)(int error);
}

// Compresses through the module, loading it from the program's folder the
// first time; false with the reason in `failure` when the module cannot be
// loaded, else the module's answer.
bool CompressWithTextureTools(const TextureToolsJob& job, nvtt::OutputHandler* output, nvtt::ErrorHandler* errors,
                              std::string* failure);
// The compression library's text for an error; empty when the module cannot be loaded.
const char* TextureToolsErrorString(int error);
