#include "StripProgress.h"

#include "BoundedSpin.h"

StripProgress::StripProgress(int strips)
    : strips_(strips > 0 ? strips : 0), slots_(new Slot[static_cast<std::size_t>(strips_)]) {}

// The report and the waiter's registration are both sequentially
// consistent: either the reporter sees what the waiter wants and wakes it
// under the lock the waiter sleeps with, or the waiter sees the new
// position and does not sleep.
void StripProgress::report(int s, int position) {
    Slot& slot = slots_[static_cast<std::size_t>(s)];
    slot.position.store(position, std::memory_order_seq_cst);
    int wanted = slot.wanted.load(std::memory_order_seq_cst);
    // Taking `wanted` back to 0 wakes the waiter once; it asks again before
    // it sleeps again.
    if (wanted != 0 && position >= wanted &&
        slot.wanted.compare_exchange_strong(wanted, 0, std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.wake.notify_all();
    }
}

bool StripProgress::waitFor(int s, int position, std::chrono::nanoseconds timeout) {
    // The strip ahead mostly comes to the position within microseconds.
    if (BoundedSpin::until(
            [&] { return reached(s, position) || stopped_.load(std::memory_order_relaxed); })) {
        return reached(s, position);
    }
    Slot& slot = slots_[static_cast<std::size_t>(s)];
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(slot.mutex);
    for (;;) {
        slot.wanted.store(position, std::memory_order_seq_cst);
        if (slot.position.load(std::memory_order_seq_cst) >= position ||
            stopped_.load(std::memory_order_seq_cst) ||
            slot.wake.wait_until(lock, until) == std::cv_status::timeout) {
            break;
        }
    }
    slot.wanted.store(0, std::memory_order_seq_cst);
    return slot.position.load(std::memory_order_acquire) >= position;
}

void StripProgress::stop() {
    stopped_.store(true, std::memory_order_seq_cst);
    for (int s = 0; s < strips_; ++s) {
        Slot& slot = slots_[static_cast<std::size_t>(s)];
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.wake.notify_all();
    }
}
