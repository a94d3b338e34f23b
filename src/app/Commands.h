// The command handlers the dispatcher's table names.
#pragma once
#include <string>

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
int CommandSetLanguage(CommandArgs& args);
int CommandRegisterAccount(CommandArgs& args);
int CommandDpxDeleteAll(CommandArgs& args);
int CommandListBuilds(CommandArgs& args);

// commands/AssetCommands.cpp
int CommandEdit(CommandArgs& args);
int CommandPrintConfig(CommandArgs& args);
int CommandCommit(CommandArgs& args);
int CommandRevert(CommandArgs& args);
int CommandDelete(CommandArgs& args);
int CommandGenerateKUID(CommandArgs& args);
int CommandStatus(CommandArgs& args);
int CommandValidate(CommandArgs& args);

// commands/InstallCommands.cpp
int CommandInstallCDP(CommandArgs& args);
int CommandInstallFromPath(CommandArgs& args);
int CommandInstallFromDpx(CommandArgs& args);

// commands/PackageCommands.cpp
int CommandCreateCDP(CommandArgs& args);
int CommandDpxParse(CommandArgs& args);

// commands/SearchCommands.cpp
int CommandAuthors(CommandArgs& args);
int CommandSearchByCategory(CommandArgs& args);
int CommandBackupKeywords(CommandArgs& args);
int CommandImportKeywords(CommandArgs& args);

// commands/ConsistCommands.cpp
int CommandImportConsists(CommandArgs& args);

// commands/RepairCommands.cpp
int CommandRepairDatabase(CommandArgs& args);

// commands/CommandHostCommands.cpp: serves the daemon's calls until it
// drops the connection; always 0.
int CommandQelCommandHost(CommandArgs& args);

// commands/ScriptCommands.cpp
int CommandCompile(CommandArgs& args);
int CommandEncrypt(CommandArgs& args);

// commands/TextureCommands.cpp
int CommandCompressTexture(CommandArgs& args);

// A path argument as the user typed it (case kept), made absolute against
// the folder the user stood in (InstallCommands.cpp).
std::string UserPath(const char* typed);
