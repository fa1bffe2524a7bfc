/*
 * Keeps carved output as virtual files: a table keyed by output name holds one handle per file,
 * and each handle wraps a KrFileDescriptor plus a read position. Opening a name creates its handle
 * on first use, and every open resets the position to 0. Reads are bounded by the descriptor's
 * data size. Appended blocks refer to the disk set by set_carve_disk, so that call must come
 * first. collect_carved_files hands the descriptors to the caller and empties the table for the
 * next pass.
 */
#include "libkrcore/carve/carved_files.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "develop/middlelevel/KrDirTree.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/KrNameRules.h"

namespace {

// Output name -> handle; the handles are owned here.
std::map<std::string, std::unique_ptr<virtual_file>>& table() {
    // Built on first use as a function-local static, so it exists before any open, whatever the
    // order of static initialization.
    static std::map<std::string, std::unique_ptr<virtual_file>> t;
    return t;
}

// Every append reads this value; it is null until set_carve_disk runs.
KrDisk* g_carve_disk = nullptr;

// Longest text a checker may add to a name.
const size_t kMaxAddedText = 128;

// Text taken from carved content becomes part of a file name: keep whole,
// valid characters of one path component only, so the cap never splits one.
std::string safe_name_part(const char* text) {
    const size_t size = std::strlen(text);
    std::string out;
    for (size_t i = 0; i < size;) {
        uint32_t code = 0;
        const size_t length = KrUtf8Unit(text + i, size - i, &code);
        i += length;
        if (code == kKrNotUtf8)   // a broken sequence is dropped
            continue;
        // The cap is checked against the source length before anything is added, so the output
        // never goes past 128 bytes. At 127 bytes, a 2-byte character gives 127+2 > 128 and stops
        // the loop there.
        if (out.size() + length > kMaxAddedText) break;
        if (KrIsControl(code) || code == '/' || code == '\\' || KrIsBidiControl(code))
            out += '_';
        else
            out.append(text + i - length, length);
    }
    return out;
}

}  // namespace

// The mode argument is ignored. Reopening an existing name returns the same handle, rewound to 0.
virtual_file* virtual_file_open(const char* name, const char*) {
    auto& t = table();
    auto it = t.find(name);
    if (it == t.end()) {
        std::unique_ptr<virtual_file> handle(new virtual_file());
        handle->descriptor = new KrFileDescriptor(KrDirTree::NewFileID(), 0, false, name, 0, 0, 0, 0, false,
                                                  KrBlockList(), false);
        it = t.emplace(name, std::move(handle)).first;
    }
    it->second->position = 0;
    return it->second.get();
}

int virtual_file_close(virtual_file*) { return 0; }
int virtual_file_flush(virtual_file*) { return 0; }

int virtual_file_seek(virtual_file* handle, int32_t offset) {
    if (offset < 0) return -1;
    // Seeking to the data size itself returns 1 and leaves the position unchanged. With 100 data
    // bytes, offset 99 succeeds and offset 100 does not.
    if (static_cast<uint64_t>(offset) >= handle->descriptor->GetDataSize()) return 1;
    handle->position = static_cast<uint64_t>(offset);
    return 0;
}

uint64_t virtual_file_tell(const virtual_file* handle) { return handle->position; }

namespace {
// The request's byte count, or 0 when it is empty, overflows or runs past the data.
uint64_t request_bytes(size_t size, size_t count, const virtual_file* handle) {
    if (size == 0 || count == 0 || count > UINT64_MAX / size) return 0;
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    const uint64_t data = handle->descriptor->GetDataSize();
    // The first test stops data - position from wrapping when the position lies past the data.
    if (handle->position > data || bytes > data - handle->position) return 0;
    return bytes;
}
}  // namespace

