/*
 * Row lists are queued under the mutex and dropped by one worker, which takes the whole queue at a
 * time and frees it with the mutex unlocked, so release() does not wait for the freeing.
 */
#include "catalogue/row_release.h"

#include <system_error>
#include <utility>

#include "catalogue/background_thread.h"

namespace tivalo {

RowRelease::~RowRelease() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void RowRelease::release(std::shared_ptr<const ProductRows> rows) {
    if (!rows) return;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return;  // `rows` goes here, on the caller's thread
            }
        }
        waiting_.push_back(std::move(rows));
    }
    wake_.notify_one();
}

void RowRelease::run() {
    becomeBackgroundThread("QProduto free");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        std::vector<std::shared_ptr<const ProductRows>> batch = std::exchange(waiting_, {});
        // Read before unlocking: a stop that arrives while the batch is freed makes the loop go
        // round once more, taking rows queued meanwhile.
        const bool last = stopping_;
        lock.unlock();
        batch.clear();
        lock.lock();
        if (last && waiting_.empty()) return;
    }
}

}  // namespace tivalo
