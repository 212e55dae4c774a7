#pragma once

#include <thread>
#include <vector>

// work(part) for parts 0 .. threads - 1, part 0 on the calling thread; returns when all
// are done.
template<typename F>
void onThreads(int threads, F &&work)
{
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work, t);
    work(0);
    for (std::thread &t : pool)
        t.join();
}
