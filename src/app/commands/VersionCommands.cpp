// version, echo and the version queries; the queries answer through the
// exit code alone.
#include <cstdio>

#include "app/Commands.h"
#include "core/BuildInfo.h"

int CommandVersion(CommandArgs&) {
    std::printf("Build %d\n", kBuildNumber);
    return 0;
}

int CommandEcho(CommandArgs& args) {
    // Words start at index 2, after the program and the command word; with none, only the newline
    // is printed.
    for (int i = 2; i < args.argc; ++i) {
        std::fputs(args.argv[i], stdout);
        std::fputc(' ', stdout);
    }
    std::fputc('\n', stdout);
    return 0;
}

// POSIX systems keep only the low 8 bits of an exit code, so a larger value survives there only
// through the Lo and Hi queries.
int CommandInstalledVersion(CommandArgs&) { return kProductVersion; }
int CommandInstalledVersionLo(CommandArgs&) { return kProductVersion & 0xFF; }
int CommandInstalledVersionHi(CommandArgs&) { return (kProductVersion >> 8) & 0xFF; }
int CommandInstalledBuildNumber(CommandArgs&) { return kBuildNumber; }
int CommandInstalledBuildNumberLo(CommandArgs&) { return kBuildNumber & 0xFF; }
// Bits above the sixteenth are dropped: 70000 gives Hi 17 and Lo 112, which rejoin as 4464.
int CommandInstalledBuildNumberHi(CommandArgs&) { return (kBuildNumber >> 8) & 0xFF; }
