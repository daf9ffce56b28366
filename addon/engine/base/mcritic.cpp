/*
 * Implements the reader-writer lock with one mutex and one condition variable. readers_ holds a
 * read count per thread, and writer_ with writeNesting_ holds the single writer. Every End and
 * Shutdown wakes all waiters so each rechecks its condition. A thread may read when nobody writes,
 * when it is the writer, or when it already reads. A writer first claims writer_, which blocks new
 * readers of other threads, then waits for the other threads' reads to drain.
 */
#include "addon/engine/base/mcritic.h"

#include <algorithm>
#include <chrono>

#include "addon/engine/base/engine_log.h"

namespace mrg {

TMCritic::TMCritic(std::string label) : label_(std::move(label)) {}

// Linear search over readers_; a thread with no entry gets one at 0, which callers erase again if
// it stays 0.
int& TMCritic::MyReads() {
    auto self = std::this_thread::get_id();
    for (auto& r : readers_) {
        if (r.first == self) return r.second;
    }
    readers_.emplace_back(self, 0);
    return readers_.back().second;
}

int TMCritic::OthersReads(std::thread::id self) const {
    int n = 0;
    for (const auto& r : readers_) {
        if (r.first != self) n += r.second;
    }
    return n;
}

bool TMCritic::BeginRead(int steps) {
    auto self = std::this_thread::get_id();
    // Negative steps count as zero, so a call with 0 steps checks once and fails at the first
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(steps, 0));
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (shutdown_) return false;
        int& mine = MyReads();
        // mine > 0 lets a thread that already reads re-enter even after another thread claimed the
        // write; otherwise it would deadlock with a writer waiting for this very read.
        if (writer_ == std::thread::id() || writer_ == self || mine > 0) {
            ++mine;
            return true;
        }
        if (changed_.wait_until(hold, deadline) == std::cv_status::timeout) {
            // One last look: the writer may have left just as the time ran out.
            if (!shutdown_ && writer_ == std::thread::id()) continue;
            // Drops the zero entry MyReads may have just created for this failed reader.
            std::erase_if(readers_, [](const auto& r) { return r.second == 0; });
            return false;
        }
    }
}

void TMCritic::EndRead() {
    std::lock_guard<std::mutex> hold(lock_);
    int& mine = MyReads();
    if (mine == 0) {
        LogWarning("TMCritic.EndRead without a read " + label_);
    } else {
        --mine;
    }
    std::erase_if(readers_, [](const auto& r) { return r.second == 0; });
    changed_.notify_all();
}

bool TMCritic::BeginWrite(int steps) {
    auto self = std::this_thread::get_id();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(steps, 0));
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (shutdown_) return false;
        if (writer_ == self) {
            ++writeNesting_;
            return true;
        }
        if (writer_ == std::thread::id()) {
            writer_ = self;
            writeNesting_ = 1;
            // The thread's own reads are excluded, so a reader may go on to write. For example,
            // with 2 reads of its own and 1 read of another thread, it waits only for that 1.
            while (OthersReads(self) > 0) {
                if (shutdown_ || changed_.wait_until(hold, deadline) == std::cv_status::timeout) {
                    if (!shutdown_ && OthersReads(self) == 0) break;
                    // Give the claim up so the lock is not left claimed.
                    writer_ = std::thread::id();
                    writeNesting_ = 0;
                    changed_.notify_all();
                    return false;
                }
            }
            return true;
        }
        if (changed_.wait_until(hold, deadline) == std::cv_status::timeout) {
            if (!shutdown_ && writer_ == std::thread::id()) continue;
            return false;
        }
    }
}

void TMCritic::EndWrite() {
    std::lock_guard<std::mutex> hold(lock_);
    if (writer_ != std::this_thread::get_id() || writeNesting_ == 0) {
        LogWarning("TMCritic.EndWrite without a write " + label_);
        return;
    }
    if (--writeNesting_ == 0) {
        writer_ = std::thread::id();
        changed_.notify_all();
    }
}

void TMCritic::Shutdown() {
    std::lock_guard<std::mutex> hold(lock_);
    shutdown_ = true;
    changed_.notify_all();
}

}  // namespace mrg
