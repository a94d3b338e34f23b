#include "mesh/TextureConversion.h"

#include "results/ResultsLog.h"

// The texture compiler is not part of this build: say so rather than let a
// caller take an unconverted folder for a converted one.
int32_t ConvertTexturesInFolder(const Ryn::PString&, const std::string&, ResultsLog& log) {
    log.AddMessage(Severity::Error, KorvexPropertyPtr(), Ryn::String("Texture conversion is not available in this build."));
    return 0;
}
