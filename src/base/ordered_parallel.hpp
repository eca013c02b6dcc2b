// Independent jobs on several threads, with their results handed over in job order on the
// calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/errors.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

namespace base {

// The processors this process may run on: those of its affinity mask (so `taskset` limits the
// threads), else all the machine has.
inline std::size_t usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    }
#endif
    return std::max(1U, std::thread::hardware_concurrency());
}

// How many threads `ordered_parallel` starts.
struct ParallelLimits {
    std::size_t max_threads = 8;
    std::size_t jobs_per_thread = 16;  // below that, threads cost more than they give
    // Jobs that mostly wait for the disk (a flush) gain from more threads than processors.
    std::size_t threads_per_processor = 1;
};

// Runs `work(i, interrupt)` for i in [0, count) on up to eight threads (no more than the usable
// processors; `limits` may say otherwise) and calls `emit(i, result)` on the calling thread for
// i = 0, 1, ... as soon as each result is there. `interrupt` is polled on the calling thread
// while it waits; when it throws (or `emit` or a job does), the other jobs stop and the error
// leaves here, after every thread has ended. A job's exception is raised in job order, as if the
// jobs had run one after the other.
template <typename Work, typename Emit>
void ordered_parallel(std::size_t count, Interrupt& interrupt, Work&& work, Emit&& emit,
                      const ParallelLimits& limits = {}) {
    using Result = decltype(work(std::size_t{}, interrupt));
    const std::size_t threads =
        std::min({usable_processors() * limits.threads_per_processor, limits.max_threads,
                  count / std::max<std::size_t>(limits.jobs_per_thread, 1)});
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            interrupt.poll();
            emit(i, work(i, interrupt));
        }
        return;
    }

    struct Slot {
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;  // guarded by `mutex`
    };
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};

    // The jobs' own interrupt: the calling thread asks them to stop through `stop`.
    class StopFlag final : public Interrupt {
      public:
        explicit StopFlag(const std::atomic<bool>& stop) : stop_(stop) {}
        void poll() override {
            if (stop_.load(std::memory_order_relaxed)) throw Cancelled{};
        }

      private:
        const std::atomic<bool>& stop_;
    };

    auto worker = [&] {
        StopFlag stop_flag(stop);
        for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next++) < count;) {
            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(work(i, stop_flag));
            } catch (const Cancelled&) {
                return;
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                slots[i].result = std::move(result);
                slots[i].error = error;
                slots[i].done = true;
            }
            finished.notify_all();
        }
    };

    std::vector<std::jthread> workers;
    // However the calling thread leaves, the workers stop first.
    struct Join {
        std::atomic<bool>& stop;
        std::vector<std::jthread>& workers;
        ~Join() {
            stop = true;
            workers.clear();
        }
    } join{stop, workers};
    for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(worker);

    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock lock(mutex);
        while (!slots[i].done) {
            lock.unlock();
            interrupt.poll();
            lock.lock();
            finished.wait_for(lock, std::chrono::milliseconds(5), [&] { return slots[i].done; });
        }
        Slot slot = std::move(slots[i]);
        lock.unlock();
        if (slot.error) std::rethrow_exception(slot.error);
        emit(i, std::move(*slot.result));
    }
}

}  // namespace base
