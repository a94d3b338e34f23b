// Test support: the daemon's inter-process record of an installation, read
// as a client reads it (owner process and port).
#pragma once
#include <cstdint>
#include <string>

struct DaemonRecordView {
    int32_t owner = 0;
    int32_t port = 0;
};

// False while the record cannot be opened (no user-data folder yet).
bool ReadDaemonRecord(const std::string& databasePath, DaemonRecordView* view);
