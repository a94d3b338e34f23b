// POSIX shared-memory objects as a named lock and a named shared record.
#include "os/SharedRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>

#include "os/Assert.h"

namespace os {

namespace {

static_assert(std::endian::native == std::endian::little, "the record is stored in host order");

constexpr size_t kMaxReadableName = 200;
constexpr mode_t kObjectMode = 0600;  // the user's own processes only
// An object removed between our failed creation and our open is created
// anew; a few rounds of that are enough for any real contention.
constexpr int kCreateRounds = 8;

bool IsSafeNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

uint64_t Fnv1a64(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// An existing object is used only when it is ours and closed to group and
// others: another user who made it first (its name follows from the path)
// could otherwise read and steer what we keep there.
bool IsTrusted(int fd, const std::string& objectName, std::string* refusal) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    char why[64];
    if (info.st_uid != geteuid()) {
        std::snprintf(why, sizeof why, " belongs to user %u", unsigned(info.st_uid));
    } else if ((info.st_mode & 077) != 0 || !S_ISREG(info.st_mode)) {
        std::snprintf(why, sizeof why, " is open to other users (mode %04o)", unsigned(info.st_mode & 07777));
    } else {
        return true;
    }
    if (refusal) *refusal = objectName + why;
    return false;
}

// Creates the object (ours, mode 0600) or opens the existing one when it is
// trusted. Of two processes creating it at once, the one that loses the race
// opens what the other made.
int OpenObject(const std::string& name, std::string* refusal) {
    if (refusal) refusal->clear();
    const std::string objectName = SharedObjectName(name);
    for (int round = 0; round < kCreateRounds; ++round) {
        int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kObjectMode);
        if (fd >= 0) {
            // The umask may have taken bits we need; it never adds any.
            if (fchmod(fd, kObjectMode) == 0) return fd;
            close(fd);
            return -1;
        }
        if (errno == EINTR) continue;
        if (errno != EEXIST) return -1;
        do {
            fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            if (errno == EACCES && refusal) *refusal = objectName + " belongs to another user (permission denied)";
            return -1;
        }
        if (IsTrusted(fd, objectName, refusal)) return fd;
        close(fd);
        return -1;
    }
    return -1;
}

}  // namespace

std::string SharedObjectName(const std::string& name) {
    std::string out = "/";
    for (size_t i = 0; i < name.size() && i < kMaxReadableName; ++i) out += IsSafeNameChar(name[i]) ? name[i] : '_';
    char hash[24];
    std::snprintf(hash, sizeof(hash), "-%016llx", static_cast<unsigned long long>(Fnv1a64(name)));
    return out + hash;
}

bool NamedLock::Open(const std::string& name, std::string* refusal) {
    Close();
    fd_ = OpenObject(name, refusal);
    return fd_ >= 0;
}

void NamedLock::Close() {
    if (fd_ < 0) return;
    close(fd_);  // releases the flock of this open object
    fd_ = -1;
}

bool NamedLock::Lock() {
    if (fd_ < 0) return false;
    int result;
    do {
        result = flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void NamedLock::Unlock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
}

bool SharedRecord::Open(const std::string& name, size_t size, bool* created, std::string* refusal) {
    Close();
    if (created) *created = false;
    if (refusal) refusal->clear();
    if (size == 0) return false;
    const int fd = OpenObject(name, refusal);
    if (fd < 0) return false;
    struct stat info {};
    bool extended = false;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return false;
    }
    if (info.st_size < static_cast<off_t>(size)) {
        // Extending adds zero bytes and keeps what is there.
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            return false;
        }
        extended = true;
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);  // the mapping keeps the object
    if (mapped == MAP_FAILED) return false;
    // A mapping starts on a page, so int32 fields at multiples of 4 are aligned for atomic access.
    KORVEX_ASSERT(reinterpret_cast<uintptr_t>(mapped) % alignof(int32_t) == 0);
    data_ = static_cast<uint8_t*>(mapped);
    size_ = size;
    writable_ = true;
    if (created) *created = extended;
    return true;
}

bool SharedRecord::OpenToRead(const std::string& name, size_t size) {
    Close();
    if (size == 0) return false;
    const std::string objectName = SharedObjectName(name);
    int fd;
    do {
        fd = shm_open(objectName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat info {};
    if (!IsTrusted(fd, objectName, nullptr) || fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(size)) {
        close(fd);
        return false;
    }
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) return false;
    data_ = static_cast<uint8_t*>(mapped);
    size_ = size;
    writable_ = false;
    return true;
}

void SharedRecord::Close() {
    if (!data_) return;
    munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    writable_ = false;
}

int32_t SharedRecord::LoadInt32(size_t offset) const {
    if (!data_ || offset % 4 != 0 || offset + 4 > size_) return 0;
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(data_ + offset)).load();
}

void SharedRecord::StoreInt32(size_t offset, int32_t value) {
    if (!writable_ || offset % 4 != 0 || offset + 4 > size_) return;
    std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(data_ + offset)).store(value);
}

uint8_t SharedRecord::LoadByte(size_t offset) const {
    if (!data_ || offset >= size_) return 0;
    return std::atomic_ref<uint8_t>(data_[offset]).load();
}

void SharedRecord::StoreByte(size_t offset, uint8_t value) {
    if (!writable_ || offset >= size_) return;
    std::atomic_ref<uint8_t>(data_[offset]).store(value);
}

std::vector<uint8_t> SharedRecord::Snapshot() const {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < size_; ++i) out.push_back(LoadByte(i));
    return out;
}

}  // namespace os
