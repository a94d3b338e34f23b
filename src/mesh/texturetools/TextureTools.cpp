// The texture-compression module: the only code linked with the
// compression library. It exports the two calls named in TextureTools.h.
#include "mesh/TextureTools.h"

#define KORVEX_EXPORT extern "C" __attribute__((visibility("default")))

KORVEX_EXPORT bool KorvexTextureToolsCompress(const TextureToolsJob* job, nvtt::OutputHandler* output,
                                              nvtt::ErrorHandler* errors) {
    nvtt::InputOptions input;
    input.setMipmapGeneration(job->mipmaps, -1);
    if (job->normalMap) input.setNormalMap(true);
    input.setWrapMode(job->wrap ? nvtt::WrapMode_Repeat : nvtt::WrapMode_Clamp);
    input.setTextureLayout(nvtt::TextureType_2D, job->width, job->height, 1);
    if (!input.setMipmapData(job->pixels, job->width, job->height, 1, 0, 0)) return false;
    input.setMipmapFilter(nvtt::MipmapFilter(job->mipFilter));

    nvtt::CompressionOptions compression;
    compression.setFormat(nvtt::Format(job->format));
    compression.setQuality(nvtt::Quality(job->quality));

    nvtt::OutputOptions outputOptions;
    outputOptions.setOutputHandler(output);
    outputOptions.setErrorHandler(errors);
    outputOptions.setOutputHeader(false);

    nvtt::Compressor compressor;
    compressor.enableCudaAcceleration(job->acceleration);
    return compressor.process(input, compression, outputOptions);
}

KORVEX_EXPORT const char* KorvexTextureToolsErrorString(int error) { return nvtt::errorString(nvtt::Error(error)); }

// Both calls are checked against the types the loader casts them to.
[[maybe_unused]] static constexpr TextureToolsCompressCall kCompressChecked = &KorvexTextureToolsCompress;
[[maybe_unused]] static constexpr TextureToolsErrorStringCall kErrorStringChecked = &KorvexTextureToolsErrorString;
