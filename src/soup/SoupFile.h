// Soups that are rewritten often: loading with recovery from the ".tmp" sibling.
#pragma once

class SoupPtr;

// Always read as a text soup.
bool LoadSoupWithRecovery(const char* path, const char* folder, SoupPtr& handle);
