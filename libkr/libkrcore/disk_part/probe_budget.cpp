/*
 * Wraps a disk in a view whose reads draw down a byte budget. probe_budget_start copies the disk's
 * record, points its private_data at the budget and swaps in forwarders that charge each read
 * before passing it to the real disk. Once a charge does not fit, every later read fails; writes
 * always fail.
 */
#include "libkrcore/disk_part/probe_budget.h"

namespace {

probe_budget* budget_of(disk_record* view) { return static_cast<probe_budget*>(view->private_data); }

// Takes the charge of one read of count bytes; false once the budget is spent
// (after which every read is refused).
bool charge(probe_budget* budget, uint32_t count) {
    // Summed in 64 bits so it cannot wrap; a 512-byte read costs 33280.
    const uint64_t cost = static_cast<uint64_t>(count) + PROBE_BUDGET_READ_CHARGE;
    if (cost > budget->left) {
        // Zeroing means even a read that would fit the old remainder is refused afterwards.
        budget->left = 0;
        return false;
    }
    budget->left -= cost;
    return true;
}

int budget_pread(disk_record* view, void* buffer, uint32_t count, uint64_t offset) {
    probe_budget* budget = budget_of(view);
    if (!charge(budget, count)) return -1;
    return budget->disk->pread(budget->disk, buffer, count, offset);
}

const void* budget_read_view(disk_record* view, void* buffer, uint32_t count, uint64_t offset) {
    probe_budget* budget = budget_of(view);
    // The charge is taken even when the disk has no read_view.
    if (!charge(budget, count) || !budget->disk->read_view) return nullptr;
    return budget->disk->read_view(budget->disk, buffer, count, offset);
}

const char* budget_describe(disk_record* view) {
    disk_record* disk = budget_of(view)->disk;
    return disk->describe ? disk->describe(disk) : "";
}

const char* budget_describe_short(disk_record* view) {
    disk_record* disk = budget_of(view)->disk;
    return disk->describe_short ? disk->describe_short(disk) : "";
}

int budget_pwrite(disk_record*, const void*, uint32_t, uint64_t) { return -1; }

int budget_flush(disk_record*) { return 0; }

// Closing the view leaves the real disk open.
int budget_close(disk_record*) { return 0; }

}  // namespace

extern "C" {

disk_record* probe_budget_start(probe_budget* budget, disk_record* disk, uint64_t bytes) {
    // The copy keeps the disk's geometry and size fields for the probes.
    budget->view = *disk;
    budget->disk = disk;
    budget->left = bytes;
    budget->view.private_data = budget;
    // Every operation that reads private_data is replaced.
    budget->view.describe = budget_describe;
    budget->view.describe_short = budget_describe_short;
    budget->view.pread = budget_pread;
    budget->view.read_view = budget_read_view;
    budget->view.pwrite = budget_pwrite;
    budget->view.flush = budget_flush;
    budget->view.close_and_free = budget_close;
    return &budget->view;
}

}  // extern "C"
