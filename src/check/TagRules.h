// The rules a tag definition's "validation" soup may name, and their table.
#pragma once
#include <array>

#include "check/Tag.h"

namespace DUZIri {

namespace Rules {
bool IsTracksideType(Tag& tag, const SoupPtr& arguments);
bool NeedCollateMeshes(Tag& tag, const SoupPtr& arguments);
bool IsPositive(Tag& tag, const SoupPtr& arguments);
bool IsNotZero(Tag& tag, const SoupPtr& arguments);
bool ScriptFileExists(Tag& tag, const SoupPtr& arguments);
bool Range(Tag& tag, const SoupPtr& arguments);        // "min", "max"
bool ArraySize(Tag& tag, const SoupPtr& arguments);    // "size"
bool NotOwnParent(Tag& tag, const SoupPtr& arguments);
bool MustBeOwnParent(Tag& tag, const SoupPtr& arguments);
bool MustBeInLightContainer(Tag& tag, const SoupPtr& arguments);
bool MustBePaired(Tag& tag, const SoupPtr& arguments);  // "0", "1"
}  // namespace Rules

struct TagRuleEntry {
    Ryn::PString name;
    TagRuleFunction function;
};
using TagRuleTableType = std::array<TagRuleEntry, 11>;

// Filled on the first call, before any check runs; never changes afterwards.
const TagRuleTableType& TagRuleTable();

}  // namespace DUZIri
