// Display names, declared builds and the resource flush.
#include "results/AssetText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/CallbackQueue.h"
#include "results/InterfaceText.h"
#include "ryn/OS.h"
#include "ryn/PString.h"

namespace {

// Builds below this (times 100) wrote spaces in names as underscores.
constexpr int32_t kSpacedNamesBuild = 290;

const Ryn::PString& BuildTag() {
    static const Ryn::PString tag("korvex-build");
    return tag;
}

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

uint8_t ByteAt(const char* p) { return uint8_t(*p); }

bool IsCurlyQuote(uint8_t b) { return b >= 0x91 && b <= 0x94; }

bool BytesAre(const char* p, uint8_t a, uint8_t b, uint8_t c) {
    return ByteAt(p) == a && ByteAt(p + 1) == b && ByteAt(p + 2) == c;
}

// QuoteLength only looks at three bytes either side, so longer texts can be
// passed as 3: no length is lost to the int conversion.
int32_t ShortCount(size_t length) { return int32_t(std::min<size_t>(length, 3)); }

// A build of 2.9 or later writes names with spaces. The product is compared
// as the integer it truncates to; a value that is not a number or lies
// outside the int range is no real build and counts as missing (old).
bool WritesUnderscoresForSpaces(float build) {
    const double scaled = (double(build) + 0.005) * 100.0;
    if (std::isnan(scaled) || scaled >= 2147483648.0 || scaled <= -2147483649.0) return true;
    return int32_t(scaled) < kSpacedNamesBuild;
}

}  // namespace

Ryn::String ReplaceUnderscores(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '_', ' ');
    return Ryn::String(std::move(out));
}

int32_t QuoteLength(const char* position, int32_t count) {
    if (count == 0 || !position) return 0;
    const uint8_t byte = ByteAt(position);
    if (byte == '\'' || byte == '"') return 1;
    if (IsCurlyQuote(byte)) {
        // Beside a byte of 0x80 or more it may be part of a multi-byte character.
        if (count > 1 && ByteAt(position + 1) < 0x80) return 1;
        if (count < -1 && ByteAt(position - 1) < 0x80) return 1;
        return 0;
    }
    if (count >= 3 && (BytesAre(position, 0xE2, 0x80, 0x98) || BytesAre(position, 0xE2, 0x80, 0x9C))) return 3;
    if (count <= -3 && (BytesAre(position - 2, 0xE2, 0x80, 0x99) || BytesAre(position - 2, 0xE2, 0x80, 0x9D)))
        return 3;
    return 0;
}

Ryn::String TrimDisplayName(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;

    if (begin < end) begin += size_t(QuoteLength(text.data() + begin, ShortCount(end - begin)));
    if (begin < end) end -= size_t(QuoteLength(text.data() + end - 1, -ShortCount(end - begin)));

    if (begin == end) return GetInterfaceText("$cm_general_untitled");
    return Ryn::String(text.substr(begin, end - begin));
}

float GetConfigBuildVersion(const SoupPtr& config) {
    const float build = config.GetNamedTagAsFloat(BuildTag(), 0.0f);
    // The 0.005 keeps a decimal build such as 2.9 from falling just below itself.
    if (build >= 1.0f && build < 100.0f) return float(double(build) + 0.005);
    static const Ryn::PString meshTable("mesh-table");
    static const Ryn::PString className("class");
    static const Ryn::PString scriptClass("scriptclass");
    if (config.HasNamedTag(meshTable) || config.HasNamedTag(className) || config.HasNamedTag(scriptClass))
        return 2.0f;
    return 1.3f;
}

Ryn::String GetAssetDisplayName(const SoupPtr& config) {
    static const Ryn::PString username("username");
    static const Ryn::PString name("name");
    static const Ryn::PString assetFilename("asset-filename");

    Ryn::PString shown = config.GetNamedTag(username);
    if (shown.IsEmpty()) shown = config.GetNamedTag(name);
    if (shown.IsEmpty()) shown = config.GetNamedTag(assetFilename);

    if (WritesUnderscoresForSpaces(config.GetNamedTagAsFloat(BuildTag(), 0.0f)))
        return TrimDisplayName(ReplaceUnderscores(shown.View()).View());
    return TrimDisplayName(shown.View());
}

void FlushUnusedResources(Ryn::ResourceSystem* resources) {
    // The caches belong to the main thread; elsewhere a flush would race it.
    if (!IsMainThread()) return;
    if (resources) resources->ReleaseUnused();
    Ryn::PString::cache.CollectGarbage();
}
