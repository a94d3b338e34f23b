// Tag lifetime and the binding and running of its rules.
#include "check/Tag.h"

#include "check/BlockPool.h"
#include "check/CheckNames.h"
#include "check/CompiledDefinitions.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "check/TagRules.h"

namespace DUZIri {
namespace {
int32_t g_liveTags = 0;
}

Tag::Tag() { ++g_liveTags; }

Tag::~Tag() {
    // Null before the handler is created and after it is destroyed, so a tag may outlive it.
    if (ErrorHandler* handler = ErrorHandler::Instance()) handler->RemoveEntryOfTag(this);
    if (listed) DataManager::Instance()->UnregisterTag(this);
    --g_liveTags;
    owner = nullptr;
}

int32_t Tag::LiveCount() { return g_liveTags; }

// A check's tags: kept for the next check's, up to a large configuration's count.
using TagBlocks = BlockPool<Tag, 4096>;
void* Tag::operator new(size_t size) { return TagBlocks::Take(size); }
// The virtual destructor makes this size that of the object's real type, matching what operator
// new was given.
void Tag::operator delete(void* block, size_t size) { TagBlocks::Give(block, size); }

void Tag::ReadDefinition(const SoupPtr& tagDefinition) {
    BindRules(*DataManager::Instance()->Compiled().SubDefinition(tagDefinition));
}

// Both lists grow together, since RunValidators pairs them by index. Rules bound earlier stay in
// front.
void Tag::BindRules(const SubDefinitionRecord& record) {
    rules.reserve(rules.size() + record.rules.size());
    ruleArguments.reserve(ruleArguments.size() + record.rules.size());
    for (const auto& [function, arguments] : record.rules) {
        rules.push_back(function);
        ruleArguments.push_back(arguments);
    }
}

// Does not stop at a failure: if the second of three rules fails, the third still runs and the
// result is false. A tag without rules passes.
bool Tag::RunValidators() {
    bool result = true;
    for (size_t i = 0; i < rules.size(); ++i)
        if (!rules[i](*this, ruleArguments[i])) result = false;
    return result;
}

}  // namespace DUZIri
