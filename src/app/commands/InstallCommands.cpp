// Installing assets from folders.
#include "app/Commands.h"

int CommandInstallFromPath(CommandArgs& args) { return CommandNotAvailable(args); }
