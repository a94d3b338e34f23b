// Test support for validate runs against an InstallTree: the summary line
// with warnings counted, and the flag letters of an asset's status line.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "support/InstallTree.h"

// The summary line of a printout with errors and warnings, its line end included.
inline std::string Summary(int errors, int warnings) {
    return "OK (" + std::to_string(errors) + " Errors, " + std::to_string(warnings) + " Warnings)\n";
}

// The flag letters of the asset's status line ("+ <kuid> : flags : ..."),
// or the whole printout when it has no such line.
inline std::string StatusFlags(const InstallTree& tree, const std::string& kuid) {
    const RunResult r = tree.Run({"status", kuid});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string prefix = "+ " + kuid + " : ";
    if (r.out.compare(0, prefix.size(), prefix) != 0) return r.out;
    const size_t end = r.out.find(" : ", prefix.size());
    if (end == std::string::npos) return r.out;
    return r.out.substr(prefix.size(), end - prefix.size());
}
