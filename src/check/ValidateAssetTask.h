// Validation of one asset's folder, as the daemon asks a command host for it:
// the task that carries the work to the main thread, the choice of the
// configuration file, the configuration and contents checks, the copy of
// their findings into the caller's log, and the script step.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/CallbackQueue.h"
#include "ryn/PString.h"
#include "soup/SoupPtr.h"

class ResultsLog;

namespace DUZIri {
class Container;
class DataManager;
}  // namespace DUZIri

// Checks the asset in the folder (relative to the named content folder, as
// "kuid_5_10/") on the main thread and files the findings in the log. True
// only when the checks added no error and the scripts compiled, or when the
// asset lies in a packed content archive.
bool RunValidateAssetTask(Ryn::PString folderName, std::string folderPath, ResultsLog& log);

// The record posted to the main thread; it lives on the poster's stack.
struct ValidateAssetTask {
    Ryn::PString* name = nullptr;
    std::string* folder = nullptr;
    ResultsLog* log = nullptr;
    bool result = false;

    int32_t Run(CallbackArgument);
    static bool ValidateAsset(Ryn::PString name, std::string folder, ResultsLog& log);
};

// Configuration check, then (when it let the check go on) contents check;
// the check meshes are released afterwards.
void ValidateAssetFolder(const std::string& configPath, DUZIri::Container& container, const Ryn::PString& name,
                         ResultsLog& log);
bool ValidateAssetConfig(const Ryn::PString& name, const std::string& configPath, ResultsLog& log,
                         DUZIri::Container& container);
bool ValidateAssetContents(DUZIri::Container& container, ResultsLog& log);

// The script step: runs only when the checks added no error.
bool CompileAssetScripts(const Ryn::PString& name, const std::string& folder, ResultsLog& log);
// Puts another script step in place of CompileAssetScripts; an empty one
// restores it. Tests use it to stand for the script system.
using AssetScriptStep = std::function<bool(const Ryn::PString& name, const std::string& folder, ResultsLog& log)>;
void SetAssetScriptStep(AssetScriptStep step);

void StoreFoundConfigName(DUZIri::DataManager& data, const char* fileName);
