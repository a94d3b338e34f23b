#include "ryn/Options.h"


namespace Ryn {

namespace {
bool SameIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
}  // namespace

void Options::ProcessRaw(std::string_view raw) {
    size_t i = 0;
    while (i < raw.size()) {
        while (i < raw.size() && raw[i] == ' ') ++i;
        size_t start = i;
        while (i < raw.size() && raw[i] != ' ') ++i;
        if (i > start) words_.emplace_back(raw.substr(start, i - start));
    }
}

const std::string* Options::Find(std::string_view name) const {
    for (auto it = words_.rbegin(); it != words_.rend(); ++it) {
        std::string_view word = *it;
        std::string_view key = word.substr(0, word.find('='));
        if (SameIgnoreCase(key, name)) return &*it;
    }
    return nullptr;
}

bool Options::Has(std::string_view name) const { return Find(name) != nullptr; }

std::string Options::Get(std::string_view name) const {
    const std::string* word = Find(name);
    if (!word) return {};
    size_t eq = word->find('=');
    return eq == std::string::npos ? std::string() : word->substr(eq + 1);
}

}  // namespace Ryn
