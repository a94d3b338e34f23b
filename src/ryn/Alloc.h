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
    static void DeleteBytes(void* p) { ::operator delete(p); }
};

}  // namespace Ryn
