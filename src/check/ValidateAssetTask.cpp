#include "check/ValidateAssetTask.h"

#include "results/ResultsLog.h"

// The configuration checks are not part of this build: an asset that was
// never checked must not pass as valid.
bool RunValidateAssetTask(Ryn::PString, std::string, ResultsLog& log) {
    log.AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String("Asset validation is not available in this build."));
    return false;
}
