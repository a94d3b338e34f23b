// Tag lifetime and the binding and running of its rules.
#include "check/Tag.h"

#include "check/CheckNames.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "check/TagRules.h"

namespace DUZIri {
namespace {
int32_t g_liveTags = 0;
}

Tag::Tag() { ++g_liveTags; }

Tag::~Tag() {
    if (ErrorHandler* handler = ErrorHandler::Instance()) handler->RemoveEntryOfTag(this);
    DataManager::Instance()->UnregisterTag(this);
    --g_liveTags;
    owner = nullptr;
}

int32_t Tag::LiveCount() { return g_liveTags; }

void Tag::ReadDefinition(const SoupPtr& tagDefinition) {
    const SoupPtr validation = tagDefinition.GetNamedSoup(Names().validation);
    const int32_t count = validation.CountTags();
    for (int32_t i = 0; i < count; ++i) {
        const Ryn::PString ruleName = validation.GetIndexedTagName(i);
        for (const TagRuleEntry& entry : TagRuleTable()) {
            if (entry.name != ruleName) continue;
            rules.push_back(entry.function);
            ruleArguments.push_back(validation.GetNamedSoup(ruleName));
        }
    }
}

bool Tag::RunValidators() {
    bool result = true;
    for (size_t i = 0; i < rules.size(); ++i)
        if (!rules[i](*this, ruleArguments[i])) result = false;
    return result;
}

}  // namespace DUZIri
