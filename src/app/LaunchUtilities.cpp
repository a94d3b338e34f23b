// The display settings file, the simulator's command line and the starting
// of the installation's other programs.
#include "app/LaunchUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "os/Process.h"
#include "ryn/File.h"
#include "soup/Stream.h"

namespace {

// A file that does not begin with these words predates the versions: its
// fields start at the first byte.
constexpr uint32_t kMagic[4] = {0x2B746B3E, 0x0A80C2BE, 0x168401F7, 0x01D1EE3C};

constexpr const char* kSimulatorProgram = "bin/korvex";
constexpr const char* kCargodeskProgram = "bin/Cargodesk";

// Refresh types 1 to 7.
constexpr const char* kFrequencies[] = {"60", "70", "72", "75", "80", "85", "100"};

// Empty without an install folder: a bare name would land in whatever
// folder the process stands in.
std::string InstallPath(const std::string& installFolder, const char* name) {
    if (installFolder.empty()) return {};
    return Ryn::File::Join(installFolder.c_str(), name);
}

bool HasMagic(TStream& in) {
    for (uint32_t word : kMagic) {
        uint32_t read = 0;
        in.ReadUInt32(read, 0);
        if (read != word) return false;
    }
    return true;
}

// Booleans are int32 0 or 1 in the file. A missing word keeps the value.
void ReadFlag(TStream& in, bool& flag) {
    int32_t word = 0;
    in.ReadInt32(word, flag ? 1 : 0);
    flag = word != 0;
}

void ReadFields(TStream& in, int32_t version, DisplaySettings& s) {
    in.ReadUInt32(s.width, s.width);
    in.ReadUInt32(s.colourBits, s.colourBits);
    in.ReadInt32(s.vsyncMode, s.vsyncMode);
    in.ReadInt32(s.refreshType, s.refreshType);
    ReadFlag(in, s.stencil);
    ReadFlag(in, s.openGL);
    ReadFlag(in, s.noHardwareTnL);
    ReadFlag(in, s.groundPolyOffset);
    if (version == 1) {
        int32_t dropped = 0;
        in.ReadInt32(dropped, 0);
    }
    in.ReadInt32(s.reserved, s.reserved);
    ReadFlag(in, s.offsetVertices);
    in.ReadFloat(s.vertexOffset, s.vertexOffset);
    in.ReadUInt32(s.height, s.height);
    ReadFlag(in, s.fullScreen);
    in.ReadFloat(s.physicalScreenRatio, s.physicalScreenRatio);
    if (version < 1) return;
    in.ReadInt32(s.multiSample, s.multiSample);
    // Versions 1 and 2 always run with 4, whatever they hold.
    if (version < 3) s.multiSample = 4;
}

void WriteFields(TStream& out, const DisplaySettings& s) {
    for (uint32_t word : kMagic) out.WriteUInt32(word);
    out.WriteInt32(kDisplaySettingsVersion);
    out.WriteUInt32(s.width);
    out.WriteUInt32(s.colourBits);
    out.WriteInt32(s.vsyncMode);
    out.WriteInt32(s.refreshType);
    out.WriteInt32(s.stencil);
    out.WriteInt32(s.openGL);
    out.WriteInt32(s.noHardwareTnL);
    out.WriteInt32(s.groundPolyOffset);
    out.WriteInt32(s.reserved);
    out.WriteInt32(s.offsetVertices);
    out.WriteFloat(s.vertexOffset);
    out.WriteUInt32(s.height);
    out.WriteInt32(s.fullScreen);
    out.WriteFloat(s.physicalScreenRatio);
    out.WriteInt32(s.multiSample);
}

[[gnu::format(printf, 2, 3)]] void AppendFormatted(std::string& text, const char* format, ...) {
    char piece[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n > 0) text.append(piece, std::min(size_t(n), sizeof piece - 1));
}

// Started in the install folder, shown normally.
bool Launch(const std::string& installFolder, const char* program, const std::string& arguments) {
    const std::string path = InstallPath(installFolder, program);
    if (path.empty()) return false;
    return os::LaunchProcess(path, arguments, installFolder, 0) != 0;
}

}  // namespace

bool ReadDisplaySettings(const std::string& installFolder, DisplaySettings& settings) {
    settings = DisplaySettings{};
    const std::string path = InstallPath(installFolder, kDisplaySettingsFile);
    TFile in;
    if (path.empty() || !in.Open(path.c_str(), TFile::kModeRead)) return false;
    int32_t version = 0;
    if (HasMagic(in)) {
        in.ReadInt32(version, -1);
    } else {
        in.Rewind();
    }
    // A version this program does not know (or a missing version word) keeps the defaults.
    if (version < 0 || version > kDisplaySettingsVersion) return true;
    ReadFields(in, version, settings);
    return true;
}

bool WriteDisplaySettings(const std::string& installFolder, const DisplaySettings& settings) {
    const std::string path = InstallPath(installFolder, kDisplaySettingsFile);
    Ryn::File file;
    if (path.empty() || file.Open(path.c_str(), TFile::kModeWrite) != 0) return false;
    bool written = false;
    {
        TFile out(&file, false);
        WriteFields(out, settings);
        written = out.GetError() == 0;
    }
    // The bytes may reach the disk only when the file closes.
    return file.Close() == 0 && written;
}

std::string BuildSimulatorArguments(const std::string& extra, const DisplaySettings& s) {
    std::string text = extra;
    AppendFormatted(text, " -Width=%u", s.width);
    AppendFormatted(text, " -Height=%u", s.height);
    AppendFormatted(text, " -ColorBits=%u", s.colourBits);
    text += s.fullScreen ? " -fullscreen" : " -windowed";
    if (std::fabs(s.physicalScreenRatio) > 0.01f)
        AppendFormatted(text, " -PhysicalScreenRatio=%f", double(s.physicalScreenRatio));
    if (s.multiSample > 0) AppendFormatted(text, " -multiSample=%d", s.multiSample);
    AppendFormatted(text, " -Render=%s", s.openGL ? "OpenGL" : "DirectX9");
    if (!s.stencil) text += " -DisableStencil";
    if (s.noHardwareTnL) text += " -nohwtnl";
    if (s.groundPolyOffset) text += " -groundpolyoffset";
    if (s.vsyncMode == 1) text += " -Vsync";
    if (s.vsyncMode == 2) text += " -Vsync=2";
    if (s.refreshType >= 1 && s.refreshType <= 7) {
        text += " -Frequency=";
        text += kFrequencies[s.refreshType - 1];
    }
    if (s.offsetVertices) AppendFormatted(text, " -offsetvertices=%.1f", double(s.vertexOffset));
    return text;
}

bool LaunchSimulator(const std::string& installFolder, const std::string& extra, const DisplaySettings* settings) {
    DisplaySettings fromFile;
    if (!settings) {
        ReadDisplaySettings(installFolder, fromFile);  // the defaults when it fails
        settings = &fromFile;
    }
    return Launch(installFolder, kSimulatorProgram, BuildSimulatorArguments(extra, *settings));
}

bool LaunchCargodesk(const std::string& installFolder) { return Launch(installFolder, kCargodeskProgram, ""); }

bool SetIdlePriority() { return os::LowerProcessPriority(); }
