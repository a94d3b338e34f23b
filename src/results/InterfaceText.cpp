/*
 * Maps a language code to a table file and answers message ids from that file's contents.
 * SetInterfaceLanguage only records a file name; the table is read at the next Instance call that
 * finds loaded_ false, so a language change after loading shows only once Invalidate has been
 * called. Look-ups share the table lock, while loading holds it exclusively and takes the
 * selection lock inside it.
 */
#include "results/InterfaceText.h"

#include <mutex>
#include <string>

#include "core/Diagnostics.h"

namespace {

struct LanguageFile {
    const char* code;
    const char* file;
};

constexpr const char* kDefaultFile = "interfacetext.chump";

// Codes must be upper-case here, because SameCode raises only the caller's side.
constexpr LanguageFile kLanguageFiles[] = {
    {"EN", kDefaultFile},
    {"AU", kDefaultFile},
    {"US", kDefaultFile},
    {"UK", kDefaultFile},
    {"DE", "interfaceGerman.chump"},
    {"FR", "interfaceFrench.chump"},
    {"IT", "interfaceItalian.chump"},
    {"RU", "interfaceRussian.chump"},
    {"CZ", "interfaceCzech.chump"},
    {"PL", "interfacePolish.chump"},
    {"ES", "interfaceSpanish.chump"},
    {"CN", "interfaceChinese.chump"},
    {"NL", "interfaceDutch.chump"},
    {"KR", "interfaceKorean.chump"},
    {"HU", "interfaceHungarian.chump"},
};

constexpr int32_t kLoggedMisses = 10;

std::mutex g_selectionLock;

// Callers hold g_selectionLock, since the returned reference is to shared state.
Ryn::PString& SelectedFile() {
    static Ryn::PString* file = new Ryn::PString(kDefaultFile);
    return *file;
}

// "de" matches "DE". "D" does not: the loop ends with 'E' left in b, and the final comparison of
// the two ends fails.
bool SameCode(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'a' && *a <= 'z') ? char(*a - 'a' + 'A') : *a;
        if (x != *b) return false;
    }
    return *a == *b;
}

// The text form of the same table: the extension replaced by ".txt".
std::string TextSibling(const std::string& name) {
    // "interfaceGerman.chump" has its last dot at 15, which gives "interfaceGerman.txt"; a name
    // without a dot just gains the extension.
    size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".txt";
}

}  // namespace

void SetInterfaceLanguage(const char* languageCode) {
    std::lock_guard<std::mutex> guard(g_selectionLock);
    if (!languageCode) {
        SelectedFile() = Ryn::PString(kDefaultFile);
        return;
    }
    for (const LanguageFile& language : kLanguageFiles) {
        if (SameCode(languageCode, language.code)) {
            SelectedFile() = Ryn::PString(language.file);
            return;
        }
    }
}

Ryn::PString GetInterfaceFileName() {
    std::lock_guard<std::mutex> guard(g_selectionLock);
    return SelectedFile();
}

InterfaceTextDB& InterfaceTextDB::Instance() {
    static InterfaceTextDB* db = new InterfaceTextDB;  // lives for the process
    // The acquire load pairs with the release store below, so a thread that sees true also sees
    // the finished table. The second check catches a thread that waited for the lock while another
    // one loaded.
    if (!db->loaded_.load(std::memory_order_acquire)) {
        std::unique_lock<std::shared_mutex> guard(db->tableLock_);
        if (!db->loaded_.load(std::memory_order_relaxed)) {
            db->Load();
            db->loaded_.store(true, std::memory_order_release);
        }
    }
    return *db;
}

void InterfaceTextDB::Invalidate() { loaded_.store(false, std::memory_order_release); }

// Called with the table lock held exclusively.
void InterfaceTextDB::Load() {
    root_.Clear();
    std::string file = GetInterfaceFileName().c_str();
    // The compiled file is tried first, then its text form. Instance marks the table loaded even
    // if both fail, so no new attempt is made until Invalidate.
    if (!root_.LoadFromFile("data", file.c_str(), nullptr)) {
        LogPrintf("InterfaceTextDB> failed to load compiled interfacetext file");
        if (!root_.LoadFromFile("data", TextSibling(file).c_str(), nullptr))
            LogPrintf("InterfaceTextDB> Unable to read interface file '%s'", file.c_str());
    }
    mapText_ = root_.GetNamedSoup("zelpo_map_text");
    specText_ = root_.GetNamedSoup("zelpo_spec_text");
    scenarioText_ = root_.GetNamedSoup("scenario_text");

    texts_.clear();
    const int32_t count = root_.CountTags();
    // A negative count cast to size_t would ask for an enormous reservation.
    texts_.reserve(size_t(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString name = root_.GetIndexedTagName(i);
        // The first of a name answers: a later one does not replace it.
        if (!name.IsEmpty()) texts_.try_emplace(name, root_.GetIndexedTag(i));
    }
}

// An entry whose text is empty counts as missing too. Without warn the caller gets the empty text
// and nothing is counted.
Ryn::PString InterfaceTextDB::GetString(const Ryn::PString& id, bool warn) {
    if (id.IsEmpty()) return id;
    Ryn::PString text;
    {
        std::shared_lock<std::shared_mutex> guard(tableLock_);
        const auto found = texts_.find(id);
        if (found != texts_.end()) text = found->second;
    }
    if (!warn || !text.IsEmpty()) return text;
    // Load leaves this counter alone, so the limit on logged misses spans reloads and languages.
    int32_t misses = missing_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (misses <= kLoggedMisses)
        LogPrintf("InterfaceTextDB::GetString> Tag '%s' not found in '%s'", id.c_str(),
                  GetInterfaceFileName().c_str());
    return id;
}

Ryn::PString InterfaceTextDB::GetScenarioString(const Ryn::PString& tag) {
    if (tag.IsEmpty()) return tag;
    std::shared_lock<std::shared_mutex> guard(tableLock_);
    return scenarioText_.GetNamedTag(tag);
}

Ryn::String GetInterfaceText(const Ryn::PString& id) {
    return Ryn::String(InterfaceTextDB::Instance().GetString(id, true).View());
}

bool IsMessageId(std::string_view text) {
    // The size test comes first because the next two tests index the text; "$a" is the shortest id
    // accepted.
    if (text.size() < 2 || text[0] != '$' || text[1] < 'a' || text[1] > 'z') return false;
    for (const char c : text.substr(2)) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}
