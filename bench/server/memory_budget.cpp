/*
 * Counts the bytes that large requests hold against a fixed limit. take checks the limit and adds
 * the bytes under one lock, and the Lease it returns subtracts them when it is released or
 * destroyed.
 */
#include "bench/server/memory_budget.hpp"

namespace bench {

namespace {

// A size for messages: kilobytes below 10 MB, megabytes from there, rounded up.
std::string megabytes(std::size_t bytes) {
    // Rounds up: 1500 bytes gives (1500 + 1023) >> 10 = 2 KB, and 10485761 bytes gives 11 MB.
    if (bytes < (std::size_t{10} << 20)) return std::to_string((bytes + 1023) >> 10) + " KB";
    return std::to_string((bytes + (std::size_t{1} << 20) - 1) >> 20) + " MB";
}

} // namespace

MemoryBudget::Lease MemoryBudget::take(std::size_t bytes, std::string_view what) {
    std::lock_guard lock(mutex_);
    // This is checked first so that a request that can never fit is told so, rather than being
    // told to try again.
    if (bytes > limit_)
        throw OverBudget(std::string(what) + " would need " + megabytes(bytes) +
                         ", more than the " + megabytes(limit_) +
                         " the server's pictures and answers may take");
    // used_ never exceeds limit_, so limit_ - used_ cannot wrap around, and the comparison avoids
    // overflowing used_ + bytes.
    if (bytes > limit_ - used_)
        throw OverBudget(std::string(what) + " would need " + megabytes(bytes) + " and " +
                         megabytes(used_) + " of the server's " + megabytes(limit_) +
                         " for pictures and answers are in use; try again when other requests "
                         "have ended");
    used_ += bytes;
    return Lease(this, bytes);
}

} // namespace bench
