// The soup handle through which the program reads and edits soups: typed
// getters with defaults, setters that replace a tag, sub-soups, copying,
// printing, KUID collection, and loading and saving by file name.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "ryn/PString.h"
#include "ryn/String.h"
#include "soup/KUID.h"
#include "soup/KUIDList.h"
#include "soup/Soup.h"

class SoupPtr {
public:
    SoupPtr() = default;
    // Handles from lookups never hold NoTag or an untyped node: those give an empty handle.
    static SoupPtr FromChunk(const MPPtr<ACSChunk>& node);

    ACSChunk* GetRoot() const { return root_.Get(); }
    const MPPtr<ACSChunk>& GetRootPtr() const { return root_; }

    // Inspection; an empty handle reads as a soup without tags.
    bool IsNull() const;
    int32_t CountTags() const;
    Ryn::PString GetIndexedTagName(int32_t index) const;
    SoupPtr GetIndexedSoup(int32_t index) const;
    bool HasNamedTag(const Ryn::PString& name) const;
    int32_t GetNamedTagType(const Ryn::PString& name) const;
    MPPtr<ACSRawDataCore> GetNamedTagData(const Ryn::PString& name) const;
    SoupPtr GetNamedSoup(const Ryn::PString& name) const;
    Ryn::PString GetUniqueTagName() const;

    // Typed getters: a missing or unconvertible tag gives the default.
    Ryn::PString GetNamedTag(const Ryn::PString& name) const;
    // The text of the tag at that position: a walk of a soup's tags reads
    // each value without a lookup by name.
    Ryn::PString GetIndexedTag(int32_t index) const;
    // The same texts as owned copies, not interned: a text tag's bytes are
    // read as they stand, without a conversion.
    Ryn::String GetNamedTagText(const Ryn::PString& name) const;
    Ryn::String GetIndexedTagText(int32_t index) const;
    // The same for a tag node already at hand; a missing node reads as empty.
    static Ryn::String TextOfNode(const MPPtr<ACSChunk>& node);
    int32_t GetNamedTagAsInt(const Ryn::PString& name, int32_t def) const;
    bool GetNamedTagAsBool(const Ryn::PString& name, bool def) const;
    float GetNamedTagAsFloat(const Ryn::PString& name, float def) const;
    KUID GetNamedTagAsKUID(const Ryn::PString& name, const KUID& def) const;

    // Setters remove the old tag of that name, then append the new one: the
    // tag moves to the end.
    void SetNamedTag(const Ryn::PString& name, int32_t value);
    void SetNamedTag(const Ryn::PString& name, bool value);
    void SetNamedTag(const Ryn::PString& name, float value);
    void SetNamedTag(const Ryn::PString& name, const std::vector<float>& values);
    void SetNamedTag(const Ryn::PString& name, const char* text);
    void SetNamedTag(const Ryn::PString& name, std::string_view text);
    void SetNamedTag(const Ryn::PString& name, const KUID& kuid);
    void SetNamedUntypedTag(const Ryn::PString& name);

    // Structure.
    void EnsureSoup();
    SoupPtr GetSoup();
    // Shares the sub-soup (an empty sub handle receives a new container).
    void SetNamedSoup(const Ryn::PString& name, SoupPtr& sub);
    void RemoveNamedTag(const Ryn::PString& name);
    void Clear();
    // Independent deep copy of the source's soup; a copy onto itself changes nothing.
    void Copy(const SoupPtr& source);

    // Printing in the text form: to the engine log, and to standard output
    // (the printconfig form: the text bytes and one newline).
    void Log() const;
    void Print() const;

    // By extension: "txt" text, "chump"/"cdp"/"cdp2" binary (any case); an
    // explicit extension may carry its dot. Folder may be null or empty.
    bool SaveToFile(const char* folder, const char* path, const char* extension) const;
    // Only a regular file loads: a link (below a folder, on any step of the
    // path; else at its last name), a pipe, a device or a folder fails at
    // once, as a file that cannot be read.
    bool LoadFromFile(const char* folder, const char* path, const char* extension);

private:
    explicit SoupPtr(MPPtr<ACSChunk> root) : root_(std::move(root)) {}
    MPPtr<ACSChunk> root_;
};

// Reads the tag "camera" as floats; true when at least one value was read.
bool GetCameraFloats(const SoupPtr& soup, std::vector<float>& values);

// The KUIDs a soup refers to: text values parsed strictly, KUID values,
// recursing into containers. Never the null KUID, never twice. A tag named
// as an earlier tag of its container is read as that one (a lookup by name
// would find it), so it adds nothing. One walk of the tree.
void CollectReferencedKUIDs(const SoupPtr& soup, KUIDList& list);
void CollectReferencedKUIDs(const SoupPtr& soup, KUIDListSet& set);
// Every direct tag whose value converts to a KUID (a repeated name adds
// nothing, as above).
void CollectSoupKUIDs(const SoupPtr& soup, KUIDList& list);
void CollectSoupKUIDs(const SoupPtr& soup, KUIDListSet& set);
// A soup of KUID tags "0", "1", ... for the list's non-null KUIDs.
SoupPtr MakeKUIDListSoup(KUIDList& list);
