// The localised interface text: message ids ("$qel_installed") turned into
// the text of the chosen language, from one soup file per language in the
// "data" folder. An id the file lacks is shown as the id itself.
#pragma once
#include <atomic>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "ryn/PString.h"
#include "ryn/String.h"
#include "soup/SoupPtr.h"

// Selects the language file by code (any case); unknown codes keep the
// previous choice, null selects the default file. Does not load.
void SetInterfaceLanguage(const char* languageCode);
Ryn::PString GetInterfaceFileName();

class InterfaceTextDB {
public:
    // Loads the selected file when it is not loaded, and returns the table.
    static InterfaceTextDB& Instance();

    // The next Instance loads the selected file again.
    void Invalidate();
    void Load();

    // The localised text; with warn, a missing id gives the id itself (and
    // the first ten misses of a run are logged).
    Ryn::PString GetString(const Ryn::PString& id, bool warn);
    // The tag's text in "scenario_text"; an empty tag is returned unchanged.
    Ryn::PString GetScenarioString(const Ryn::PString& tag);

private:
    InterfaceTextDB() = default;

    // The table has a lock of its own, not the global data lock: a thread
    // that holds the global lock shared may still need to load the table,
    // and that lock cannot be upgraded.
    std::shared_mutex tableLock_;
    SoupPtr root_;
    SoupPtr mapText_;
    SoupPtr specText_;
    SoupPtr scenarioText_;
    // Each id's text, from the first entry of that name as `root_` answers
    // it; built by Load, so a look-up does not scan the whole table.
    std::unordered_map<Ryn::PString, Ryn::PString, Ryn::PStringHash> texts_;
    std::atomic<bool> loaded_{false};
    std::atomic<int32_t> missing_{0};
};

// Instance, then GetString with warn, as a plain string.
Ryn::String GetInterfaceText(const Ryn::PString& id);

// A whole text that is a message id: "$", a lower-case letter, then
// lower-case letters, digits and '_' (never "$(NAME)" or a script signature).
bool IsMessageId(std::string_view text);
