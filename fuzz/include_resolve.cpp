// libFuzzer target for the include resolver: any bytes as an include name,
// looked for in a folder of content and in a folder of the user's. From
// content only the files inside the folder are ever read; from either,
// nothing but a regular file, and never by waiting on the pipe that lies in
// the folder. Folding a name is idempotent and never leaves a "..".
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "script/compiler/SourceFile.h"
#include "script/compiler/SourceLoader.h"
#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

void Require(bool condition) {
    if (!condition) std::abort();
}

// Names longer than this are no test of the resolver, only of the file system.
constexpr size_t kMaxName = 1024;

const char* const kInsideA = "inside a";
const char* const kInsideB = "inside b";
const char* const kOutside = "outside";

const std::string& Root() {
    static const std::string* root = [] {
        const std::string& folder = fuzz_scratch::Folder("fuzz-include-resolve");
        fs::create_directories(folder + "/asset/Sub");
        std::ofstream(folder + "/asset/a.gs") << kInsideA;
        std::ofstream(folder + "/asset/Sub/B.gs") << kInsideB;
        std::ofstream(folder + "/outside.gs") << kOutside;
        std::error_code ignored;
        fs::create_symlink(folder + "/outside.gs", folder + "/asset/link.gs", ignored);
        fs::create_directory_symlink(folder, folder + "/asset/up", ignored);
        fs::create_symlink("/dev/zero", folder + "/asset/zero.gs", ignored);
        mkfifo((folder + "/asset/pipe.gs").c_str(), 0600);
        return new std::string(folder);
    }();
    return *root;
}

// Whether the name was loaded, its text in `text`.
bool Load(const GSCompiler::SearchPath& entry, const std::string& name, std::string& text) {
    GSSourceFile source;
    std::string message;
    const bool loaded = GSCompiler::LoadSourceText({entry}, name.c_str(), source, message);
    Require(loaded == message.empty());
    if (loaded) text.assign(source.GetText(), source.GetDataLength());
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.substr(0, std::min(name.find('\0'), kMaxName));

    std::string folded;
    if (GSCompiler::FoldNameInside(name, folded)) {
        Require(!folded.empty() && folded[0] != '/');
        std::string again;
        Require(GSCompiler::FoldNameInside(folded, again) && again == folded);
        for (size_t start = 0; start <= folded.size();) {
            const size_t end = std::min(folded.find('/', start), folded.size());
            const std::string_view part(folded.data() + start, end - start);
            Require(!part.empty() && part != "." && part != "..");
            start = end + 1;
        }
    }

    std::string text;
    if (Load(GSCompiler::SearchPath{Root() + "/asset", Ryn::PString()}, name, text))
        Require(text == kInsideA || text == kInsideB);
    // The user's folder lets a name climb anywhere; only names that stay
    // below it keep the run to this tree (its links lead one step out).
    if (name.find("..") == std::string::npos &&
        Load(GSCompiler::SearchPath{Root() + "/asset", Ryn::PString(), false}, name, text))
        Require(text == kInsideA || text == kInsideB || text == kOutside);
    return 0;
}
