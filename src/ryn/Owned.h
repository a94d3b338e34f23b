// Owning pointers to objects made by the engine allocator: the pointer gives
// its object back through Alloc::Delete, so ownership shows in the type
// instead of in a New matched by hand with a Delete.
#pragma once
#include <memory>
#include <type_traits>
#include <utility>

#include "ryn/Alloc.h"

namespace Ryn {

template <class T>
struct AllocDeleter {
    AllocDeleter() noexcept = default;
    // An owner of a derived object converts to an owner of its base.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    AllocDeleter(const AllocDeleter<U>&) noexcept {}

    void operator()(T* p) const { Alloc::Delete(p); }
};

template <class T>
using Owned = std::unique_ptr<T, AllocDeleter<T>>;

// Costs nothing over the raw pointer it replaces.
static_assert(sizeof(Owned<int>) == sizeof(int*));

template <class T, class... Args>
Owned<T> MakeOwned(Args&&... args) {
    return Owned<T>(Alloc::New<T>(std::forward<Args>(args)...));
}

}  // namespace Ryn
