// The carved-file table. Carving writes nothing to disk: each carved file is a
// KrFileDescriptor whose data blocks point at the scanned disk, kept under its
// output name until collect_carved_files hands the whole table out. The
// operations mimic a small file interface for the carving loop and checkers.
// One carving run at a time, on the scan thread: nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include <boost/shared_ptr.hpp>

class KrDisk;
class KrFileDescriptor;

struct virtual_file {
    uint64_t position;              // read position in the file's data
    KrFileDescriptor* descriptor;   // owned by the table until collected
};

typedef std::list<boost::shared_ptr<KrFileDescriptor>> KrCarvedFileList;

// Finds or creates the entry of that name; rewinds it. Never null.
virtual_file* virtual_file_open(const char* name, const char* mode);
int virtual_file_close(virtual_file* handle);
int virtual_file_flush(virtual_file* handle);
// -1 for a negative offset, 1 at or past the data size (position kept), else 0.
int virtual_file_seek(virtual_file* handle, int32_t offset);
uint64_t virtual_file_tell(const virtual_file* handle);
// Whole elements copied at the position (which then advances); 0 when the
// request runs past the data.
size_t virtual_file_read(void* buffer, size_t size, size_t count, virtual_file* handle);
// The same without moving the position; the descriptor's read result.
int virtual_file_read_at(void* buffer, size_t size, size_t count, virtual_file* handle);
int virtual_file_at_end(const virtual_file* handle);
// Appends [offset, offset + size) of the run's disk to the file's data.
int virtual_file_append_block(uint64_t offset, uint64_t size, virtual_file* handle);
// Cuts the data to size bytes: 0, or -1 when the cut is longer than the last block.
int virtual_file_truncate(virtual_file* handle, uint64_t size);
void virtual_file_remove(const char* name);
// Renames the named entry's descriptor: "_" + text appended to the stem, the
// extension replaced by new_extension; the table key is kept. Text from
// carved content is made safe for a file name first.
void krrename(const char* name, const char* text, const char* new_extension);
// The checkers' rename hook: text is taken from text_offset up to text_size
// bytes or its first NUL.
void rename_carved_file(const char* name, const unsigned char* text, uint32_t text_size, uint32_t text_offset,
                        const char* new_extension, int append);
void set_carve_disk(KrDisk* disk);
KrDisk* get_carve_disk();
// Every entry's descriptor in ascending name order; the table is emptied.
boost::shared_ptr<KrCarvedFileList> collect_carved_files();
// Empties the table without freeing anything (nothing calls it).
void carved_file_table_clear();
size_t carved_file_table_size();
