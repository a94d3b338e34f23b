// The runtime's "Str" (string helpers) and "Math" (random numbers, square
// root) natives, and the one random generator every script draws from.
#pragma once
#include <cstdint>

namespace GSRuntime {

class GSMachine;

// The generator's state: 1 at program start, the time once Math registers.
int32_t RandomSeed();
void SetRandomSeed(int32_t seed);
// Advances the generator and gives its new state.
int32_t NextRandom();

// Math sets the seed from the clock; the machine registers Math, then Str.
void RegisterMathNatives(GSMachine& machine);
void RegisterStrNatives(GSMachine& machine);

}  // namespace GSRuntime
