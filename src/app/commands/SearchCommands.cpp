// Searching by category, listing authors, backing up and importing keywords.
#include "app/Commands.h"

int CommandAuthors(CommandArgs& args) { return CommandNotAvailable(args); }
int CommandSearchByCategory(CommandArgs& args) { return CommandNotAvailable(args); }
int CommandBackupKeywords(CommandArgs& args) { return CommandNotAvailable(args); }
int CommandImportKeywords(CommandArgs& args) { return CommandNotAvailable(args); }
