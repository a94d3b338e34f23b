// Tracked objects and the per-context registry that holds every one of them,
// so that a context's end can destroy all it made, reference cycles included.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace GSRuntime {

class GSContext;
class GSTrackedObjectRegistry;
struct GSTrackedPage;

// A registry slot: used, {object, page}; free, {next free slot, null}.
struct GSTrackedSlot {
    void* first = nullptr;
    GSTrackedPage* page = nullptr;
};

struct GSTrackedPage {
    static constexpr int kSlots = 1022;

    explicit GSTrackedPage(GSTrackedObjectRegistry* registry);

    GSTrackedObjectRegistry* registry;
    GSTrackedSlot* freeHead = nullptr;
    GSTrackedSlot slots[kSlots];
};

class GSTrackedObject {
public:
    GSTrackedObject() = default;
    // Gives the slot back to its page.
    virtual ~GSTrackedObject();
    GSTrackedObject(const GSTrackedObject&) = delete;
    GSTrackedObject& operator=(const GSTrackedObject&) = delete;

    virtual void Pin() {}
    virtual void DropReferences() {}
    virtual void Destroy() { GiveSlotBack(); }

    // The registry holding it, or null.
    GSTrackedObjectRegistry* Registry() const { return slot ? slot->page->registry : nullptr; }
    void GiveSlotBack();

    GSTrackedSlot* slot = nullptr;
};

class GSTrackedObjectRegistry {
public:
    explicit GSTrackedObjectRegistry(GSContext* context) : context(context) {}
    // Whatever is still registered is swept.
    ~GSTrackedObjectRegistry();
    GSTrackedObjectRegistry(const GSTrackedObjectRegistry&) = delete;
    GSTrackedObjectRegistry& operator=(const GSTrackedObjectRegistry&) = delete;

    // Gives the object a slot; with no registry its slot is null. False when
    // no page could be had (the object then has no slot).
    static bool Register(GSTrackedObjectRegistry* registry, GSTrackedObject* object);
    // Pins, drops the references of, and destroys every registered object.
    void Sweep();

    std::size_t PageCount() const { return pages_.size(); }
    bool Sweeping() const { return sweeping_; }

    GSContext* const context;

private:
    std::vector<GSTrackedPage*> pages_;
    GSTrackedPage* current_ = nullptr;
    bool sweeping_ = false;
};

}  // namespace GSRuntime
