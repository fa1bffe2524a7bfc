// What the two device access layers share (aligned_io.cpp over the handle of
// file_test_availability_win32, device_fd.cpp over a plain descriptor): their
// records differ only in the state that keeps the handle and in the names the
// log lines carry.
#pragma once

#include <stdint.h>

#include <string>

#include "libkrcore/disk_part/disk_record.h"
#include "platform/device.h"

namespace device_io {

uint32_t sector_size_of(const disk_record* disk);

// One core-log line "op(id,sectors,buffer,lba(c/h/s)) tail" about a transfer of
// count bytes at offset; tail carries its own line end.
void log_transfer(int level, const char* op, const disk_record* disk, kr_device* handle, uint32_t count,
                  uint64_t offset, const std::string& tail);

// A read the device cannot place: logged as a seek error, the buffer zeroed; -1.
int refuse_read(const char* op, const disk_record* disk, kr_device* handle, void* buffer, uint32_t count,
                uint64_t offset);
// The result of a device read that delivered got bytes (negative: none). A
// short read is logged unless it starts past the usable size; what the device
// did not deliver reads as zeros, never as old bytes.
int finish_read(const char* op, const disk_record* disk, kr_device* handle, void* buffer, uint32_t count,
                uint64_t offset, int64_t got);
// The result of a device write that took put bytes (negative: none): the
// record counts as written, a short write is logged; the bytes taken.
int finish_write(const char* op, disk_record* disk, kr_device* handle, uint32_t count, uint64_t offset,
                 int64_t put);
// The refused write of a read-only record: logged; -1.
int refuse_write(const char* op, const disk_record* disk, kr_device* handle, uint32_t count, uint64_t offset);

// 0 with errno 0 when the handle flushes, else -1 with errno EINVAL.
int flush_handle(kr_device* handle);
// Closes handle and frees the state (private_data) and the bounce buffers.
int close_record(disk_record* disk, kr_device* handle);

// "Disk <path> - <size> - CHS <c> <h> <s><mark>" and its short form (with the
// model when known), into the record's text buffers.
const char* describe_disk(disk_record* disk, const char* mark);
const char* describe_disk_short(disk_record* disk, const char* mark);

}  // namespace device_io
