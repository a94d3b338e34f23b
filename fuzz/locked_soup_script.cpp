// libFuzzer target for the Soup natives: any bytes are read as a binary soup
// and handed to a script as a locked Soup. The script reads every tag with
// every getter (sub-soups a few levels down), copies the soup into one of its
// own and changes the copy with every setter; then each setter is tried on
// the locked soup itself, which must stop the script and leave the soup as
// it was. Nothing may touch memory it does not own, and the context's end
// gives the heap back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "natives/GSOSoup.h"
#include "natives/NativeClasses.h"
#include "natives/NativeSources.h"
#include "ryn/DynamicBuffer.h"
#include "ryn/PString.h"
#include "ryn/PackedHeap.h"
#include "script/runtime/GSThread.h"
#include "soup/BinarySoup.h"
#include "soup/Stream.h"
#include "ScratchFolder.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

using namespace GSRuntime;

const char* const kRunner = R"(include "gs.gs"
include "Constructors.gs"

class Runner
{
  void Read(Soup s, int depth) {
    int i;
    for (i = -1; i <= s.CountTags(); i++) {
      string name = s.GetIndexedTagName(i);
      if (name == "") continue;
      string text = s.GetNamedTag(name);
      int at = s.GetIndexForNamedTag(name);
      KUID kuid = s.GetNamedTagAsKUID(name);
      if (kuid != null) text = text + kuid.GetHTMLString() + kuid.GetBaseKUID().GetLogString();
      int n = s.GetNamedTagAsInt(name) + s.GetNamedTagAsInt(name, 7);
      float f = s.GetNamedTagAsFloat(name) + s.GetNamedTagAsFloat(name, 0.5);
      Soup sub = s.GetNamedSoup(name);
      if (depth < 4 and sub.CountTags() > 0) Read(sub, depth + 1);
    }
  }

  public void Use(Soup locked) {
    Read(locked, 0);
    Soup own = ConstructorsBase.NewSoup();
    own.Copy(locked);
    Read(own, 0);
    Soup sub = ConstructorsBase.NewSoup();
    sub.SetNamedTag("x", 1);
    int i;
    for (i = 0; i < own.CountTags() and i < 16; i++) {
      string name = own.GetIndexedTagName(i);
      if (name == "") continue;
      own.SetNamedTag(name, own.GetNamedTag(name) + "!");
      own.SetNamedTag(name, own.GetNamedTagAsFloat(name));
      own.SetNamedTag(name, own.GetNamedTagAsInt(name));
      own.SetNamedTag(name, own.GetNamedTagAsKUID(name));
      own.SetNamedSoup(name, sub);
      own.AddUniqueNamedSoup(sub);
      own.RemoveNamedTag(name);
    }
    Read(own, 0);
    own.Copy(own);
    own.Clear();
  }

  public void SetText(Soup locked) { locked.SetNamedTag("a", "b"); }
  public void SetFloat(Soup locked) { locked.SetNamedTag("a", 1.5); }
  public void SetInt(Soup locked) { locked.SetNamedTag("a", 1); }
  public void SetKUID(Soup locked) { locked.SetNamedTag("a", locked.GetNamedTagAsKUID("a")); }
  public void SetSoup(Soup locked) { locked.SetNamedSoup("a", ConstructorsBase.NewSoup()); }
  public void Remove(Soup locked) { locked.RemoveNamedTag(locked.GetIndexedTagName(0)); }
  public void CopyInto(Soup locked) { locked.Copy(ConstructorsBase.NewSoup()); }
  public void Clear(Soup locked) { locked.Clear(); }
  public void AddUnique(Soup locked) { locked.AddUniqueNamedSoup(ConstructorsBase.NewSoup()); }
  public void SetIntoOwn(Soup locked) { ConstructorsBase.NewSoup().SetNamedSoup("a", locked); }
};
)";

const char* const kSetters[] = {
    "$void@Runner::SetText(Soup)",   "$void@Runner::SetFloat(Soup)",  "$void@Runner::SetInt(Soup)",
    "$void@Runner::SetKUID(Soup)",   "$void@Runner::SetSoup(Soup)",   "$void@Runner::Remove(Soup)",
    "$void@Runner::CopyInto(Soup)",  "$void@Runner::Clear(Soup)",     "$void@Runner::AddUnique(Soup)",
    "$void@Runner::SetIntoOwn(Soup)",
};

// The harness with the class libraries registered and the runner loaded,
// made once: the machine keeps its natives and libraries for the run. Each
// input gets a context of its own, as a stopped script leaves what was on
// its operand stack to the context's end.
struct World {
    World() {
        std::vector<ScriptHarness::Source> libraries{{"start.gs", "include \"gs.gs\"\nclass Start { };\n"}};
        for (const ScriptHarness::Source& source : ClassLibrarySources()) libraries.push_back(source);
        Require(harness.Load(libraries));
        Require(registration.Register());
        Require(harness.Load({{"runner.gs", kRunner}}));
    }

    ScriptHarness harness;
    NativeRegistration registration{harness.Machine(), harness.Folder()};
};

}  // namespace

// Freed blocks wait in quarantine before reuse; the default 256 MB of it
// would take most of the 512 MB the target runs under.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once and never destroyed (the machine is still in use at exit);
    // only the harness's folder goes then.
    static World* world = [] {
        auto* made = new World;
        fuzz_scratch::RemoveAtExit(made->harness.Folder());
        return made;
    }();
    ScriptHarness& harness = world->harness;
    Ryn::PackedHeap& heap = Ryn::PackedHeap::GSContext();
    const std::size_t before = heap.BytesInUse();

    Ryn::DynamicBuffer bytes;
    if (size) bytes.Write(data, uint32_t(size));
    bytes.SetPosition(0);
    SoupPtr soup;
    {
        TBuffer stream(&bytes, false);
        ReadBinarySoup(soup, stream);
    }
    const int32_t count = soup.CountTags();
    GSObject* runner = harness.Make("Runner");
    Require(runner != nullptr);
    GSOSoup* locked = GSOSoup::Create(harness.Context(), soup);
    Require(locked != nullptr);
    const GSArgument argument = GSArgument::Reference(locked->GetScriptReference());

    harness.Run(runner, "$void@Runner::Use(Soup)", nullptr, {argument});
    for (const char* setter : kSetters) {
        Require(harness.Run(runner, setter, nullptr, {argument}) == ER_Exception);
        Require(locked->Soup().CountTags() == count);
    }
    Release(locked->GetScriptReference());
    harness.EndContext();
    harness.log.clear();
    Require(heap.BytesInUse() == before);
    // Names interned for this input go between inputs, as between units of work.
    Ryn::PString::cache.CollectGarbage();
    return 0;
}