size_t virtual_file_read(void* buffer, size_t size, size_t count, virtual_file* handle) {
    const uint64_t bytes = request_bytes(size, count, handle);
    if (bytes == 0) return 0;
    const int got = handle->descriptor->ReadData(buffer, handle->position, bytes);
    if (got <= 0) return 0;
    // Only whole items count. The position moves only when every item was read, so a short read
    // leaves it where it was.
    const size_t whole = static_cast<size_t>(got) / size;
    if (whole == count) handle->position += bytes;
    return whole;
}

int virtual_file_read_at(void* buffer, size_t size, size_t count, virtual_file* handle) {
    const uint64_t bytes = request_bytes(size, count, handle);
    if (bytes == 0) return 0;
    // Does not advance the position and returns the descriptor's result as is.
    return handle->descriptor->ReadDataUnchecked(buffer, handle->position, bytes);
}

int virtual_file_at_end(const virtual_file* handle) {
    const uint64_t data = handle->descriptor->GetDataSize();
    // Testing data == 0 first stops data - 1 from wrapping. With 10 data bytes, position 9 is
    // already at the end.
    return data == 0 || handle->position >= data - 1 ? 1 : 0;
}

int virtual_file_append_block(uint64_t offset, uint64_t size, virtual_file* handle) {
    return handle->descriptor->AddDataBlock(offset, size, g_carve_disk);
}

int virtual_file_truncate(virtual_file* handle, uint64_t size) { return handle->descriptor->TruncateTo(size); }

void virtual_file_remove(const char* name) {
    auto& t = table();
    auto it = t.find(name);
    if (it == t.end()) return;
    // The table owns only the handle, so the descriptor is deleted here by hand before the entry
    // goes.
    delete it->second->descriptor;
    t.erase(it);
}

void krrename(const char* name, const char* text, const char* new_extension) {
    // Opening the file here also rewinds its position to 0.
    virtual_file* handle = virtual_file_open(name ? name : "", "r");
    if (!handle || !handle->descriptor) {
        KrError::ReportError("krrename无法打开指定文件", true, true, 0);
        return;
    }
    KrFileDescriptor* file = handle->descriptor;
    const std::string current = file->GetName();
    const std::string base = name ? std::string(name) : current;
    // A mismatch is only reported; the rename then goes on from base.
    if (base != current) KrError::ReportError("krrename中文件名检查错误", true, true, 0);
    const size_t dot = base.rfind('.');
    std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : base.substr(dot + 1);
    if (text) stem += "_" + safe_name_part(text);
    if (new_extension) extension = safe_name_part(new_extension);
    // Example: "f12.jpg" with text "abc" and no new extension becomes "f12_abc.jpg".
    file->SetName(stem + "." + extension);
}

void rename_carved_file(const char* name, const unsigned char* text, uint32_t text_size, uint32_t text_offset,
                        const char* new_extension, int) {
    std::string added;
    // strnlen stops at the first zero byte or at text_size, so text with no terminator is still
    // read only within its buffer.
    const bool have_text = text != nullptr && text_offset < text_size;
    if (have_text) {
        const char* from = reinterpret_cast<const char*>(text) + text_offset;
        const size_t max = text_size - text_offset;
        added.assign(from, strnlen(from, max));
    }
    krrename(name, have_text ? added.c_str() : nullptr, new_extension);
}

void set_carve_disk(KrDisk* disk) { g_carve_disk = disk; }
KrDisk* get_carve_disk() { return g_carve_disk; }

boost::shared_ptr<KrCarvedFileList> collect_carved_files() {
    boost::shared_ptr<KrCarvedFileList> list(new KrCarvedFileList());
    for (auto& entry : table())
        if (entry.second && entry.second->descriptor)
            list->push_back(boost::shared_ptr<KrFileDescriptor>(entry.second->descriptor));
    // After the clear, the returned shared_ptrs are the descriptors' only holders, and a second
    // call returns an empty list.
    table().clear();
    return list;
}

void carved_file_table_clear() {
    // The handles go; their descriptors are deliberately left alone.
    table().clear();
}

size_t carved_file_table_size() { return table().size(); }
