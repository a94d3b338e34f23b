// A lock and a small block of memory shared by name between processes.
//
// Both are POSIX shared-memory objects (shm_open): the lock is an empty object
// locked with flock, the record an object of fixed size mapped MAP_SHARED.
// They live in memory, so a reboot clears them, but they outlive every
// process: nothing here removes an object, and a crashed process leaves the
// record as it was. Object names come from SharedObjectName.
//
// Objects are the user's own: made with mode 0600, and an existing object is
// opened only when it belongs to this user and is closed to group and
// others. Another user may make an object of the name first (names follow
// from what they name); it is refused, with a text that names it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace os {

// The system name for a shared object: '/', the name with every character
// other than A-Z, a-z, 0-9, '.', '-' and '_' made '_' (cut to 200
// characters), then '-' and 16 lower-case hex digits of the name's 64-bit
// FNV-1a hash. The hash keeps names apart that the replacement or the cut
// would merge ("a b" and "a_b").
std::string SharedObjectName(const std::string& name);

// An exclusive lock between processes. flock belongs to the open object, so
// threads of one process that share a NamedLock do not exclude each other:
// the caller serialises its own threads.
class NamedLock {
public:
    NamedLock() = default;
    ~NamedLock() { Close(); }
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Opens the lock of that name, creating it when missing. False on
    // failure; for an object that is not to be trusted `refusal` (when
    // given) says why ("<object> belongs to user 65534"), else it is empty.
    bool Open(const std::string& name, std::string* refusal = nullptr);
    // Releases the lock when held; the object stays.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Waits without a time limit; false only when the lock is not open or the system fails.
    bool Lock();
    void Unlock();

private:
    int fd_ = -1;
};

// A block of `size` bytes shared by every process that opens the same name.
class SharedRecord {
public:
    SharedRecord() = default;
    ~SharedRecord() { Close(); }
    SharedRecord(const SharedRecord&) = delete;
    SharedRecord& operator=(const SharedRecord&) = delete;

    // Opens the record of that name, creating it when missing. `created` is
    // set when the object was shorter than `size` (new, or cut short): it
    // has been extended with zero bytes and holds no valid record yet. Only a
    // caller holding the lock that guards the record may rely on `created`.
    // `refusal` as for NamedLock::Open.
    bool Open(const std::string& name, size_t size, bool* created, std::string* refusal = nullptr);
    // Maps an existing record of at least `size` bytes for reading only,
    // creating, extending and writing nothing; false when there is none, or
    // none to be trusted (as Open would refuse it). Stores then do nothing.
    bool OpenToRead(const std::string& name, size_t size);
    // Unmaps and closes; the object and its contents stay.
    void Close();
    bool IsOpen() const { return data_ != nullptr; }
    size_t Size() const { return size_; }

    // Little-endian fields at byte offsets inside the record (int32 fields
    // at multiples of 4). Each access is one atomic load or store, since
    // other processes read and write the record at the same time. Offsets
    // outside the record read 0 and write nothing.
    int32_t LoadInt32(size_t offset) const;
    void StoreInt32(size_t offset, int32_t value);
    uint8_t LoadByte(size_t offset) const;
    void StoreByte(size_t offset, uint8_t value);

    // A copy of the record's bytes; empty when not open.
    std::vector<uint8_t> Snapshot() const;

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool writable_ = false;
};

}  // namespace os
