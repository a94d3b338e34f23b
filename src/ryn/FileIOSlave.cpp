// File write cursor: output goes into a history ring that is handed to the
// file whenever it is full of unwritten bytes, and at Flush.
#include "ryn/FileIOSlave.h"

#include <algorithm>
#include <cstring>

namespace Ryn {

FileIOSlave::FileIOSlave(File& file) : file_(file), history_(new uint8_t[kHistory]) {}

bool FileIOSlave::FlushPending() {
    if (failed_) return false;
    while (flushed_ < written_) {
        const size_t at = flushed_ % kHistory;
        const size_t piece = std::min(written_ - flushed_, kHistory - at);
        if (file_.Write(history_.get() + at, uint32_t(piece)) != piece) {
            failed_ = true;
            return false;
        }
        flushed_ += piece;
    }
    return true;
}

bool FileIOSlave::Flush() { return FlushPending(); }

bool FileIOSlave::WriteByte(uint8_t value) {
    if (Room() == 0 && !FlushPending()) return false;
    history_[written_ % kHistory] = value;
    ++written_;
    return true;
}

size_t FileIOSlave::Write(const uint8_t* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        if (Room() == 0 && !FlushPending()) break;
        const size_t at = written_ % kHistory;
        const size_t piece = std::min({length - done, Room(), kHistory - at});
        std::memcpy(history_.get() + at, data + done, piece);
        written_ += piece;
        done += piece;
    }
    return done;
}

size_t FileIOSlave::WriteRun(IOSlave& from, size_t length) {
    const uint8_t* run = from.ReadRun(length);
    if (!run) return 0;
    return Write(run, length);
}

size_t FileIOSlave::WriteCopy(ptrdiff_t negativeDistance, size_t length) {
    if (negativeDistance >= 0) return 0;
    const size_t distance = size_t(-negativeDistance);
    if (distance > written_ || distance > kHistory) return 0;
    // One byte at a time: a distance shorter than the length repeats the pattern.
    for (size_t i = 0; i < length; ++i) {
        if (!WriteByte(history_[(written_ - distance) % kHistory])) return i;
    }
    return length;
}

}  // namespace Ryn
