// One value tag of a checked configuration, owned by the container of its
// soup: its value as text, its type from the definition, the rules the
// definition's "validation" soup binds, and what its type's set-up found.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/CheckAllocator.h"
#include "check/LentName.h"
#include "ryn/PString.h"
#include "ryn/String.h"
#include "soup/SoupPtr.h"

namespace DUZIri {

class Container;
class Tag;
struct SubDefinitionRecord;

// The type codes a definition's "type" gives; the export operation is chosen
// by the code. kUnused has no type and is never exported.
enum class TagType : int32_t {
    kFloat = 0,
    kString = 1,
    kUnused = 2,
    kInt = 3,
    kBool = 4,
    kVector2 = 5,
    kVector3 = 6,  // "vector3" and "rgb"
    kVector4 = 7,
    kVector5 = 8,
    kFloatList = 9,
    kComboBox = 10,
    kIntComboBox = 11,
    kListBox = 12,
    kDoubleString = 13,
    kKUID = 14,
    kFilePath = 15,
    kFilePathEdit = 16,
    kStringKUID = 17,
    kKUIDBrowser = 18,
    kStringKUIDBrowser = 19,
    kUnknown = 20,  // any other type, or no definition
};
constexpr int32_t kTagTypeCount = 21;

// A rule: true when the tag passed. The arguments are the rule's entry of
// the "validation" soup when that is a soup, else an empty handle.
using TagRuleFunction = bool (*)(Tag& tag, const SoupPtr& arguments);

class Tag {
public:
    Tag();
    virtual ~Tag();
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;

    // Binds the rules that the definition's "validation" soup names, in its
    // order; a second definition appends.
    virtual void ReadDefinition(const SoupPtr& definition);
    // The same from the definition's record, for a caller that holds it.
    void BindRules(const SubDefinitionRecord& record);
    // Runs every bound rule; true when all passed.
    bool RunValidators();

    static int32_t LiveCount();

    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    LentName name;  // lent by its configuration entry or cached definition when the walk made it
    Ryn::String value;  // owned, not interned: most values are read once
    TagType type = TagType::kUnknown;
    int32_t index = -1;           // tags its container held when it was made
    Container* owner = nullptr;   // not owned
    Ryn::PString datatype;        // file paths: "meshes", "image", "animation"
    bool sourceRegistered = false;
    bool listed = false;  // set by the data manager's registries: only then is it unregistered
    Ryn::PString source;
    CheckList<TagRuleFunction> rules;
    CheckList<SoupPtr> ruleArguments;  // parallel to rules
    bool disabled = false;
    bool fileReference = false;
    LentSoup definition;  // lent by the compiled definitions
    Ryn::PString category;        // KUID browsers: the expression the referenced asset must match
    Ryn::PString filter;
};

// Pieces between single ' ' or ',' read with atof: n separators give n + 1 numbers.
std::vector<float> ParseFloatList(const char* text);
// The vector types and the "arraysize" rule: the count of numbers of the value.
bool CheckArraySize(Tag& tag, int32_t expected);
// A KUID-browser value: warns on a null, unknown or uninstalled asset; fails
// only when the installed asset's categories do not match the tag's category.
bool CheckKUIDReference(Tag& tag);

}  // namespace DUZIri
