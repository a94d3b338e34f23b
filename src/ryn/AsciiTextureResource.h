// The engine's text texture resource: a ".texture.txt" descriptor of
// "Key=value" lines naming the image ("Primary=") and its alpha image
// ("Alpha=", whose grey is the alpha), and the texture's hints. Descriptors
// and images come from content: lines are cut at kDescriptorLineBytes, the
// descriptor and its images are opened through the resource database (inside
// it, any case, no link, regular files only), images pass Bitmap::Load's
// bounds. Keys and the grammar:
// docs/formats.md "Texture descriptors".
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ryn/TextureResource.h"

namespace Ryn {

class ConfigData;
class File;

// A descriptor is a few lines of settings; anything longer is not one.
inline constexpr int64_t kMaxDescriptorBytes = 64 * 1024;
// Bytes of a line that are read, line end included; the rest is dropped.
inline constexpr size_t kDescriptorLineBytes = 512;
inline constexpr char kDescriptorPrimaryKey[] = "Primary=";
inline constexpr char kDescriptorAlphaKey[] = "Alpha=";

// The setting keys, which are also the conversion options' names (any case).
namespace TextureKey {
inline constexpr char kHint[] = "Hint";
inline constexpr char kAlphaHint[] = "AlphaHint";
inline constexpr char kAnisotropy[] = "Anisotropy";
inline constexpr char kAutoMip[] = "AutoMip";
inline constexpr char kMagFilter[] = "MagFilter";
inline constexpr char kMinFilter[] = "MinFilter";
inline constexpr char kMipFilter[] = "MipFilter";
inline constexpr char kTile[] = "Tile";
inline constexpr char kNormalMap[] = "NormalMap";
inline constexpr char kModifyMap[] = "ModifyMap";
inline constexpr char kMipMaps[] = "MipMaps";
}  // namespace TextureKey

// A descriptor's images: the values of its first "Primary=" and "Alpha="
// lines, blanks trimmed (empty when it has none).
struct DescriptorImageNames {
    std::string primary;
    std::string alpha;
};
// What the descriptor's other "key=value" lines are handed to, trimmed;
// false refuses the value.
using DescriptorSetting = std::function<bool(std::string_view key, std::string_view value)>;
// Reads the descriptor's lines, each cut at kDescriptorLineBytes - 1 bytes
// (the rest of a longer line is dropped): the image names, and every other
// setting to `setting` when given. False at the first value it refuses.
bool ReadDescriptor(std::string_view text, DescriptorImageNames& names, const DescriptorSetting& setting = nullptr);
// The real path of an image the descriptor of that name names: beside it, in
// any case, through the database (inside it, never through a link).
bool FindDescriptorImage(const ResourceDatabase& database, std::string_view descriptorName, std::string_view image,
                         std::string* path);
// Opens that image for reading through the database's own open, which
// confines it as the lookup does even when a folder on the way has been
// swapped since: 0, or an errno value (ENOENT when the database does not hold it).
int OpenDescriptorImage(const ResourceDatabase& database, std::string_view descriptorName, std::string_view image,
                        File& file);

// The engine's load results.
inline constexpr int kResourceLoaded = 0;
inline constexpr int kResourceNotLoaded = 1;

class AsciiTextureResource : public TextureResource {
public:
    AsciiTextureResource(const PString& name, ResourceDatabase* database);
    ~AsciiTextureResource() override;

    // Reads the descriptor text: its settings, then its images. Without an
    // alpha hint the image decides: alpha all 255 -> 0, only 0 and 255 -> 2,
    // else 1. 0 when it loaded; 1 when a setting's value is not one the key
    // takes, there is no primary image, an image is missing or does not
    // decode, or the alpha image's size differs.
    virtual int LoadTxt(std::string_view text);
    // Applies settings given as entries of the tree's root (key: a setting
    // key, first value: its text). 0, or 1 for a value the key does not take;
    // unknown keys are ignored.
    int LoadTextureOptions(const ConfigData& options);

    // Settings without an effect here, kept as read.
    const std::string& GetAutoMip() const { return autoMip_; }
    const std::string& GetAnisotropy() const { return anisotropy_; }
    const std::string& GetMagFilter() const { return magFilter_; }
    const std::string& GetMinFilter() const { return minFilter_; }
    const std::string& GetMipFilter() const { return mipFilter_; }

protected:
    // Opens the resource's file through its database, reads it and runs LoadTxt.
    int Load() override;

private:
    // One setting; false for a value the key does not take. Unknown keys are
    // ignored (true).
    bool ApplySetting(std::string_view key, std::string_view value);
    bool LoadImages(const std::string& primary, const std::string& alpha);

    bool alphaHintGiven_ = false;
    std::string autoMip_;
    std::string anisotropy_;
    std::string magFilter_;
    std::string minFilter_;
    std::string mipFilter_;
};

}  // namespace Ryn
