// The severity of a results-log entry, apart from the log so that code that
// only grades its messages need not take in the log.
#pragma once
#include <cstdint>

// The numbers are the log's stream and wire form; a stream may carry other
// numbers, which entries keep as they came.
enum class Severity : int32_t {
    Note = 1,
    Warning = 2,
    Error = 3,
    Output = 4,  // a plain output line
};
