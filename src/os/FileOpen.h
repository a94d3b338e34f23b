// Opening files for writing without ever following a link at the path's
// last name: a link planted where a file is written would otherwise carry
// the bytes to wherever it points. Renaming without replacing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace os {

enum class WriteOpen {
    kExisting,  // an existing file, written in place
    kTruncate,  // created, or emptied in place
    kAppend,    // created, or added to at its end
    kNew,       // created; fails when anything (a link too) has the name
};

// A C stream on the file, readable as well when `readable`; null, with errno
// set, when it cannot be opened. A link at the name fails the open (ELOOP),
// whatever it points to. The descriptor is not inherited by started programs.
std::FILE* OpenForWriting(const char* path, WriteOpen how, bool readable);

// Copies the regular file `from` to the new file `to`. False, with errno
// set, when `from` is a link or no regular file by the time it is opened
// (a file swapped for a link after a check is never followed), or `to`
// exists; a partial copy is removed.
bool CopyRegularFile(const char* from, const char* to);

// Reads the whole regular file at `path` into `bytes`. False, with errno set,
// when the name is a link (never followed), no regular file, or holds more
// than `maxBytes` (EFBIG, refused before anything is read).
bool ReadRegularFile(const char* path, size_t maxBytes, std::vector<uint8_t>& bytes);

// A C stream reading the regular file at `path`; null, with errno set, when
// the name is a link (not followed unless `followLink`: the user's own files)
// or no regular file. A pipe at the name fails at once instead of waiting for
// a writer.
std::FILE* OpenRegularFileForReading(const char* path, bool followLink = false);

// A C stream reading the regular file `name` below `folder` (the working
// folder when empty). The name's components ('/' between them) are opened
// one at a time from the folder, none of them through a link, so whatever
// is swapped in meanwhile, the file read lies inside the folder. Null, with
// errno set, for an empty or absolute name, a ".." component, a link on the
// way, or anything but a regular file at the end; never waits on a pipe.
std::FILE* OpenRegularFileInside(const char* folder, const char* name);

// Renames `from` to `to` only while nothing (a link neither) has the name
// `to`: 0, or an errno value (EEXIST when the name is taken). Where the file
// system cannot rename that way, a regular file is linked to the new name
// and its old name removed, which refuses a taken name as well.
int RenameNoReplace(const char* from, const char* to);

}  // namespace os
