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
    // Null instead of an exception when memory runs out, for containers that
    // report exhaustion as a result.
    static void* TryNewBytes(std::size_t n) noexcept { return ::operator new(n, std::nothrow); }
    static void DeleteBytes(void* p) { ::operator delete(p); }
};

}  // namespace Ryn
