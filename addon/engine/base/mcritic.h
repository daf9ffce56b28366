// TMCritic: the engine's reader-writer lock, with waits counted in steps of about one
// millisecond. Readers share it; one writer excludes other threads' readers and writers.
// A thread may nest its writes, read while it writes, and read again while it reads (even
// when another thread has claimed the write meanwhile), so re-entry never deadlocks.
//
// Choices where the lock's rules leave room:
//   - A writer that gives up while readers remain drops its claim at once and wakes the
//     waiters, so the lock is never left claimed.
//   - A reader waiting for another thread's write waits out its own steps and then fails;
//     it never enters while the writer works.
//   - A writer does not wait for its own reads (a thread that reads and then writes would
//     otherwise wait for itself until its steps ran out).
//   - Readers are counted per thread without the old limit of 64 threads.
//   - EndRead/EndWrite by a thread that holds no such claim is logged and ignored.
// Waits block on a condition variable up to steps milliseconds instead of polling.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mrg {

class TMCritic {
public:
    explicit TMCritic(std::string label);
    TMCritic(const TMCritic&) = delete;
    TMCritic& operator=(const TMCritic&) = delete;

    bool BeginRead(int steps);
    void EndRead();
    bool BeginWrite(int steps);
    void EndWrite();
    // Every Begin afterwards fails; waiting threads fail at once.
    void Shutdown();

    const std::string& Label() const { return label_; }

private:
    int& MyReads();  // the calling thread's read count (created at 0); under lock_
    int OthersReads(std::thread::id self) const;

    const std::string label_;
    std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    std::thread::id writer_;
    int writeNesting_ = 0;
    std::vector<std::pair<std::thread::id, int>> readers_;
    bool shutdown_ = false;
};

// Holds a read or write claim for a scope; Locked() tells whether the wait succeeded.
class TCriticRead {
public:
    TCriticRead(TMCritic& lock, int steps) : lock_(lock), locked_(lock.BeginRead(steps)) {}
    ~TCriticRead() {
        if (locked_) lock_.EndRead();
    }
    TCriticRead(const TCriticRead&) = delete;
    TCriticRead& operator=(const TCriticRead&) = delete;
    bool Locked() const { return locked_; }

private:
    TMCritic& lock_;
    bool locked_;
};

class TCriticWrite {
public:
    TCriticWrite(TMCritic& lock, int steps) : lock_(lock), locked_(lock.BeginWrite(steps)) {}
    ~TCriticWrite() {
        if (locked_) lock_.EndWrite();
    }
    TCriticWrite(const TCriticWrite&) = delete;
    TCriticWrite& operator=(const TCriticWrite&) = delete;
    bool Locked() const { return locked_; }

private:
    TMCritic& lock_;
    bool locked_;
};

}  // namespace mrg
