#include "core/InterfaceText.h"

namespace {
std::string g_language = "US";
}

void SetInterfaceLanguage(const char* languageCode) { g_language = languageCode ? languageCode : "US"; }
const std::string& GetInterfaceLanguage() { return g_language; }

InterfaceTextDB& InterfaceTextDB::Instance() {
    static InterfaceTextDB* db = new InterfaceTextDB;
    return *db;
}

// No text is loaded until the interface-text files are read.
void InterfaceTextDB::Invalidate() {}
