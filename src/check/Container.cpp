// Container lifetime, its tag and child lists and its bound checks.
#include "check/Container.h"

#include <algorithm>

#include "check/CheckNames.h"
#include "check/DataManager.h"
#include "check/ErrorHandler.h"
#include "core/PathHelpers.h"
#include "ryn/Assert.h"

namespace DUZIri {
namespace {
int32_t g_liveContainers = 0;

// Compared in place: interning a lowered copy of every tag name costs more.
bool IsKeyTagName(const Ryn::PString& name) {
    return EqualsIgnoreCaseAscii(name.View(), Names().kuid.View()) ||
           EqualsIgnoreCaseAscii(name.View(), Names().username.View());
}
}  // namespace

Container::Container() { ++g_liveContainers; }

Container::~Container() {
    rawSoup.reset();
    if (ErrorHandler* handler = ErrorHandler::Instance()) handler->RemoveEntryOfContainer(this);
    DataManager* data = DataManager::Instance();
    data->ForgetContainer(this);
    tagsByName_.clear();
    tags.clear();
    keyTags.clear();
    defaultTags.clear();
    if (listed) data->ForgetNamedContainer(this);
    // A child unlinks itself from this list while it goes: take the list first.
    std::vector<std::unique_ptr<Container>> dying = std::move(children);
    children.clear();
    dying.clear();
    if (parent) {
        auto& siblings = parent->children;
        auto self = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
        if (self != siblings.end()) {
            self->release();  // the parent is not deleting us: we are being deleted by someone else
            siblings.erase(self);
        }
    } else {
        data->ReleaseLoadedMeshes();
        data->ClearNamedContainerList(Names().meshTable);
        data->ClearNamedContainerList(Names().attachedTrack);
        data->ClearNamedContainerList(Names().queues);
    }
    --g_liveContainers;
}

int32_t Container::LiveCount() { return g_liveContainers; }

Tag* Container::CreateTag(int32_t tagIndex, Container& tagOwner, const Ryn::PString& tagName) {
    Tag* tag = new Tag;
    tag->index = tagIndex;
    tag->owner = &tagOwner;
    tag->name = tagName;
    return tag;
}

void Container::AddTag(Tag* tag) {
    KORVEX_ASSERT(tag && tag->owner == this);
    tagsByName_.emplace(tag->name.Node(), tag);
    if (IsKeyTagName(tag->name))
        keyTags.emplace_back(tag);
    else
        tags.emplace_back(tag);
}

Tag* Container::FindTag(const Ryn::PString& tagName) const {
    auto it = tagsByName_.find(tagName.Node());
    return it == tagsByName_.end() ? nullptr : it->second;
}

void Container::RemoveDefaultTag(const Ryn::PString& tagName) {
    auto it = std::find_if(defaultTags.begin(), defaultTags.end(),
                           [&](const auto& t) { return t->name == tagName; });
    if (it != defaultTags.end()) defaultTags.erase(it);
}

void Container::MoveKeyTagsToFront() {
    tags.insert(tags.begin(), std::make_move_iterator(keyTags.begin()), std::make_move_iterator(keyTags.end()));
    keyTags.clear();
}

void Container::AddChildContainer(Container* child) { children.emplace_back(child); }

void Container::AddValidator(ContainerCheckFunction check, const SoupPtr& arguments) {
    validators.push_back(check);
    validatorArguments.push_back(arguments);
}

bool Container::RunValidators() {
    bool result = true;
    for (size_t i = 0; i < validators.size(); ++i)
        if (!validators[i](*this, validatorArguments[i])) result = false;
    return result;
}

void Container::SetRawSoup(const SoupPtr& soup) {
    auto copy = std::make_unique<SoupPtr>();
    copy->Copy(soup);
    rawSoup = std::move(copy);
}

std::string Container::ContainerPath() const {
    std::vector<const Container*> chain;
    for (const Container* c = this; c && c->parent; c = c->parent) chain.push_back(c);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path += '\\';
        path += (*it)->name.c_str();
    }
    return path;
}

}  // namespace DUZIri
