// SnapshotSlot: one shared pointer that a writer replaces whole while readers take copies.
// A reader keeps the object it took alive for as long as it reads, however often the slot
// is replaced meanwhile; the object itself must not change once it is in the slot.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace nv {

template <class T>
class SnapshotSlot {
public:
    std::shared_ptr<T> Load() const {
        std::lock_guard<std::mutex> guard(lock_);
        return current_;
    }
    void Store(std::shared_ptr<T> next) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            current_.swap(next);
        }
        // `next` now holds the old object: it is freed here, outside the lock, when no
        // reader holds it any more.
    }

private:
    // lock_ guards current_ only: it is held to copy or swap the pointer, never while a list
    // is read or built, so lookups wait at most for a pointer copy.
    mutable std::mutex lock_;
    std::shared_ptr<T> current_;
};

}  // namespace nv
