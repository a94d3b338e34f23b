// libFuzzer target for the Str natives: any bytes become two script strings
// and an int, which a script hands to every Str native (trims, conversions,
// case changes, unpacking until the text runs out, Find). Nothing may touch
// memory it does not own, Find must agree with a plain search of the texts
// up to their first NUL, and every string made is given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ryn/PString.h"
#include "ryn/PackedHeap.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "support/ScriptHarness.h"

namespace {

using namespace GSRuntime;

void Require(bool condition) {
    if (!condition) std::abort();
}

constexpr const char* kSource =
    "include \"gs.gs\"\n"
    "class T {\n"
    "  public string All(string a, string b, int n) {\n"
    "    string s = a; string r = \"\";\n"
    "    Str.TrimLeft(s, b); r = r + s + \"|\";\n"
    "    s = a; Str.TrimRight(s, b); r = r + s + \"|\";\n"
    "    s = a; Str.TrimLeft(s, null); Str.TrimRight(s, \"\"); r = r + s + \"|\";\n"
    "    r = r + Str.ToInt(a) + \"|\" + Str.ToFloat(b) + \"|\";\n"
    "    s = a; Str.ToUpper(s); r = r + s; Str.ToLower(s); r = r + s + \"|\";\n"
    "    s = a; int i = 0;\n"
    "    while (i < 3) { r = r + Str.UnpackInt(s) + Str.UnpackFloat(s) + Str.UnpackString(s); i = i + 1; }\n"
    "    return r + s;\n"
    "  }\n"
    "  public int Find(string a, string b, int n) { return Str.Find(a, b, n); }\n"
    "};\n";

// Str.Find as a plain search of the zero-terminated texts.
int32_t ExpectedFind(std::string_view a, std::string_view b, int32_t n) {
    a = a.substr(0, std::strlen(std::string(a).c_str()));
    b = b.substr(0, std::strlen(std::string(b).c_str()));
    if (n < 0 || std::size_t(n) > a.size()) return -1;
    const std::size_t at = a.find(b, std::size_t(n));
    return at == std::string_view::npos ? -1 : int32_t(at);
}

struct World {
    World() {
        Require(harness.Load({{"fuzz.gs", kSource}}));
        object = harness.Make("T");
        Require(object != nullptr);
    }
    ScriptHarness harness;
    GSObject* object = nullptr;
};

// Runs both functions on the texts; Find checked against the plain search.
void RunStr(World& world, std::string_view a, std::string_view b, int32_t n) {
    GSContext* context = world.harness.Context();
    GSString* first = GSString::Make(context, a);
    GSString* second = GSString::Make(context, b);
    Require(first && second);
    const auto arguments = {GSArgument::Reference(first->GetScriptReference()),
                            GSArgument::Reference(second->GetScriptReference()), GSArgument::Int(n)};
    GSWord result = 0;
    Require(world.harness.Run(world.object, "$string@T::All(string,string,int)", &result, arguments) == ER_Done);
    Release(WordReference(result));
    GSWord found = 0;
    Require(world.harness.Run(world.object, "$int@T::Find(string,string,int)", &found, arguments) == ER_Done);
    Require(WordInt(found) == ExpectedFind(a, b, n));
    Release(first->GetScriptReference());
    Release(second->GetScriptReference());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    // The first run keeps what the machine makes once (the heap's first
    // blocks); only what an input leaves behind counts.
    static const bool warm = (RunStr(world, "1 a", " ", 0), true);
    (void)warm;
    if (size < 5) return 0;
    int32_t n = 0;
    std::memcpy(&n, data, sizeof n);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
    const std::size_t split = rest.empty() ? 0 : data[4] % (rest.size() + 1);
    const std::string_view a = rest.substr(0, split), b = rest.substr(split);

    Ryn::PackedHeap& heap = Ryn::PackedHeap::GSContext();
    const std::size_t before = heap.BytesInUse();
    RunStr(world, a, b, n);
    Require(heap.BytesInUse() == before);
    Ryn::PString::cache.CollectGarbage();
    return 0;
}
