// Turning old consist lists into consist assets.
#include "app/Commands.h"

int CommandImportConsists(CommandArgs& args) { return CommandNotAvailable(args); }
