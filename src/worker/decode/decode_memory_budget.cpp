#include "worker/decode/decode_memory_budget.h"

#include <algorithm>

#include "worker/sandbox_limits.h"

namespace tavro::worker {

DecodeMemoryBudget& DecodeMemoryBudget::shared() {
    // Never destroyed: a decode may still give its bytes back while the process exits.
    static auto* const budget =
        new DecodeMemoryBudget(static_cast<std::int64_t>(kSandboxLimits.address_space_bytes / 8 * 5));
    return *budget;
}

DecodeMemoryBudget::Reservation::~Reservation() {
    if (budget_ != nullptr) budget_->give_back(bytes_);
}

DecodeMemoryBudget::Reservation DecodeMemoryBudget::reserve(std::int64_t bytes) {
    const std::int64_t claim = std::clamp<std::int64_t>(bytes, 0, total_);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] { return ticket == serving_ && held_ + claim <= total_; });
    held_ += claim;
    ++serving_;
    lock.unlock();
    // The next in line may fit beside this one.
    changed_.notify_all();
    return Reservation(*this, claim);
}

void DecodeMemoryBudget::give_back(std::int64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    changed_.notify_all();
}

}  // namespace tavro::worker
