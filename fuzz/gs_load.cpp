// libFuzzer target for the script library loader: any bytes as a ".gsl"
// file are announced and loaded into a fresh machine (the library listing
// itself, as compiled ones do), and either load and link or fail, without
// touching memory they do not own and leaving nothing in the machine heap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ryn/PString.h"
#include "ryn/PackedHeap.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"

namespace {

namespace fs = std::filesystem;

void Require(bool condition) {
    if (!condition) std::abort();
}

void RemoveFolder();

// A folder of this process's own; libFuzzer may end the process without
// running destructors, so each input overwrites the file of the last and
// the folder goes at exit.
const std::string& Folder() {
    // Never destroyed: the exit handler still needs it.
    static const std::string* folder = [] {
        const fs::path path = fs::temp_directory_path() / ("fuzz-gs-load-" + std::to_string(std::random_device()()));
        fs::create_directories(path);
        std::atexit(RemoveFolder);
        return new std::string(path.string());
    }();
    return *folder;
}

void RemoveFolder() {
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(Folder() + "/fuzz.gsl", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    Ryn::PackedHeap& heap = Ryn::PackedHeap::GSMachine();
    const size_t before = heap.BytesInUse();
    {
        GSRuntime::GSMachine machine;
        if (!machine.AddLibrary(Folder().c_str(), "", "fuzz.gsl")) return 0;
        GSRuntime::GSLibrary* library = machine.GetLibraryByName("fuzz.gsl");
        if (library) {
            // What the object model and the interpreter will follow.
            for (size_t c = 0; c < library->ClassCount(); ++c) {
                GSRuntime::GSClass& cls = library->Class(c);
                for (size_t v = 0; v < cls.virtualTable.Count(); ++v) Require(cls.virtualTable[v].function != nullptr);
                for (int32_t f = 0; f < cls.FunctionCount(); ++f) Require(cls.functions[size_t(f)].name != nullptr);
            }
        } else {
            Require(machine.Libraries().Count() == 0);
        }
    }
    Require(heap.BytesInUse() == before);
    Ryn::PString::cache.CollectGarbage();
    return 0;
}
