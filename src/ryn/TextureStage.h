// Fixed-function texture stages: the combiner set-up of one stage and the
// state blocks that apply two of them at once.
#pragma once
#include <array>

#include "ryn/RefCount.h"

namespace Ryn {

// One combiner stage as the engine's constructor takes it: stage, count,
// mode, function, then four arguments of three integers each. The null
// display keeps the values as given; it combines nothing.
struct TextureArgs {
    struct Argument {
        int a = 0, b = 0, c = 0;
        bool operator==(const Argument&) const = default;
    };
    int stage = 0;
    int count = 0;
    int mode = 0;
    int function = 0;
    std::array<Argument, 4> arguments{};
    bool operator==(const TextureArgs&) const = default;
};

// Two combiner set-ups recorded for one stage set (0: stages 0 and 1 of the
// first texture, 1: the second pair), applied and released as one.
class TextureStageStateBlock : public ReferenceCount {
public:
    TextureStageStateBlock(int stageSet, const TextureArgs& first, const TextureArgs& second)
        : stageSet_(stageSet), first_(first), second_(second) {}
    int GetStageSet() const { return stageSet_; }
    const TextureArgs& GetFirst() const { return first_; }
    const TextureArgs& GetSecond() const { return second_; }

private:
    int stageSet_;
    TextureArgs first_;
    TextureArgs second_;
};

}  // namespace Ryn
