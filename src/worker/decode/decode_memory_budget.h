// The memory the decodes in flight in the worker may hold together. A
// decode that would pass it waits for the decodes before it to give theirs
// back, in the order they asked: a call never fails for want of memory that
// another call holds, and the worker never runs out of its address space
// because many large files came at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavro::worker {

class DecodeMemoryBudget {
public:
    // Bytes the worker's decodes may hold at once: 5/8 of the worker's
    // address space limit (2.5 of 4 GiB); the ready worker holds about 0.9
    // GB, and its face searches (a working image of 1500 px each) the rest.
    static DecodeMemoryBudget& shared();

    explicit DecodeMemoryBudget(std::int64_t bytes) : total_(bytes) {}
    DecodeMemoryBudget(const DecodeMemoryBudget&) = delete;
    DecodeMemoryBudget& operator=(const DecodeMemoryBudget&) = delete;

    // Held bytes, given back when it ends.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();

    private:
        friend class DecodeMemoryBudget;
        Reservation(DecodeMemoryBudget& budget, std::int64_t bytes) : budget_(&budget), bytes_(bytes) {}
        DecodeMemoryBudget* budget_;
        std::int64_t bytes_;
    };

    // Waits until `bytes` fit beside what is held and every earlier caller
    // has been served, then holds them. A claim above the whole budget is
    // held as the whole budget: it runs alone.
    Reservation reserve(std::int64_t bytes);

private:
    void give_back(std::int64_t bytes);

    const std::int64_t total_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t held_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace tavro::worker
