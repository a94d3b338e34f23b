/*
 * Keeps the application name and the parsed option words, taking null texts as empty, and records
 * that Init has run.
 */
#include "ryn/OS.h"

namespace Ryn {

OS::OS(const char* applicationName, const char* optionText, void*, void*)
    : applicationName_(applicationName ? applicationName : ""), options_(optionText ? optionText : "") {}

bool OS::Init() {
    initialised_ = true;
    return true;
}

}  // namespace Ryn
