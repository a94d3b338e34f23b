// Validation of one asset's folder, as the daemon asks a command host for it.
#pragma once
#include <string>

#include "ryn/PString.h"

class ResultsLog;

// Checks the asset in the folder (inside the named content folder) and files
// the findings in the log. True only when the asset passed.
bool RunValidateAssetTask(Ryn::PString folderName, std::string folderPath, ResultsLog& log);
