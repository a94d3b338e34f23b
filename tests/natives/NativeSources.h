// The natives tests' script sources: the class libraries as data/scripts
// holds them, and the tests' own from tests/data/natives.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ScriptHarness.h"
#include "support/TestPaths.h"

inline ScriptHarness::Source ReadSource(const std::string& folder, const std::string& fileName) {
    std::ifstream in(folder + "/" + fileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return {fileName, text.str()};
}

// A source only the tests use.
inline ScriptHarness::Source NativeSource(const std::string& fileName) {
    return ReadSource(std::string(testpaths::kTestData) + "/natives", fileName);
}

// A class library as the installation holds it.
inline ScriptHarness::Source ClassLibrarySource(const std::string& fileName) {
    return ReadSource(std::string(testpaths::kSourceDir) + "/data/scripts", fileName);
}

// Every class library registration looks up, each under its file name, and
// Korvex.gs, which Library.gs includes; a library after those it includes,
// as the harness compiles them in order.
inline std::vector<ScriptHarness::Source> ClassLibrarySources() {
    std::vector<ScriptHarness::Source> sources;
    for (const char* name : {"kuid.gs", "Soup.gs", "KUIDList.gs", "StringTable.gs", "Image.gs", "HTMLBuffer.gs",
                             "asset.gs", "OnlineGroup.gs", "OnlineAccess.gs", "Constructors.gs", "Korvex.gs",
                             "SecurityToken.gs", "Library.gs", "LinkedList.gs"}) {
        sources.push_back(ClassLibrarySource(name));
    }
    return sources;
}
