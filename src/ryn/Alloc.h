// Engine allocation entry points: every program object goes through New/Delete.
#pragma once
#include <cstddef>
#include <new>
#include <utility>

namespace Ryn {

struct Alloc {
    template <class T, class... Args>
    static T* New(Args&&... args) { return new T(std::forward<Args>(args)...); }

    // Null-safe, as the engine's is.
    template <class T>
    static void Delete(T* p) { delete p; }

    static void* NewBytes(std::size_t n) { return ::operator new(n); }
    // No request of this program comes near this; a larger one is a size
    // computed from bad input, refused before any allocator sees it.
    static constexpr std::size_t kMaxTryBytes = std::size_t(1) << 38;

    // Null instead of an exception when memory runs out, for containers that
    // report exhaustion as a result.
    static void* TryNewBytes(std::size_t n) noexcept {
        return n > kMaxTryBytes ? nullptr : ::operator new(n, std::nothrow);
    }
    static void DeleteBytes(void* p) { ::operator delete(p); }
};

}  // namespace Ryn
