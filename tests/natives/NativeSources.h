// The natives tests' script sources, read from tests/data/natives.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ScriptHarness.h"
#include "support/TestPaths.h"

inline ScriptHarness::Source NativeSource(const std::string& fileName) {
    std::ifstream in(std::string(testpaths::kTestData) + "/natives/" + fileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return {fileName, text.str()};
}

// Every class library registration looks up, each under its file name.
inline std::vector<ScriptHarness::Source> ClassLibrarySources() {
    std::vector<ScriptHarness::Source> sources;
    for (const char* name : {"kuid.gs", "Soup.gs", "HTMLBuffer.gs", "KUIDList.gs", "StringTable.gs", "asset.gs",
                             "OnlineAccess.gs", "OnlineGroup.gs", "Image.gs", "Library.gs", "SecurityToken.gs",
                             "LinkedList.gs", "Constructors.gs"}) {
        sources.push_back(NativeSource(name));
    }
    return sources;
}
