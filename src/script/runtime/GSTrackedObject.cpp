/*
 * Keeps objects in pages of fixed slots so that a registry can find and destroy whatever is still
 * alive. Register takes a slot off a page's free list and links slot and object both ways;
 * GiveSlotBack, run by the destructor and by the default Destroy, returns it to that same page.
 * Sweep visits the used slots, told apart by a non-null page, and deletes the pages as it goes.
 */
#include "script/runtime/GSTrackedObject.h"

#include "os/Assert.h"
#include "ryn/Alloc.h"

#include <new>

namespace GSRuntime {

GSTrackedPage::GSTrackedPage(GSTrackedObjectRegistry* registry) : registry(registry) {
    // Every slot free, threaded in order, the last ending the list.
    for (int i = 0; i + 1 < kSlots; ++i) slots[i].first = &slots[i + 1];
    freeHead = &slots[0];
}

GSTrackedObject::~GSTrackedObject() { GiveSlotBack(); }

// Does nothing once slot is null, so a Destroy followed by the destructor returns the slot a
// single time.
void GSTrackedObject::GiveSlotBack() {
    if (!slot) return;
    GSTrackedPage* page = slot->page;
    KORVEX_ASSERT(page && slot->first == this);
    slot->first = page->freeHead;
    slot->page = nullptr;
    page->freeHead = slot;
    slot = nullptr;
}

GSTrackedObjectRegistry::~GSTrackedObjectRegistry() { Sweep(); }

bool GSTrackedObjectRegistry::Register(GSTrackedObjectRegistry* registry, GSTrackedObject* object) {
    object->slot = nullptr;
    if (!registry) return true;
    KORVEX_ASSERT(!registry->sweeping_);
    if (!registry->current_) {
        // No page is current at the start or after one has filled up. Slots given back in the
        // meantime are reused before a new page is made.
        for (GSTrackedPage* page : registry->pages_) {
            if (page->freeHead) {
                registry->current_ = page;
                break;
            }
        }
    }
    if (!registry->current_) {
        auto* page = new (std::nothrow) GSTrackedPage(registry);
        if (!page) return false;
        registry->pages_.push_back(page);
        registry->current_ = page;
    }
    GSTrackedPage* page = registry->current_;
    GSTrackedSlot* slot = page->freeHead;
    KORVEX_ASSERT(slot && !slot->page);
    page->freeHead = static_cast<GSTrackedSlot*>(slot->first);
    // A page that just lost its last free slot stops being current, so the next call looks for
    // another instead of popping an empty list.
    if (!page->freeHead) registry->current_ = nullptr;
    slot->first = object;
    slot->page = page;
    object->slot = slot;
    return true;
}

void GSTrackedObjectRegistry::Sweep() {
    sweeping_ = true;
    current_ = nullptr;
    const auto each = [this](auto operation) {
        for (std::size_t p = 0; p < pages_.size(); ++p) {
            for (GSTrackedSlot& slot : pages_[p]->slots) {
                if (slot.page) operation(static_cast<GSTrackedObject*>(slot.first));
            }
        }
    };
    // Counts made safe first, then every reference between objects dropped,
    // so that the last pass frees cycles without any release ending an
    // object early.
    each([](GSTrackedObject* object) { object->Pin(); });
    each([](GSTrackedObject* object) { object->DropReferences(); });
    for (std::size_t p = 0; p < pages_.size(); ++p) {
        GSTrackedPage* page = pages_[p];
        for (GSTrackedSlot& slot : page->slots) {
            if (slot.page) static_cast<GSTrackedObject*>(slot.first)->Destroy();
        }
        // Destroy still writes to the slot and the page's free list, so the page can go only after
        // its last object.
        delete page;
        pages_[p] = nullptr;
    }
    pages_.clear();
    sweeping_ = false;
}

}  // namespace GSRuntime
