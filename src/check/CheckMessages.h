// Check messages: the interface text of a message id used as a printf-style
// format. The formats come from a data file, so every conversion is matched
// against the type of the parameter in its position: a conversion without a
// parameter of its type (or "%n") is printed as it stands, never fed a wrong
// argument.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "check/LentName.h"
#include "ryn/PString.h"
#include "ryn/String.h"

namespace DUZIri {

class MessageArg {
public:
    enum class Kind { Text, Int, Double };
    MessageArg(const Ryn::PString& text) : kind_(Kind::Text), text_(text.c_str()) {}
    MessageArg(const LentName& text) : kind_(Kind::Text), text_(text.c_str()) {}
    MessageArg(const Ryn::String& text) : kind_(Kind::Text), text_(text.c_str()) {}
    MessageArg(const char* text) : kind_(Kind::Text), text_(text ? text : "") {}
    MessageArg(int32_t value) : kind_(Kind::Int), int_(value) {}
    MessageArg(double value) : kind_(Kind::Double), double_(value) {}

    Kind GetKind() const { return kind_; }
    const char* Text() const { return text_; }
    int32_t Int() const { return int_; }
    double Double() const { return double_; }

private:
    Kind kind_;
    const char* text_ = "";
    int32_t int_ = 0;
    double double_ = 0;
};

// The format filled with the arguments in order ("%s" texts, "%d"/"%i"/"%x"...
// ints, "%g"/"%f"/"%e"... doubles; flags, width and precision kept; "%%" is '%').
Ryn::PString FormatMessage(const char* format, std::initializer_list<MessageArg> args);

// The interface text of the id (the id itself when the text lacks it),
// formatted with the arguments; without arguments the text as it is.
Ryn::PString CheckMessage(const char* id, std::initializer_list<MessageArg> args = {});

}  // namespace DUZIri
