// Edit, print, commit, revert, delete, status and validate one asset; generate KUIDs.
#include "app/Commands.h"

int CommandEdit(CommandArgs& args) { return CommandNotAvailable(args); }
int CommandPrintConfig(CommandArgs& args) { return CommandNotAvailable(args); }
int CommandCommit(CommandArgs& args) { return CommandNotAvailable(args); }
int CommandRevert(CommandArgs& args) { return CommandNotAvailable(args); }
int CommandDelete(CommandArgs& args) { return CommandNotAvailable(args); }
int CommandGenerateKUID(CommandArgs& args) { return CommandNotAvailable(args); }
int CommandStatus(CommandArgs& args) { return CommandNotAvailable(args); }
int CommandValidate(CommandArgs& args) { return CommandNotAvailable(args); }
