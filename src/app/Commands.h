// The command handlers the dispatcher's table names.
#pragma once
#include "ryn/PString.h"

class ResultsLog;

struct CommandArgs {
    ResultsLog& log;
    int argc;
    char** argv;
    Ryn::PString argument;  // argv[2] lower-cased, empty when absent
};

using CommandHandler = int (*)(CommandArgs& args);

// commands/VersionCommands.cpp
int CommandVersion(CommandArgs& args);
int CommandEcho(CommandArgs& args);
int CommandInstalledVersion(CommandArgs& args);
int CommandInstalledVersionLo(CommandArgs& args);
int CommandInstalledVersionHi(CommandArgs& args);
int CommandInstalledBuildNumber(CommandArgs& args);
int CommandInstalledBuildNumberLo(CommandArgs& args);
int CommandInstalledBuildNumberHi(CommandArgs& args);

// commands/SettingsCommands.cpp
int CommandCloseQelDaemon(CommandArgs& args);

// Commands whose code is not part of this build answer with a clear error.
int CommandNotAvailable(CommandArgs& args);
