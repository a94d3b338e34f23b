// The test paths for programs built outside the tests (the benchmarks and
// the fuzz targets that use the script harness): the source tree as the
// build saw it, and no built programs to run.
#include "support/TestPaths.h"

namespace testpaths {
const char* const kSourceDir = KORVEX_SOURCE_DIR;
const char* const kTestData = KORVEX_SOURCE_DIR "/tests/data";
const char* const kKorvexutil = "";
const char* const kQeldaemon = "";
const char* const kScriptLibraries = "";
}  // namespace testpaths
