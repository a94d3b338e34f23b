/*
 * Turns a texture descriptor's text into one image slice and the hints set on the texture. Load
 * reads the file and hands its text to LoadTxt, where ReadDescriptor splits it into lines, keeps
 * the two image names and passes other settings to ApplySetting. LoadImages runs after that,
 * because the alpha hint it may work out depends on whether a setting already gave one.
 * LoadTextureOptions feeds the same ApplySetting from a ConfigData tree instead of text. The free
 * functions look an image up beside its descriptor and need no resource object.
 */
#include "ryn/AsciiTextureResource.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "ryn/ConfigData.h"
#include "ryn/File.h"
#include "ryn/String.h"
#include "ryn/TextureFile.h"

namespace Ryn {

namespace {

// The carriage return matters: Lines splits at the newline alone, so a file with CRLF line ends
// keeps one until Trimmed removes it.
constexpr std::string_view kBlanks = " \t\r\n";

// The result is a view into the same bytes, so it lives no longer than the text it came from.
std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The value as a whole decimal number in [low, high].
bool Number(std::string_view value, int low, int high, int* out) {
    int n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The end check refuses trailing characters such as "3x", and from_chars itself reports an
    // error for empty text, a leading blank or plus sign, and a number too large for int. A
    // refused value leaves *out untouched.
    if (error != std::errc() || end != value.data() + value.size() || n < low || n > high) return false;
    *out = n;
    return true;
}

struct Word {
    const char* text;
    int value;
};

// The value as one of the words (any case) or a number in [low, high].
bool WordOrNumber(std::string_view value, const std::vector<Word>& words, int low, int high, int* out) {
    // Words come first and skip the range check, so a word can stand for a value no number
    // reaches: "auto" gives -1 where the text "-1" is refused for a low of 0.
    for (const Word& word : words)
        if (EqualsIgnoreCaseAscii(value, word.text)) {
            *out = word.value;
            return true;
        }
    return Number(value, low, high, out);
}

bool Flag(std::string_view value, int* out) {
    return WordOrNumber(value, {{"false", 0}, {"true", 1}, {"no", 0}, {"yes", 1}}, 0, 1, out);
}

// The lines of the text, each cut at kDescriptorLineBytes - 1 bytes (the
// rest of a longer line is dropped), line ends removed.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Text that ends in a newline yields no extra empty line, as the loop stops once nothing
        // is left.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        lines.push_back(line.substr(0, kDescriptorLineBytes - 1));
    }
    return lines;
}

// An image's name in the database: beside its descriptor.
std::string ImageName(std::string_view descriptorName, std::string_view image) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the folder is
    // empty. With one, "a/b.texture.txt" and "c.png" give "a/c.png".
    std::string name(descriptorName.substr(0, descriptorName.find_last_of("/\\") + 1));
    name += image;
    return name;
}

}  // namespace

bool ReadDescriptor(std::string_view text, DescriptorImageNames& names, const DescriptorSetting& setting) {
    names = DescriptorImageNames();
    bool primaryFound = false, alphaFound = false;
    for (std::string_view line : Lines(text)) {
        // The image keys exactly as the checker reads them: the first of each.
        if (line.starts_with(kDescriptorPrimaryKey)) {
            // The array's size counts its terminating zero, hence the - 1. The first line wins
            // even when its value is blank, which is why a flag is kept and not a test for an
            // empty name.
            if (!primaryFound) names.primary = Trimmed(line.substr(sizeof kDescriptorPrimaryKey - 1));
            primaryFound = true;
            continue;
        }
        if (line.starts_with(kDescriptorAlphaKey)) {
            if (!alphaFound) names.alpha = Trimmed(line.substr(sizeof kDescriptorAlphaKey - 1));
            alphaFound = true;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || !setting) continue;
        // The split is at the first equals sign, so a value may hold more of them. Settings handed
        // over before a refusal stay applied.
        if (!setting(Trimmed(line.substr(0, equals)), Trimmed(line.substr(equals + 1)))) return false;
    }
    return true;
}

bool FindDescriptorImage(const ResourceDatabase& database, std::string_view descriptorName, std::string_view image,
                         std::string* path) {
    return database.FindFile(ImageName(descriptorName, image), path);
}

int OpenDescriptorImage(const ResourceDatabase& database, std::string_view descriptorName, std::string_view image,
                        File& file) {
    return database.OpenFile(ImageName(descriptorName, image), file);
}

AsciiTextureResource::AsciiTextureResource(const PString& name, ResourceDatabase* database)
    : TextureResource(name, database) {}

AsciiTextureResource::~AsciiTextureResource() = default;

