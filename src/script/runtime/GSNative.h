// A native function as the machine keeps it: the host's body for a script
// method, registered under the interned class name and signature that a
// library's native declaration is bound to when it links; and the kinds of
// binding, which differ in what they hand the body.
#pragma once
#include <cstddef>
#include <typeinfo>

#include "ryn/PString.h"
#include "script/runtime/GSObject.h"
#include "script/utils/Lists.h"

namespace GSRuntime {

class GSContext;
class GSStack;

class GSNativeFunction : public Utils::IDoubleLinkListNode {
public:
    GSNativeFunction(Ryn::PString className, Ryn::PString signature)
        : className_(std::move(className)), signature_(std::move(signature)) {}

    // Runs the body for the target object on the calling thread's stack;
    // false when the target does not suit it.
    virtual bool Call(GSObject* target, GSStack* stack) = 0;

    const Ryn::PString& ClassName() const { return className_; }
    const Ryn::PString& Signature() const { return signature_; }

private:
    Ryn::PString className_;
    Ryn::PString signature_;
};

// A plain function given the target's context.
class GSCNativeFunction final : public GSNativeFunction {
public:
    using Function = void (*)(GSContext* context, GSStack* stack);
    GSCNativeFunction(Ryn::PString className, Ryn::PString signature, Function function)
        : GSNativeFunction(std::move(className), std::move(signature)), function_(function) {}

    bool Call(GSObject* target, GSStack* stack) override {
        if (!target) return false;
        function_(target->context, stack);
        return true;
    }

private:
    Function function_;
};

// A member of the target's own class T, the target cast at run time.
template <class T>
class GSCPPNativeFunction final : public GSNativeFunction {
public:
    using Member = void (T::*)(GSStack* stack);
    GSCPPNativeFunction(Ryn::PString className, Ryn::PString signature, Member member, std::ptrdiff_t adjustment = 0)
        : GSNativeFunction(std::move(className), std::move(signature)), member_(member), adjustment_(adjustment) {}

    bool Call(GSObject* target, GSStack* stack) override {
        if (!target) return false;
        // Most targets are of T itself, which needs no search of the bases.
        T* object = typeid(*target) == typeid(T) ? static_cast<T*>(target) : dynamic_cast<T*>(target);
        if (!object) return false;
        (reinterpret_cast<T*>(reinterpret_cast<char*>(object) + adjustment_)->*member_)(stack);
        return true;
    }

private:
    Member member_;
    std::ptrdiff_t adjustment_;
};

// A member of the context class T, called on the target's context.
template <class T>
class GSCPPContextNativeFunction final : public GSNativeFunction {
public:
    using Member = void (T::*)(GSStack* stack);
    GSCPPContextNativeFunction(Ryn::PString className, Ryn::PString signature, Member member)
        : GSNativeFunction(std::move(className), std::move(signature)), member_(member) {}

    bool Call(GSObject* target, GSStack* stack) override {
        if (!target || !target->context) return false;
        (static_cast<T*>(target->context)->*member_)(stack);
        return true;
    }

private:
    Member member_;
};

// A "GameObject" method: the target must be a game object. The body gets
// the object and the stack.
class GSGameObjectNativeFunction final : public GSNativeFunction {
public:
    using Body = void (*)(GSGameObject& object, GSStack* stack);
    GSGameObjectNativeFunction(Ryn::PString className, Ryn::PString signature, Body body)
        : GSNativeFunction(std::move(className), std::move(signature)), body_(body) {}

    bool Call(GSObject* target, GSStack* stack) override {
        GSGameObject* object = target ? target->AsGameObject() : nullptr;
        if (!object) return false;
        body_(*object, stack);
        return true;
    }

private:
    Body body_;
};

// A "Router" method: called on the target's context, which it must have.
class GSContextNativeFunction final : public GSNativeFunction {
public:
    using Body = void (*)(GSContext& context, GSStack* stack);
    GSContextNativeFunction(Ryn::PString className, Ryn::PString signature, Body body)
        : GSNativeFunction(std::move(className), std::move(signature)), body_(body) {}

    bool Call(GSObject* target, GSStack* stack) override {
        if (!target || !target->context) return false;
        body_(*target->context, stack);
        return true;
    }

private:
    Body body_;
};

}  // namespace GSRuntime
