// The old product rows, released away from the GUI thread: freeing a million
// rows takes some 20 ms, which the poll would wait for.
#ifndef TIVALO_CATALOGUE_ROW_RELEASE_H
#define TIVALO_CATALOGUE_ROW_RELEASE_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "catalogue/product_list.h"

namespace tivalo {

// One thread of its own (named "QProduto free"), started with the first
// rows handed over; destroying the object releases what is still waiting
// and joins it. Any thread may hand rows over.
class RowRelease {
public:
    RowRelease() = default;
    ~RowRelease();
    RowRelease(const RowRelease&) = delete;
    RowRelease& operator=(const RowRelease&) = delete;

    // Drops `rows` on the release thread (here, when no thread can start).
    void release(std::shared_ptr<const ProductRows> rows);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<const ProductRows>> waiting_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tivalo

#endif
