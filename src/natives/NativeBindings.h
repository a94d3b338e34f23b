// The three ways the host binds a native method to its handler: a member of
// the native class (the target cast to it), a plain function given the
// target's context, and a member of KorvexScriptContext (the target's
// context cast to it). Each adds the binding at the head of the machine's
// natives, where it stays for the machine's life. A class registers its
// natives as one table whose rows leave out the class's name.
#pragma once
#include <cstddef>
#include <string>

#include "natives/KorvexScriptContext.h"
#include "ryn/Alloc.h"
#include "ryn/PString.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNative.h"

// The context binding: a call whose target's context is not a
// KorvexScriptContext fails.
class KorvexContextNativeFunction final : public GSRuntime::GSNativeFunction {
public:
    using Member = void (KorvexScriptContext::*)(GSRuntime::GSStack* stack);
    KorvexContextNativeFunction(Ryn::PString className, Ryn::PString signature, Member member)
        : GSNativeFunction(std::move(className), std::move(signature)), member_(member) {}

    bool Call(GSRuntime::GSObject* target, GSRuntime::GSStack* stack) override {
        auto* context = target ? dynamic_cast<KorvexScriptContext*>(target->context) : nullptr;
        if (!context) return false;
        (context->*member_)(stack);
        return true;
    }

private:
    Member member_;
};

template <class T>
void AddMemberNative(GSRuntime::GSMachine& machine, const char* className, const char* signature,
                     void (T::*member)(GSRuntime::GSStack* stack)) {
    machine.AddNative(Ryn::Alloc::New<GSRuntime::GSCPPNativeFunction<T>>(Ryn::PString(className),
                                                                         Ryn::PString(signature), member));
}

inline void AddStaticNative(GSRuntime::GSMachine& machine, const char* className, const char* signature,
                            GSRuntime::GSCNativeFunction::Function function) {
    machine.AddNative(
        Ryn::Alloc::New<GSRuntime::GSCNativeFunction>(Ryn::PString(className), Ryn::PString(signature), function));
}

inline void AddContextNative(GSRuntime::GSMachine& machine, const char* className, const char* signature,
                             KorvexContextNativeFunction::Member member) {
    machine.AddNative(
        Ryn::Alloc::New<KorvexContextNativeFunction>(Ryn::PString(className), Ryn::PString(signature), member));
}

// A row of a class's natives: the result type and the method with its
// parameter types as the signature writes them ("KUID", "GetKUID()"); the
// table's registration puts the class between them.
template <class Handler>
struct NativeRow {
    const char* result;
    const char* method;
    Handler handler;
};
template <class T>
using MemberNativeRow = NativeRow<void (T::*)(GSRuntime::GSStack* stack)>;
using ContextNativeRow = NativeRow<KorvexContextNativeFunction::Member>;
using StaticNativeRow = NativeRow<GSRuntime::GSCNativeFunction::Function>;

// "$<result>@<class>::<method>"
inline std::string NativeSignature(const char* className, const char* result, const char* method) {
    return std::string("$") + result + "@" + className + "::" + method;
}

template <class T, std::size_t N>
void AddMemberNatives(GSRuntime::GSMachine& machine, const char* className, const MemberNativeRow<T> (&rows)[N]) {
    for (const auto& row : rows) {
        AddMemberNative(machine, className, NativeSignature(className, row.result, row.method).c_str(), row.handler);
    }
}

template <std::size_t N>
void AddContextNatives(GSRuntime::GSMachine& machine, const char* className, const ContextNativeRow (&rows)[N]) {
    for (const auto& row : rows) {
        AddContextNative(machine, className, NativeSignature(className, row.result, row.method).c_str(), row.handler);
    }
}

template <std::size_t N>
void AddStaticNatives(GSRuntime::GSMachine& machine, const char* className, const StaticNativeRow (&rows)[N]) {
    for (const auto& row : rows) {
        AddStaticNative(machine, className, NativeSignature(className, row.result, row.method).c_str(), row.handler);
    }
}
