// The script class KUIDList: a list of KUIDs in insertion order that a
// script builds itself, or that the host fills and hands over locked.
#pragma once
#include <cstdint>

#include "natives/NativeObject.h"
#include "soup/KUIDList.h"

namespace GSRuntime {
class GSContext;
class GSMachine;
class GSStack;
}  // namespace GSRuntime

class GSOKUIDList final : public GSONativeObject {
public:
    // A new empty, unlocked list bound to its class in the context; null
    // when the class record is missing or memory runs out.
    static GSOKUIDList* Create(GSRuntime::GSContext* context);
    // A new list locked for life, holding a copy of the entries.
    static GSOKUIDList* Create(GSRuntime::GSContext* context, const KUIDList& entries);

    bool Locked() const { return locked_; }
    const KUIDList& Entries() const { return entries_; }

    void CountKUIDs(GSRuntime::GSStack* stack);
    void AddKUID(GSRuntime::GSStack* stack);
    void RemoveKUID(GSRuntime::GSStack* stack);
    void HasKUID(GSRuntime::GSStack* stack);
    void GetIndexedKUID(GSRuntime::GSStack* stack);
    void Copy(GSRuntime::GSStack* stack);
    void Clear(GSRuntime::GSStack* stack);
    void IsLocked(GSRuntime::GSStack* stack);

private:
    template <class T, class... Args>
    friend T* MakeNativeObject(ScriptClassRecord record, GSRuntime::GSContext* context, Args&&... args);
    GSOKUIDList() : locked_(false) {}
    explicit GSOKUIDList(const KUIDList& entries);

    KUIDList entries_;
    const bool locked_;
};

