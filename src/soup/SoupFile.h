// Soups in files: saving with the cause of a failure, and for soups that are
// rewritten often, loading with recovery from the ".tmp" sibling.
#pragma once

class SoupPtr;

// SoupPtr::SaveToFile telling why it failed: 0, or the errno value of the
// call that failed (EINVAL for an extension of no soup kind).
int SaveSoupFile(const SoupPtr& soup, const char* folder, const char* path, const char* extension);
// The same into a folder of the caller's own that nothing else reads (a
// staging folder): written at its name from the first byte, without the
// replacing write's sibling and rename. A link at the name is not written
// through; a failed write leaves what it wrote.
int SaveSoupFileInPlace(const SoupPtr& soup, const char* folder, const char* path, const char* extension);

// Always read as a text soup.
bool LoadSoupWithRecovery(const char* path, const char* folder, SoupPtr& handle);
