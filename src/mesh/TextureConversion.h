// Conversion of the texture descriptors ("*.texture.txt") of a folder into
// compiled textures.
#pragma once
#include <cstdint>
#include <string>

#include "ryn/PString.h"

class ResultsLog;

// What ConvertTexturesInFolder answers when every descriptor converted.
constexpr int32_t kTextureConversionComplete = 2;

// Converts every descriptor under the folder (inside the named content
// folder; the name may be empty for a path of its own). Returns
// kTextureConversionComplete when all converted, 0 or 1 otherwise; its
// messages go into the log.
int32_t ConvertTexturesInFolder(const Ryn::PString& folderName, const std::string& folderPath, ResultsLog& log);
