// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// Starts `f` on a thread nobody waits for.
//
// On Windows such a thread is never detached: in MinGW-w64's thread library
// a detached thread that ends while another is being started can hand the
// new one a null argument, which crashes it. Each one is kept instead and
// joined, once it has ended, when the next one starts; those still running
// at exit stay as they are (the list is never destroyed). Elsewhere it is
// detached, so that no ended thread waits to be joined at exit.
template <class F>
void StartBackgroundThread(F f)
{
#ifdef _WIN32
    struct Started
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    static std::mutex& lock = *new std::mutex;
    static std::list<Started>& started = *new std::list<Started>;

    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([ended, f = std::move(f)]() mutable {
        f();
        *ended = true;
    });
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = started.begin(); it != started.end();)
        if (*it->ended) {
            it->thread.join(); // at its very end: no wait to speak of
            it = started.erase(it);
        } else {
            ++it;
        }
    started.push_back({std::move(thread), std::move(ended)});
#else
    std::thread(std::move(f)).detach();
#endif
}
