// What the server's large allocations may take together. Every picture drawn for a request (a
// snapshot, the pictures a frame stream keeps) and every answer whose size follows the panel (the
// layout of every gauge) asks the budget first for what it will hold, and gives it back when its
// answer is sent: a request that would pass the budget is refused with the reason (503) before
// anything is drawn or built, so that many large requests at once cannot take the server's
// memory, however large each one is alone.
#pragma once

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

// A request the budget cannot take now; what() says how much it needed and what was left.
struct OverBudget : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class MemoryBudget {
  public:
    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // A part of the budget, given back when the lease goes (or at release()).
    class Lease {
      public:
        Lease() = default;
        Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
            other.bytes_ = 0;
        }
        Lease& operator=(Lease&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = other.budget_;
                bytes_ = other.bytes_;
                other.budget_ = nullptr;
                other.bytes_ = 0;
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }

        std::size_t bytes() const { return bytes_; }
        void release() {
            if (budget_) budget_->give_back(bytes_);
            budget_ = nullptr;
            bytes_ = 0;
        }

      private:
        friend class MemoryBudget;
        Lease(MemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // Takes `bytes` for `what` ("a snapshot of 16384 x 4096 pixels"). Throws OverBudget, nothing
    // taken, when that would pass the limit: what() names `what`, what it needs, and whether it
    // can never fit or only not now.
    Lease take(std::size_t bytes, std::string_view what);

    std::size_t limit() const { return limit_; }
    std::size_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }

  private:
    void give_back(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t used_ = 0;
};

} // namespace bench
