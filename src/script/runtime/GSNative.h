// A native function as the machine keeps it: the host's body for a script
// method, registered under the interned class name and signature that a
// library's native declaration is bound to when it links.
#pragma once
#include "ryn/PString.h"
#include "script/utils/Lists.h"

namespace GSRuntime {

class GSObject;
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

}  // namespace GSRuntime
