// The help text printed for "help" and for a command line without arguments.
#pragma once
#include <string>

// The word that asks for the help (matched without regard to case).
inline constexpr const char* kHelpWord = "help";

const std::string& GetHelpText();
