// Colours as the display takes them: four floats, red to alpha.
#pragma once

namespace Ryn {

struct Color {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
    bool operator==(const Color&) const = default;
};

}  // namespace Ryn
