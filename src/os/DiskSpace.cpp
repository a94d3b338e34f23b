/*
 * Multiplies the blocks open to unprivileged callers by the fragment size; a failure leaves the
 * output untouched.
 */
#include "os/DiskSpace.h"

#include <sys/statvfs.h>

namespace os {

bool FreeBytesForCaller(const std::string& path, uint64_t* bytes) {
    struct statvfs info {};
    if (path.empty() || statvfs(path.c_str(), &info) != 0) return false;
    *bytes = uint64_t(info.f_bavail) * uint64_t(info.f_frsize);
    return true;
}

}  // namespace os
