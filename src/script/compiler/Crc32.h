// The standard CRC-32 (reflected polynomial 0xEDB88320) behind a script
// library's two ids: one over its text, one over its lower-cased file name.
#pragma once
#include <cstddef>
#include <cstdint>

uint32_t Crc32(const void* bytes, size_t length);
// Over a NUL-terminated text, each character lowered with tolower first.
uint32_t Crc32NoCase(const char* text);
