#include "check/CheckMessages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "results/InterfaceText.h"

namespace DUZIri {
namespace {

// Widths and precisions up to 999: a data file cannot make us fill megabytes.
constexpr int kMaxFieldDigits = 3;

MessageArg::Kind KindOfConversion(char c, bool* known) {
    *known = true;
    if (std::strchr("diouxXc", c)) return MessageArg::Kind::Int;
    if (std::strchr("fFeEgGaA", c)) return MessageArg::Kind::Double;
    if (c == 's') return MessageArg::Kind::Text;
    *known = false;
    return MessageArg::Kind::Text;
}

}  // namespace

Ryn::PString FormatMessage(const char* format, std::initializer_list<MessageArg> args) {
    std::string out;
    const MessageArg* next = args.begin();
    const char* p = format ? format : "";
    while (*p) {
        if (*p != '%') {
            // The text up to the next directive, in one piece.
            const char* const directiveStart = std::strchr(p, '%');
            const char* const runEnd = directiveStart ? directiveStart : p + std::strlen(p);
            out.append(p, runEnd);
            p = runEnd;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion; '*' widths are not
        // taken (they would consume an argument the caller did not mean).
        const char* start = p++;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        int digits = 0;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
        if (*p == '.') {
            ++p;
            int precision = 0;
            while (*p >= '0' && *p <= '9') ++p, ++precision;
            digits = std::max(digits, precision);
        }
        const char* lengthStart = p;
        while (*p && std::strchr("hlLqjzt", *p)) ++p;
        const bool hasLength = p != lengthStart;
        if (!*p) {
            out.append(start, p);
            break;
        }
        const char conversion = *p++;
        bool known = false;
        const MessageArg::Kind kind = KindOfConversion(conversion, &known);
        // Conversions pair with the arguments by position: a mismatch prints
        // its conversion as it stands and uses up its argument.
        if (!known || hasLength || digits > kMaxFieldDigits || next == args.end() || next->GetKind() != kind) {
            out.append(start, p);
            if (next != args.end()) ++next;
            continue;
        }
        const std::string directive(start, p);
        char buffer[512];
        switch (kind) {
        case MessageArg::Kind::Text: {
            // Texts can be longer than any buffer: a plain "%s" is appended whole.
            if (directive == "%s") {
                out += next->Text();
            } else {
                const int n = std::snprintf(nullptr, 0, directive.c_str(), next->Text());
                if (n > 0) {
                    std::string piece(static_cast<size_t>(n) + 1, '\0');
                    std::snprintf(piece.data(), piece.size(), directive.c_str(), next->Text());
                    piece.resize(static_cast<size_t>(n));
                    out += piece;
                }
            }
            break;
        }
        case MessageArg::Kind::Int:
            if (std::snprintf(buffer, sizeof buffer, directive.c_str(), next->Int()) > 0) out += buffer;
            break;
        case MessageArg::Kind::Double:
            if (std::snprintf(buffer, sizeof buffer, directive.c_str(), next->Double()) > 0) out += buffer;
            break;
        }
        ++next;
    }
    return Ryn::PString(out);
}

Ryn::PString CheckMessage(const char* id, std::initializer_list<MessageArg> args) {
    const Ryn::PString text = InterfaceTextDB::Instance().GetString(Ryn::PString(id), true);
    if (args.size() == 0) return text;
    return FormatMessage(text.c_str(), args);
}

}  // namespace DUZIri
