// The per-disk lock as a disk_record layer: every operation takes the disk's
// mutex and calls the same operation of the record below (the read cache), so
// the scan, copy, preview and thumbnail threads may share one disk. A view is
// always copied into the caller's buffer under the lock: a pointer into a cache
// line could be reused by another thread's next read.
#pragma once

#include "libkrcore/disk_part/disk_record.h"

// Wraps inner, which the new record then owns (its close_and_free closes and
// frees inner, not the texts, which the new record shares). Null for null.
disk_record* locked_disk_new(disk_record* inner);
// True for a record made by locked_disk_new.
bool locked_disk_is(const disk_record* disk);
// The record below the lock; null for a record that is not a locked one.
disk_record* locked_disk_inner(disk_record* disk);
