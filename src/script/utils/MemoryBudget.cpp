#include "script/utils/MemoryBudget.h"

#include "os/Assert.h"
#include "ryn/Alloc.h"

#include <algorithm>
#include <atomic>

namespace Utils {

namespace {

thread_local MemoryBudget* t_current = nullptr;
std::atomic<std::uint64_t> g_nextSerial{1};

}  // namespace

MemoryBudget::MemoryBudget(std::size_t limit) : limit_(limit), serial_(g_nextSerial++) {}

MemoryBudget::~MemoryBudget()
{
    KORVEX_ASSERT(t_current != this);
}

bool MemoryBudget::Charge(std::size_t bytes)
{
    if (bytes > limit_ - used_) {
        exceeded_ = true;
        return false;
    }
    used_ += bytes;
    peak_ = std::max(peak_, used_);
    return true;
}

void MemoryBudget::Refund(std::size_t bytes)
{
    KORVEX_ASSERT(bytes <= used_);
    used_ -= std::min(bytes, used_);
}

MemoryBudget* MemoryBudget::Current()
{
    return t_current;
}

MemoryBudget::Scope::Scope(MemoryBudget& budget) : previous_(t_current)
{
    t_current = &budget;
}

MemoryBudget::Scope::~Scope()
{
    t_current = previous_;
}

bool BudgetShare::Take(std::size_t bytes)
{
    MemoryBudget* current = t_current;
    if (!current) return true;
    if (current != budget_ || current->Serial() != serial_) {
        // What was taken from an earlier budget is that budget's business.
        budget_ = current;
        serial_ = current->Serial();
        bytes_ = 0;
    }
    if (!current->Charge(bytes)) return false;
    bytes_ += bytes;
    return true;
}

void BudgetShare::Give(std::size_t bytes)
{
    // Only the current budget is known to be alive; its serial rules out a
    // later budget at a gone one's address.
    MemoryBudget* current = t_current;
    if (!current || current != budget_ || current->Serial() != serial_) return;
    // Storage made before the budget was current was never taken from it.
    const std::size_t given = std::min(bytes, bytes_);
    bytes_ -= given;
    current->Refund(given);
}

void* TryNewBytes(BudgetShare& share, std::size_t bytes)
{
    if (!share.Take(bytes)) return nullptr;
    void* memory = Ryn::Alloc::TryNewBytes(bytes);
    if (!memory) share.Give(bytes);
    return memory;
}

void DeleteBytes(BudgetShare& share, void* memory, std::size_t bytes)
{
    if (!memory) return;
    Ryn::Alloc::DeleteBytes(memory);
    share.Give(bytes);
}

}  // namespace Utils
