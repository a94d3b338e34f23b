// Test support: whether this build runs under AddressSanitizer, whose
// runtime changes what a process's memory and descriptors say about it, or
// under ThreadSanitizer, whose shadow memory counts in the resident size and
// slows large work several times over.
#pragma once
#include "os/Sanitizers.h"

constexpr bool kSanitized = os::kAddressSanitizer;
constexpr bool kThreadSanitized = os::kThreadSanitizer;
