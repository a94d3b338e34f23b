// Interface texts of the test's own for the check messages, so that findings
// show their parameters: the "data" folder is pointed at a temporary folder
// holding an interface text of the given {id, format} pairs while the object
// lives.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "results/InterfaceText.h"
#include "ryn/File.h"

namespace checktest {

class MessageTexts {
public:
    explicit MessageTexts(const std::vector<std::pair<std::string, std::string>>& texts) {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvex-texts-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        folder_ = pattern;
        std::ofstream out(folder_ / "interfacetext.txt", std::ios::binary);
        for (const auto& [id, format] : texts) out << id << " \"" << format << "\"\n";
        out.close();
        Ryn::File::Subst("data", folder_.c_str());
        InterfaceTextDB::Instance().Invalidate();
    }
    ~MessageTexts() {
        Ryn::File::Subst("data");
        InterfaceTextDB::Instance().Invalidate();
        std::filesystem::remove_all(folder_);
    }
    MessageTexts(const MessageTexts&) = delete;
    MessageTexts& operator=(const MessageTexts&) = delete;

private:
    std::filesystem::path folder_;
};

}  // namespace checktest
