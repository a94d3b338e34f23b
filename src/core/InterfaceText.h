// The localised interface text: message ids ("$qel_installed") turned into
// the text of the chosen language.
#pragma once
#include <string>

void SetInterfaceLanguage(const char* languageCode);
const std::string& GetInterfaceLanguage();

class InterfaceTextDB {
public:
    static InterfaceTextDB& Instance();
    // Forget the loaded text so that the next use loads the selected file.
    void Invalidate();
};
