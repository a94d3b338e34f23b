// Free space on a file system, as the system reports it.
#pragma once
#include <cstdint>
#include <string>

namespace os {

// The bytes on the file system of `path` that the calling process may still
// use (a privileged reserve left out). False when the system cannot say.
bool FreeBytesForCaller(const std::string& path, uint64_t* bytes);

}  // namespace os
