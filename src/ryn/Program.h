// A vertex program or texture combiner as the null kernel keeps it: its name,
// the text it was made from and the argument it was created with.
#pragma once
#include <string>
#include <utility>

#include "ryn/PString.h"
#include "ryn/RefCount.h"

namespace Ryn {

class Program : public ReferenceCount {
public:
    Program(const PString& name, std::string text, int argument = 0)
        : name_(name), text_(std::move(text)), argument_(argument) {}
    const PString& GetName() const { return name_; }
    const std::string& GetText() const { return text_; }
    int GetArgument() const { return argument_; }

private:
    PString name_;
    std::string text_;
    int argument_;
};

}  // namespace Ryn
