#include "run/batch.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/host.hpp"

namespace quarn {

namespace {

struct outcome {
    console io{};
    bool succeeded = false;
    bool done = false;
};

// How far the workers may run ahead of what has been said. Far, so that
// they seldom wait for the thread that says it; what they keep stays small
// however long the batch, as that is bounded too.
constexpr std::size_t lookahead = 1024;
constexpr std::size_t held_budget = 4 * 1024 * 1024;

// What a job that runs ahead of its turn may keep of its words.
constexpr std::size_t kept_per_job = 256 * 1024;

} // namespace

namespace {

// Threads joined when they go, as std::jthread does (which not every
// standard library in use has).
struct joined_threads {
    std::vector<std::thread> running;
    joined_threads() = default;
    joined_threads(const joined_threads&) = delete;
    joined_threads& operator=(const joined_threads&) = delete;
    ~joined_threads() {
        for (std::thread& thread : running)
            thread.join();
    }
};

// With no thread to spare each job runs here in turn, saying its words as
// it goes, as a job whose turn has come does.
std::size_t run_here_in_turn(console& io, std::size_t count, std::size_t scratch_size,
                             const batch_job& job, const std::function<void(std::size_t)>& before) {
    std::unique_ptr<char[]> scratch(new char[scratch_size]);
    std::size_t failed = 0;
    for (std::size_t index = 0; index < count; ++index) {
        before(index);
        console kept = deferred_like(io);
        kept.on_kept = [](console& turn) { speak_now(turn); };
        bool succeeded = job(index, kept, {scratch.get(), scratch_size});
        kept.on_kept = nullptr;
        replay(kept);
        failed += succeeded ? 0 : 1;
    }
    return failed;
}

} // namespace

std::size_t run_in_order(console& io, std::size_t count, std::size_t workers,
                         std::size_t scratch_size, const batch_job& job,
                         const std::function<void(std::size_t)>& before) {
    if (workers <= 1)
        return run_here_in_turn(io, count, scratch_size, job, before);
    std::vector<outcome> outcomes(count);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;                 // the next job to start
    std::size_t said = 0;                 // jobs whose words have been said
    std::size_t waiting_bytes = 0;        // bytes kept by jobs done and not yet said
    std::atomic<std::size_t> turn{count}; // the job whose words may be said now

    // The job whose turn it is says its words as it goes; one that has kept
    // too much waits for its turn, so that what a batch holds stays small
    // however many members its libraries hold.
    auto when_kept = [&](std::size_t index) {
        return [&, index](console& kept) {
            if (turn.load(std::memory_order_acquire) != index) {
                if (kept.kept_bytes < kept_per_job)
                    return;
                std::unique_lock held(lock);
                changed.wait(held, [&] { return turn.load() == index; });
            }
            speak_now(kept);
        };
    };
    auto work = [&] {
        std::unique_ptr<char[]> scratch(new char[scratch_size]);
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock held(lock);
                changed.wait(held, [&] {
                    return next >= count ||
                           (next < said + lookahead && waiting_bytes < held_budget);
                });
                if (next >= count)
                    return;
                index = next++;
            }
            console kept = deferred_like(io);
            kept.on_kept = when_kept(index);
            bool succeeded = job(index, kept, {scratch.get(), scratch_size});
            kept.on_kept = nullptr;
            {
                std::lock_guard held(lock);
                waiting_bytes += kept.kept_bytes;
                outcomes[index].io = std::move(kept);
                outcomes[index].succeeded = succeeded;
                outcomes[index].done = true;
            }
            changed.notify_all();
        }
    };
    joined_threads threads;
    for (std::size_t worker = 0; worker < workers; ++worker)
        threads.running.emplace_back(work);

    std::size_t failed = 0;
    for (std::size_t index = 0; index < count; ++index) {
        before(index);
        {
            std::lock_guard held(lock);
            turn.store(index, std::memory_order_release);
        }
        changed.notify_all();
        {
            std::unique_lock held(lock);
            changed.wait(held, [&] { return outcomes[index].done; });
        }
        std::size_t bytes = outcomes[index].io.kept_bytes;
        replay(outcomes[index].io);
        failed += outcomes[index].succeeded ? 0 : 1;
        {
            std::lock_guard held(lock);
            said = index + 1;
            waiting_bytes -= bytes;
            outcomes[index].io = console{}; // its words are said: nothing of it is kept
        }
        changed.notify_all();
    }
    return failed;
}

void for_each_side_by_side(std::size_t count, const std::function<void(std::size_t)>& fn) {
    // A few look-ups are not worth a thread.
    constexpr std::size_t per_thread = 64;
    std::size_t threads = std::min<std::size_t>(batch_workers(), count / per_thread);
    if (threads <= 1) {
        for (std::size_t index = 0; index < count; ++index)
            fn(index);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t index; (index = next.fetch_add(1)) < count;)
            fn(index);
    };
    joined_threads running;
    for (std::size_t thread = 1; thread < threads; ++thread)
        running.running.emplace_back(work);
    work();
}

std::size_t batch_workers() {
    return std::clamp<std::size_t>(processor_count(), 1, 8);
}

} // namespace quarn
