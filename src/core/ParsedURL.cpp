// URL splitting and formatting.
#include "core/ParsedURL.h"

#include <cstring>

#include "ryn/String.h"

namespace {

// Index of the first of `stops` at or after `from`, or of the terminating NUL.
size_t ScanTo(const char* text, size_t from, const char* stops) {
    // strcspn also stops at the NUL, so the result is an index that can be read, even when no stop
    // character is found.
    return from + std::strcspn(text + from, stops);
}

// An end at or before the beginning gives an empty field. Longer text keeps its first N - 1 bytes:
// a 40-character scheme is cut to 31.
template <size_t N>
void CopyField(char (&field)[N], const char* text, size_t begin, size_t end) {
    size_t length = end > begin ? end - begin : 0;
    if (length > N - 1) length = N - 1;
    std::memcpy(field, text + begin, length);
    field[length] = '\0';
}

// Reads the digits at `at`; the number saturates rather than overflow.
size_t ReadPort(const char* text, size_t at, int32_t* port) {
    int64_t value = 0;
    for (; text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Clamping after each digit keeps the next multiplication by ten well inside 64 bits,
        // however many digits follow.
        if (value > INT32_MAX) value = INT32_MAX;
    }
    *port = static_cast<int32_t>(value);
    return at;
}

// True when an '@' comes before the first '/' (or the end) from `from` on.
bool HasUserInformation(const char* text, size_t from) { return text[ScanTo(text, from, "@/")] == '@'; }

}  // namespace

void ParsedURL::Clear() {
    scheme[0] = user[0] = password[0] = host[0] = path[0] = query[0] = '\0';
    port = 0;
}

void ParsedURL::Parse(const char* text) {
    Clear();
    if (!text) return;

    size_t partStart = 0;
    size_t stop = ScanTo(text, 0, ":@/");
    // The tests run in order and stop at the first mismatch, so a text ending in ':' is not read
    // past its NUL.
    if (text[stop] == ':' && text[stop + 1] == '/' && text[stop + 2] == '/') {
        CopyField(scheme, text, 0, stop);
        partStart = stop + 3;
        stop = ScanTo(text, partStart, ":@/");
    }

    size_t hostStart = partStart;
    // A ':' alone may start a port. In "host:80/a@b" the '/' comes before the '@', so "host" is
    // not taken for a user.
    if ((text[stop] == ':' || text[stop] == '@') && HasUserInformation(text, stop)) {
        CopyField(user, text, partStart, stop);
        if (text[stop] == '@') {
            hostStart = stop + 1;
            stop = ScanTo(text, hostStart, ":@/");
        } else {
            size_t next = ScanTo(text, stop + 1, ":@/");
            if (text[next] == '@') {
                CopyField(password, text, stop + 1, next);
                hostStart = next + 1;
                stop = ScanTo(text, hostStart, ":/");
            } else {
                hostStart = stop + 1;
                stop = next;
            }
        }
    }

    CopyField(host, text, hostStart, stop);
    size_t rest = stop;
    if (text[stop] == ':') rest = ReadPort(text, stop + 1, &port);

    // Without a '?' this is the index of the NUL, which leaves the query empty and gives the path
    // all that remains.
    size_t queryStart = ScanTo(text, rest, "?");
    CopyField(path, text, rest, queryStart);
    CopyField(query, text, queryStart, queryStart + std::strlen(text + queryStart));
}

Ryn::PString ParsedURL::Format() const {
    Ryn::AnsiString text;
    text.Addf("%s://", scheme[0] ? scheme : "http");
    if (user[0]) {
        if (password[0])
            text.Addf("%s:%s@", user, password);
        else
            text.Addf("%s@", user);
    }
    // No separators are added around path and query, because Parse keeps the leading '/' and '?'
    // in the fields.
    if (port != 0)
        text.Addf("%s:%d%s", host, port, path);
    else
        text.Addf("%s%s", host, path);
    if (query[0]) text.Addf("%s", query);
    return Ryn::PString(text.Std());
}
