// Engine option words ("-NullRender", "-LogFile=/dev/null" ...), as given to the OS object.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace Ryn {

class Options {
public:
    Options() = default;
    explicit Options(std::string_view raw) { ProcessRaw(raw); }

    // Adds the blank-separated words of the text.
    void ProcessRaw(std::string_view raw);
    // Whether a word "-name" or "-name=value" is present (letters in any
    // case; the dash may be left out of the name and of the word).
    bool Has(std::string_view name) const;
    // The value of "-name=value", empty when absent.
    std::string Get(std::string_view name) const;
    const std::vector<std::string>& Words() const { return words_; }

private:
    const std::string* Find(std::string_view name) const;
    std::vector<std::string> words_;
};

}  // namespace Ryn
