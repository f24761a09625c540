#ifndef HALVE_TESTS_MEETING_H
#define HALVE_TESTS_MEETING_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// Where width threads must be at once: each that comes waits there until
// width have come, which proves that they ran at the same time. One that
// waits ten seconds in vain breaks the meeting, so that a pool which does
// not run them together fails its test in seconds and hangs nothing; those
// still to come then pass at once.
struct meeting {
    explicit meeting(std::size_t threads) : width(threads) {}

    // Whether width came.
    bool attend()
    {
        std::unique_lock<std::mutex> guard(lock);
        if (++come >= width)
            changed.notify_all();
        if (!changed.wait_for(guard, std::chrono::seconds(10),
                              [this] { return come >= width || broken; })) {
            broken = true;
            changed.notify_all();
        }
        return !broken;
    }
    bool met()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return !broken && come >= width;
    }

    std::mutex lock;
    std::condition_variable changed;
    const std::size_t width;
    std::size_t come = 0;
    bool broken = false;
};

#endif
