/*
 * Splits option text into words and looks them up by name. ProcessRaw only appends and Find
 * searches from the back, so the latest of several words with one name wins. Has and Get both rely
 * on Find.
 */
#include "ryn/Options.h"

#include "ryn/String.h"


namespace Ryn {


void Options::ProcessRaw(std::string_view raw) {
    size_t i = 0;
    while (i < raw.size()) {
        while (i < raw.size() && raw[i] == ' ') ++i;
        size_t start = i;
        while (i < raw.size() && raw[i] != ' ') ++i;
        // Runs of blanks and blanks at the end give no empty word; quotes have no special meaning.
        if (i > start) words_.emplace_back(raw.substr(start, i - start));
    }
}

namespace {

std::string_view WithoutDash(std::string_view name) { return name.starts_with('-') ? name.substr(1) : name; }

}  // namespace

const std::string* Options::Find(std::string_view name) const {
    name = WithoutDash(name);
    for (auto it = words_.rbegin(); it != words_.rend(); ++it) {
        std::string_view word = *it;
        // Without an equals sign, find gives npos and the whole word is the key.
        std::string_view key = WithoutDash(word.substr(0, word.find('=')));
        if (EqualsIgnoreCaseAscii(key, name)) return &*it;
    }
    return nullptr;
}

bool Options::Has(std::string_view name) const { return Find(name) != nullptr; }

std::string Options::Get(std::string_view name) const {
    const std::string* word = Find(name);
    if (!word) return {};
    size_t eq = word->find('=');
    // The split is at the first equals sign, so "-a=b=c" gives "b=c".
    return eq == std::string::npos ? std::string() : word->substr(eq + 1);
}

}  // namespace Ryn
