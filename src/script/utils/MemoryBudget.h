// A limit on the bytes the script containers hold for one piece of work (a
// compile): while a budget is current on a thread, every container that grows
// on that thread takes its new storage from it, and a growth it refuses fails
// as if memory had run out.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Utils {

class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit);
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // False, taking nothing, when the bytes would pass the limit; the refusal
    // is remembered (Exceeded).
    bool Charge(std::size_t bytes);
    void Refund(std::size_t bytes);

    std::size_t Limit() const { return limit_; }
    std::size_t Used() const { return used_; }
    std::size_t Peak() const { return peak_; }
    bool Exceeded() const { return exceeded_; }
    // Tells this budget from an earlier one at the same address.
    std::uint64_t Serial() const { return serial_; }

    // The budget current on this thread, or null.
    static MemoryBudget* Current();

    // Makes a budget current on this thread for its lifetime; the one before
    // is current again afterwards.
    class Scope {
    public:
        explicit Scope(MemoryBudget& budget);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        MemoryBudget* previous_;
    };

private:
    std::size_t limit_;
    std::size_t used_ = 0;
    std::size_t peak_ = 0;
    bool exceeded_ = false;
    std::uint64_t serial_;
};

// What one container holds against the budget that was current when it grew.
// Bytes given back go to that budget only while it is still current: a
// container may outlive the work (a compile's log) and free its storage later.
class BudgetShare {
public:
    BudgetShare() = default;
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

    // True without a current budget.
    bool Take(std::size_t bytes);
    void Give(std::size_t bytes);
    void GiveAll() { Give(bytes_); }

private:
    MemoryBudget* budget_ = nullptr;
    std::uint64_t serial_ = 0;
    std::size_t bytes_ = 0;
};

// The engine allocator's bytes, taken from the share first: null when the
// budget refuses or memory runs out.
void* TryNewBytes(BudgetShare& share, std::size_t bytes);
// Frees bytes from TryNewBytes of that share and gives them back (null-safe).
void DeleteBytes(BudgetShare& share, void* memory, std::size_t bytes);

}  // namespace Utils
