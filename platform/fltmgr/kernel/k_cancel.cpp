/*
 * A cancellation flag with one wake callback: Cancel sets the flag and runs the callback under the
 * lock, and OnCancel registers a callback only while not yet cancelled.
 */
#include "platform/fltmgr/kernel/flt_core.h"

namespace win::flt {

void Cancellation::Cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (wake_) wake_();
}

bool Cancellation::cancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

bool Cancellation::OnCancel(std::function<void()> wake) {
    std::lock_guard guard(lock_);
    if (cancelled_) {
        wake_ = nullptr;
        return false;
    }
    wake_ = std::move(wake);
    return true;
}

}  // namespace win::flt
