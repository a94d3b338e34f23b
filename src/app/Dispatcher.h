// The command dispatcher: one command line to one command.
#pragma once
#include <string>
#include <vector>

#include "app/Commands.h"
#include "core/EngineObjects.h"

class ResultsLog;

// Exit codes of a command line; the process ends with the last one.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = -1;
constexpr int kExitException = -100;

// Runs the command inside a guard: an exception that escapes ends the process
// at once with kExitException.
int DispatchCommandGuarded(ResultsLog& log, EngineObjects& engine, int argc, char** argv);
// The command's exit code.
int DispatchCommand(ResultsLog& log, int argc, char** argv);

// Where the help lists a command: its place among the listed commands (0:
// not listed), what follows its word and what it does.
struct CommandHelp {
    int place = 0;
    const char* arguments = "";
    const char* description = nullptr;
};

struct ListedCommand {
    const char* word;  // as the help spells it
    CommandHandler handler;
    CommandHelp help;
};

// The commands of the table that the help lists, in its order.
std::vector<ListedCommand> ListedCommands();
// Every word of the table in lower case, as a command line matches it.
std::vector<std::string> CommandWords();
