// A bound on the file-system probing of one partition table. The table read
// probes every entry (boot sector, label, ...); a table of thousands of
// entries over hostile boot sectors must not turn that into gigabytes of
// device reads. The probes read through a view of the disk whose reads are
// charged against the table's budget and refused once it is spent, so the
// remaining entries are listed unprobed (no file-system kind, no label).
#pragma once

#include <stdint.h>

#include "libkrcore/disk_part/disk_record.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    // Charged bytes one table's probes may read: about 4096 reads, so some
    // thousand entries of a few reads each (a real table has at most 128).
    PROBE_BUDGET_TABLE_BYTES = 128 << 20,
    // Charged per read besides its bytes: a small read may load a whole
    // read-ahead window of the cache.
    PROBE_BUDGET_READ_CHARGE = 32768,
};

typedef struct probe_budget {
    disk_record view;      // what the probes are handed; a copy of the disk's fields
    disk_record* disk;     // where the reads go
    uint64_t left;         // charged bytes still allowed
} probe_budget;

// Starts a budget of bytes over disk and returns the view to probe through.
// The view lives as long as budget; it refuses writes.
disk_record* probe_budget_start(probe_budget* budget, disk_record* disk, uint64_t bytes);

#ifdef __cplusplus
}
#endif
