// The script class KUID: one immutable KUID value per object, and at most
// one object per value and context, so scripts compare KUIDs by identity.
#pragma once
#include "natives/NativeObject.h"
#include "soup/KUID.h"

namespace GSRuntime {
class GSContext;
class GSMachine;
class GSStack;
}  // namespace GSRuntime

class GSOKUID final : public GSONativeObject {
public:
    // The object of the value in the context, with one count for the caller
    // (a script reference to push without another); null when the KUID class
    // record is missing or memory runs out.
    static GSOKUID* Get(const KUID& value, GSRuntime::GSContext* context);
    // Pushes the object of the value in the calling context; nothing (null to
    // the script) when there is none.
    static void Push(GSRuntime::GSStack* stack, const KUID& value, GSRuntime::GSContext* context);

    ~GSOKUID() override;

    const KUID& Value() const { return value_; }

    void GetName(GSRuntime::GSStack* stack);
    void GetHTMLString(GSRuntime::GSStack* stack);
    void GetLogString(GSRuntime::GSStack* stack);
    void GetBaseString(GSRuntime::GSStack* stack);
    void GetBaseKUID(GSRuntime::GSStack* stack);

private:
    template <class T, class... Args>
    friend T* MakeNativeObject(ScriptClassRecord record, GSRuntime::GSContext* context, Args&&... args);
    GSOKUID(const KUID& value, GSRuntime::GSContext* home) : value_(value), home_(home) {}

    const KUID value_;
    GSRuntime::GSContext* const home_;  // the context of its table key
};

// The KUID of the same user and content without a version: version 0 for a
// user id that is not negative, 127 for a negative one; the null KUID for a
// user id outside -33554432 .. 33554431.
KUID BaseKUID(const KUID& kuid);

