// The help text printed for "help" and for a command line without arguments.
#pragma once
#include <string>

const std::string& GetHelpText();
