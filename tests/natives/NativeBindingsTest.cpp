// The three binding kinds: which targets each accepts, and what its handler
// is called on; a class's table of natives, registered under its name.
#include <gtest/gtest.h>

#include "natives/KorvexScriptContext.h"
#include "natives/NativeBindings.h"
#include "natives/NativeObject.h"
#include "script/runtime/GSStack.h"

namespace {

using namespace GSRuntime;

// The trace shared by the handlers and the tests: a handler stores the pointer it ran on, so null
// normally means that no handler ran. It keeps its value between calls, and a test that expects
// null must clear it first.
const void* g_calledOn = nullptr;

class HostContext final : public KorvexScriptContext {
public:
    void Member(GSStack*) { g_calledOn = this; }
};
class Native final : public GSONativeObject {
public:
    void Member(GSStack*) { g_calledOn = this; }
};
class OtherNative final : public GSONativeObject {};
class Counter final : public GSONativeObject {
public:
    void Count(GSStack*) { g_calledOn = this; }
    void Reset(GSStack*) { g_calledOn = nullptr; }
};

// Stores a GSContext pointer, so a test that compares it with a derived context has to allow for
// the address of the base part.
void Plain(GSContext* context, GSStack*) { g_calledOn = context; }

// Finds a binding by class name and full signature; null means that the pair was not registered,
// which the table test also relies on.
GSNativeFunction* Added(GSMachine& machine, const char* className, const char* signature) {
    return machine.FindNative(Ryn::PString(className), Ryn::PString(signature));
}

TEST(NativeBindingsTest, EachKindAcceptsItsTargetsOnly) {
    GSMachine machine;
    AddMemberNative(machine, "Native", "$void@Native::M()", &Native::Member);
    AddStaticNative(machine, "Plain", "$void@Plain::M()", &Plain);
    // The cast turns a member of HostContext into the member type the binding stores, a conversion
    // C++ does not make implicitly. The handler may then run only on a context that really is a
    // HostContext, as host is.
    AddContextNative(machine, "KorvexScriptBase", "$void@KorvexScriptBase::M()",
                     static_cast<KorvexContextNativeFunction::Member>(&HostContext::Member));
    GSNativeFunction* member = Added(machine, "Native", "$void@Native::M()");
    GSNativeFunction* plain = Added(machine, "Plain", "$void@Plain::M()");
    GSNativeFunction* context = Added(machine, "KorvexScriptBase", "$void@KorvexScriptBase::M()");
    // The cases below call through these pointers, so a failed lookup has to end the test here.
    ASSERT_TRUE(member && plain && context);

    HostContext host;
    GSContext world;
    Native native;
    OtherNative other;
    GSStack stack;
    // Each row gives the binding, the target and the context to attach to it, then the result
    // expected from Call and the pointer the handler should have stored. A refused call must
    // return false and leave the trace null.
    const struct {
        const char* name;
        GSNativeFunction* binding;
        GSObject* target;
        GSContext* targetContext;
        bool called;
        const void* calledOn;
    } cases[] = {
        {"member on its class", member, &native, nullptr, true, &native},
        {"member on another class", member, &other, nullptr, false, nullptr},
        {"member without a target", member, nullptr, nullptr, false, nullptr},
        {"plain gets the target's context", plain, &other, &world, true, &world},
        {"plain without a target", plain, nullptr, nullptr, false, nullptr},
        {"context on a host context", context, &other, &host, true, &host},
        {"context on a plain context", context, &other, &world, false, nullptr},
        {"context without a context", context, &other, nullptr, false, nullptr},
        {"context without a target", context, nullptr, nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_calledOn = nullptr;
        // Call takes no context of its own: the static and context bindings get it from the
        // target, so it has to be attached first. In the plain row with other and world, the
        // handler receives &world and not &other.
        if (c.target) c.target->context = c.targetContext;
        EXPECT_EQ(c.binding->Call(c.target, &stack), c.called);
        EXPECT_EQ(g_calledOn, c.calledOn);
        // The targets are reused by later rows, so none keeps the context of a finished case.
        if (c.target) c.target->context = nullptr;
    }
}

TEST(NativeBindingsTest, TableRowsTakeTheClassIntoTheirSignatures) {
    GSMachine machine;
    // A row holds the return type and the signature without its class; the class name comes from
    // the call that adds the table. "int" and "Count(int[],string)" added under "Counter" become
    // "$int@Counter::Count(int[],string)".
    const MemberNativeRow<Counter> members[] = {
        {"int", "Count(int[],string)", &Counter::Count},
        {"void", "Reset()", &Counter::Reset},
    };
    // The return type is Counter[], but the class put before "::" is the KorvexScriptBase given
    // when the table is added.
    const ContextNativeRow contextNatives[] = {
        {"Counter[]", "Find(KUID)", static_cast<KorvexContextNativeFunction::Member>(&HostContext::Member)},
    };
    const StaticNativeRow staticNatives[] = {
        {"Counter", "Construct()", &Plain},
    };
    AddMemberNatives(machine, "Counter", members);
    AddContextNatives(machine, "KorvexScriptBase", contextNatives);
    AddStaticNatives(machine, "CounterStatic", staticNatives);

    EXPECT_NE(Added(machine, "Counter", "$int@Counter::Count(int[],string)"), nullptr);
    EXPECT_NE(Added(machine, "Counter", "$void@Counter::Reset()"), nullptr);
    // The form without a class must not be registered beside the full one.
    EXPECT_EQ(Added(machine, "Counter", "$void@Reset()"), nullptr);

    // Each row keeps its own handler and binding kind.
    Counter counter;
    HostContext host;
    GSStack stack;
    g_calledOn = nullptr;
    EXPECT_TRUE(Added(machine, "Counter", "$int@Counter::Count(int[],string)")->Call(&counter, &stack));
    EXPECT_EQ(g_calledOn, &counter);
    // Reset writes null, so this check means something only because Count has just left &counter
    // in the trace.
    EXPECT_TRUE(Added(machine, "Counter", "$void@Counter::Reset()")->Call(&counter, &stack));
    EXPECT_EQ(g_calledOn, nullptr);
    GSNativeFunction* find = Added(machine, "KorvexScriptBase", "$Counter[]@KorvexScriptBase::Find(KUID)");
    ASSERT_NE(find, nullptr);
    counter.context = &host;
    EXPECT_TRUE(find->Call(&counter, &stack));
    EXPECT_EQ(g_calledOn, &host);
    GSNativeFunction* construct = Added(machine, "CounterStatic", "$Counter@CounterStatic::Construct()");
    ASSERT_NE(construct, nullptr);
    g_calledOn = nullptr;
    EXPECT_TRUE(construct->Call(&counter, &stack));
    // Plain stored a GSContext pointer as a void pointer, so the expected address must be
    // converted to that base before the comparison.
    EXPECT_EQ(g_calledOn, static_cast<GSContext*>(&host));
    // counter is declared before host and so is destroyed after it; without this line it would
    // still point to a dead context at that moment.
    counter.context = nullptr;
}

}  // namespace
