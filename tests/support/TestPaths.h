// Where the tests find the source tree, their data and the built programs.
// The paths are compiled into one generated file of the support library, so
// no other test object holds an absolute path and a clone in another folder
// reuses the compiler cache's objects.
#pragma once

namespace testpaths {

extern const char* const kSourceDir;   // the repository's root
extern const char* const kTestData;    // tests/data
extern const char* const kKorvexutil;  // the built korvexutil
extern const char* const kQeldaemon;   // the built qeldaemon
// The compiled script class libraries of the test installations.
extern const char* const kScriptLibraries;

}  // namespace testpaths
