// Argument values of requests that the client encodes and the daemon reads:
// both sides name them from here.
#pragma once
#include <cstdint>

// Mode bits of an install from a package file (InstallFromFile).
constexpr int32_t kInstallModeBinaryConfig = 2;  // "config.chump", else "config.txt"
constexpr int32_t kInstallModeFromDownload = 4;  // the package came from the download service

// Option bits of an asset's data soup (GetAssetDataSoup).
constexpr int32_t kDataSoupChecksum = 1;  // set "dsid"
constexpr int32_t kDataSoupCompress = 2;  // LZSS each file

// Repair levels the daemon knows (StartRepairDatabase).
constexpr int32_t kRepairLevelPatcher = 50;
constexpr int32_t kRepairLevelNormal = 100;
constexpr int32_t kRepairLevelExtended = 150;
