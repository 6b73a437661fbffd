// A one-place mailbox between one writing thread and one reading thread, over slots that the two sides
// own in turn: the writer fills the slot it holds and posts it, and gets a free slot back; the reader
// takes the newest posted slot in exchange for one it is done with. A post replaces a slot that is posted
// and not yet taken, so a slow reader sees the newest value and never an older one after a newer. Neither
// side waits, allocates or makes a system call: one atomic exchange per post and per take.
//
// With the reader holding K slots at a time (the one it reads, and any it keeps), the slots number K + 2:
// one with the writer, one in the mailbox. Slot indices are below 128.
#pragma once

#include <atomic>
#include <cstdint>

namespace zd::plugin {

class SlotMailbox {
public:
    // `posted` is the slot the mailbox starts with, not marked new: the writer's and the reader's first
    // slots are the others.
    explicit SlotMailbox(uint32_t posted) : box_(posted) {}

    // Writer: posts the slot it filled; returns the slot to fill next (the replaced one, or the one the
    // reader gave back).
    uint32_t post(uint32_t filled) noexcept {
        return box_.exchange(filled | kNew, std::memory_order_acq_rel) & kIndex;
    }

    // Either side: a posted slot waits to be taken.
    bool hasNew() const noexcept { return (box_.load(std::memory_order_acquire) & kNew) != 0; }

    // Reader: if a posted slot waits, gives `slot` back in exchange and sets it to the newest posted slot;
    // false (and `slot` unchanged) if none waits.
    bool take(uint32_t& slot) noexcept {
        if (!hasNew()) return false;
        slot = box_.exchange(slot, std::memory_order_acq_rel) & kIndex;
        return true;
    }

private:
    static constexpr uint32_t kNew = 0x80, kIndex = 0x7f;
    std::atomic<uint32_t> box_;
};

} // namespace zd::plugin
