// What the driver offers the installation's other programs: the simulator's
// display settings file, starting the simulator and Cargodesk, and lowering
// the process's priority. No command calls these.
#pragma once
#include <cstdint>
#include <string>

struct DisplaySettings {
    uint32_t width = 1024;
    uint32_t colourBits = 32;
    int32_t vsyncMode = 0;    // 0 off, 1 on, 2 every second frame
    int32_t refreshType = 0;  // 0 default, 1 to 7: 60, 70, 72, 75, 80, 85, 100 Hz
    bool stencil = true;
    bool openGL = true;  // false: DirectX 9
    bool noHardwareTnL = false;
    bool groundPolyOffset = false;
    int32_t reserved = 0;
    bool offsetVertices = false;
    float vertexOffset = 0.5f;
    uint32_t height = 768;
    bool fullScreen = true;
    float physicalScreenRatio = 0.0f;
    int32_t multiSample = 4;
};

// The display settings file in the install folder.
constexpr const char* kDisplaySettingsFile = "Korvex.cfg";
// The version WriteDisplaySettings writes and the newest one read.
constexpr int32_t kDisplaySettingsVersion = 3;

// Fills the defaults, then reads the file over them when it opens (a short
// file keeps the defaults for what it lacks; a newer version keeps them all).
// True when the file opened.
bool ReadDisplaySettings(const std::string& installFolder, DisplaySettings& settings);
// Writes the file in the current version; true only when all of it reached the file.
bool WriteDisplaySettings(const std::string& installFolder, const DisplaySettings& settings);

// The simulator's command line: the extra text, then the display options.
std::string BuildSimulatorArguments(const std::string& extra, const DisplaySettings& settings);
// Starts <install>/bin/korvex in the install folder with the display options;
// without settings those of the file, else the defaults. True when it started.
bool LaunchSimulator(const std::string& installFolder, const std::string& extra, const DisplaySettings* settings);
// Starts <install>/bin/Cargodesk in the install folder. True when it started.
bool LaunchCargodesk(const std::string& installFolder);

// The lowest scheduling priority for every thread of the process (nice 19).
bool SetIdlePriority();