int AsciiTextureResource::Load() {
    ResourceDatabase* database = GetDatabase();
    File file;
    std::vector<uint8_t> bytes;
    if (!database || database->OpenFile(GetName().View(), file) != 0) return kResourceNotLoaded;
    if (!file.ReadAll(size_t(kMaxDescriptorBytes), bytes)) return kResourceNotLoaded;
    // The view borrows from bytes, which outlives the call.
    return LoadTxt(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool AsciiTextureResource::ApplySetting(std::string_view key, std::string_view value) {
    int n = 0;
    if (EqualsIgnoreCaseAscii(key, TextureKey::kHint)) {
        if (!WordOrNumber(value, {{"auto", -1}, {"none", 0}, {"uncompressed", 0}, {"dxt1", 1}, {"dxt3", 2}, {"dxt5", 3}},
                          0, 3, &n))
            return false;
        SetCompressionHint(int8_t(n));
    } else if (EqualsIgnoreCaseAscii(key, TextureKey::kAlphaHint)) {
        if (!WordOrNumber(value, {{"auto", -1}, {"none", 0}, {"smooth", 1}, {"mask", 2}}, 0, 2, &n)) return false;
        SetAlphaHint(int8_t(n));
        // "auto" is -1 and counts as not given, so a later "auto" hands the choice back to the
        // image.
        alphaHintGiven_ = n >= 0;
    } else if (EqualsIgnoreCaseAscii(key, TextureKey::kTile)) {
        // Words only (the empty number range): the wrap modes of s and t packed.
        constexpr int c = TextureWrap::kClamp, r = TextureWrap::kRepeat;
        if (!WordOrNumber(value, {{"st", r * 4 + r}, {"s", r * 4 + c}, {"t", c * 4 + r}, {"none", c * 4 + c}}, 1,
                          0, &n))
            return false;
        // Undoes the packing: "s" was stored as r * 4 + c, so the quotient is the wrap of s and
        // the remainder that of t.
        SetWrap(n / 4, n % 4);
    } else if (EqualsIgnoreCaseAscii(key, TextureKey::kNormalMap)) {
        if (!Flag(value, &n)) return false;
        SetNormalMapHint(n);
    } else if (EqualsIgnoreCaseAscii(key, TextureKey::kModifyMap)) {
        if (!Flag(value, &n)) return false;
        SetModifyMap(n);
    } else if (EqualsIgnoreCaseAscii(key, TextureKey::kMipMaps)) {
        if (!Flag(value, &n)) return false;
        SetMipMaps(n != 0);
    } else if (EqualsIgnoreCaseAscii(key, TextureKey::kAutoMip)) {
        // This and the four filter settings below are stored as text unchecked, so they never
        // refuse a value.
        autoMip_ = value;
    } else if (EqualsIgnoreCaseAscii(key, TextureKey::kAnisotropy)) {
        anisotropy_ = value;
    } else if (EqualsIgnoreCaseAscii(key, TextureKey::kMagFilter)) {
        magFilter_ = value;
    } else if (EqualsIgnoreCaseAscii(key, TextureKey::kMinFilter)) {
        minFilter_ = value;
    } else if (EqualsIgnoreCaseAscii(key, TextureKey::kMipFilter)) {
        mipFilter_ = value;
    }
    return true;
}

int AsciiTextureResource::LoadTextureOptions(const ConfigData& options) {
    for (uint32_t i = 0; i < options.GetChildCount(); ++i) {
        const ConfigData* entry = options.GetChild(i);
        if (!ApplySetting(entry->GetKey(), Trimmed(entry->GetValue(0)))) return kResourceNotLoaded;
    }
    return kResourceLoaded;
}

int AsciiTextureResource::LoadTxt(std::string_view text) {
    DescriptorImageNames names;
    const auto apply = [this](std::string_view key, std::string_view value) { return ApplySetting(key, value); };
    // All lines are applied before any image is opened, so an alpha hint counts even when it
    // stands below the "Primary=" line.
    if (!ReadDescriptor(text, names, apply)) return kResourceNotLoaded;
    if (names.primary.empty() || !LoadImages(names.primary, names.alpha)) return kResourceNotLoaded;
    return kResourceLoaded;
}

bool AsciiTextureResource::LoadImages(const std::string& primary, const std::string& alpha) {
    // Cleared before anything can fail, so a failed load leaves no slices from an earlier one.
    slices_.clear();
    ResourceDatabase* database = GetDatabase();
    if (!database) return false;
    auto load = [&](const std::string& name, Bitmap& bitmap) {
        File file;
        return OpenDescriptorImage(*database, GetName().View(), name, file) == 0 && bitmap.Load(file);
    };
    Bitmap image;
    if (!load(primary, image)) return false;
    // Swaps red and blue only; alpha stays the fourth byte of each pixel, which the loops below
    // rely on.
    image.ToFormat2();
    if (!alpha.empty()) {
        Bitmap mask;
        // Equal sizes let one index walk both images below.
        if (!load(alpha, mask) || mask.Width() != image.Width() || mask.Height() != image.Height()) return false;
        // The alpha image's grey becomes the alpha; mask is still RGBA bytes.
        const std::vector<uint8_t>& grey = mask.Pixels();
        uint8_t* pixels = image.MutablePixels();
        // The plain average rounds down: 10, 20 and 31 give 61 / 3 = 20. The primary image's own
        // alpha is overwritten.
        for (size_t i = 0; i + 3 < grey.size(); i += 4)
            pixels[i + 3] = uint8_t((unsigned(grey[i]) + grey[i + 1] + grey[i + 2]) / 3);
    }
    if (!alphaHintGiven_) {
        // The image decides: opaque, a mask of 0 and 255, or smooth alpha.
        bool opaque = true, mask = true;
        const std::vector<uint8_t>& pixels = image.Pixels();
        for (size_t i = 3; i < pixels.size(); i += 4) {
            opaque = opaque && pixels[i] == 255;
            mask = mask && (pixels[i] == 0 || pixels[i] == 255);
        }
        // Opaque is tested first because an image of only 255 also passes as a mask. Alphas 255,
        // 0, 255 give 2, and a single 128 gives 1. alphaHintGiven_ stays false, so another load
        // decides afresh.
        SetAlphaHint(opaque ? 0 : mask ? 2 : 1);
    }
    slices_.push_back(std::move(image));
    return true;
}

}  // namespace Ryn
