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
#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

void Require(bool condition) {
    if (!condition) std::abort();
}

const std::string& Folder() { return fuzz_scratch::Folder("fuzz-gs-load"); }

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
