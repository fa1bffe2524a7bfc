// Shared pieces of the NTFS wrapper tests: images made by the fixture scripts,
// read into a memory disk and opened through the engine's device operations;
// listings from the ntfs-3g tools; a small libntfs-3g writer for the cases the
// tools cannot make (folders, compressed files).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "develop/lowlevel/KrNTFSWrapper.h"
#include "libkrcore/common/logger.h"
#include "libkrcore/disk_part/mem_disk.h"
#include "libkrcore/disk_part/ntfs_device_ops.h"
#include "support/test_support.h"

namespace ntfstest {

inline bool HaveNtfsTools() {
    return krtest::HaveProgram("mkntfs") && krtest::HaveProgram("ntfscp") && krtest::HaveProgram("ntfsls") &&
           krtest::HaveProgram("ntfscat");
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// mkntfs image of sizeMiB with 512-byte sectors; files copied into the root.
inline bool MakeImage(const std::string& path, int sizeMiB, int cluster, const std::string& label,
                      const std::vector<std::string>& files = {}) {
    std::string cmd = krtest::FixturePath("ntfs_image.sh") + " " + Quote(path) + " " + std::to_string(sizeMiB) + " " +
                      std::to_string(cluster) + " " + Quote(label);
    for (const std::string& f : files) cmd += " " + Quote(f);
    return krtest::RunCommand(cmd) == 0;
}

inline bool Damage(const std::string& args) {
    return krtest::RunCommand(krtest::FixturePath("ntfs_damage.sh") + " " + args) == 0;
}

// Output of a command line, or "" when it fails.
inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return "";
    return out;
}

// Value of "key: value" lines of ntfsinfo -m.
inline std::map<std::string, std::string> NtfsInfo(const std::string& image) {
    std::map<std::string, std::string> m;
    std::istringstream in(Capture("ntfsinfo -m " + Quote(image) + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        key.erase(0, key.find_first_not_of(" \t"));
        value.erase(0, value.find_first_not_of(" \t"));
        m[key] = value;
    }
    return m;
}

// (record number, name) of every entry ntfsls lists in a folder, "." and ".." included.
inline std::vector<std::pair<uint64_t, std::string>> NtfsLs(const std::string& image, const std::string& path = "/") {
    std::vector<std::pair<uint64_t, std::string>> out;
    std::istringstream in(Capture("ntfsls -a -s -i -p " + Quote(path) + " " + Quote(image) + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        uint64_t inode;
        if (!(ls >> inode)) continue;
        std::string name;
        std::getline(ls, name);
        name.erase(0, name.find_first_not_of(' '));
        out.emplace_back(inode, name);
    }
    return out;
}

inline std::vector<uint8_t> NtfsCat(const std::string& image, const std::string& path) {
    std::string s = Capture("ntfscat " + Quote(image) + " " + Quote(path) + " 2>/dev/null");
    return std::vector<uint8_t>(s.begin(), s.end());
}

// An image in a memory disk, a device over (part_offset, part_size) of it and
// the volume the engine's start-up or mount made from it.
class Volume {
public:
    Volume(const std::vector<uint8_t>& diskBytes, uint64_t partOffset, uint64_t partSize) {
        mDisk = mem_disk_new(diskBytes.data(), diskBytes.size(), 512);
        std::memset(&mPart, 0, sizeof mPart);
        mPart.part_offset = partOffset;
        mPart.part_size = partSize;
        mDev = ntfs_device_velquist_new(mDisk, &mPart);
    }
    ~Volume() {
        Close();
        if (mDev) ntfs_device_velquist_free(mDev);
        mem_disk_free(mDisk);
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    ntfs_volume* Mount(unsigned long flags = krntfs::kMountReadOnly) {
        Close();
        mVol = krntfs::NTFSDeviceMount(mDev, flags);
        return mVol;
    }
    ntfs_volume* Startup(unsigned long flags = krntfs::kMountReadOnly) {
        Close();
        mVol = krntfs::NTFSVolumeStartup(mDev, flags);
        return mVol;
    }
    void Close() {
        if (mVol) krntfs::NTFSVolumeRelease(mVol);
        mVol = nullptr;
    }
    ntfs_volume* vol() const { return mVol; }
    struct ntfs_device* dev() const { return mDev; }

private:
    disk_record* mDisk = nullptr;
    partition_record mPart;
    struct ntfs_device* mDev = nullptr;
    ntfs_volume* mVol = nullptr;
};

// Opens an image read-write with the library itself (never the engine) to
// add what the tools cannot: folders, compressed and sparse files, deletions.
// Folder paths are absolute inside the volume ("/" the root).
class Writer {
public:
    explicit Writer(const std::string& image) { mVol = ntfs_mount(image.c_str(), NTFS_MNT_NONE); }
    ~Writer() {
        if (mVol) ntfs_umount(mVol, FALSE);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    bool ok() const { return mVol != nullptr; }

    bool MakeFolder(const std::string& name, FILE_ATTR_FLAGS extra = static_cast<FILE_ATTR_FLAGS>(0),
                    const std::string& in = "/") {
        ntfs_inode* dir = Folder(in);
        if (!dir) return false;
        ntfs_inode* ni = Create(dir, name, S_IFDIR, false);
        bool ok = ni != nullptr;
        if (ni && extra) {
            ni->flags = static_cast<FILE_ATTR_FLAGS>(ni->flags | extra);
            NInoSetDirty(ni);
            NInoFileNameSetDirty(ni);
        }
        if (ni) ok = ntfs_inode_close_in_dir(ni, dir) == 0;
        return ntfs_inode_close(dir) == 0 && ok;
    }
    bool WriteFile(const std::string& name, const std::vector<uint8_t>& data, bool compressed,
                   const std::string& in = "/") {
        ntfs_inode* dir = Folder(in);
        if (!dir) return false;
        ntfs_inode* ni = Create(dir, name, S_IFREG, compressed);
        bool ok = false;
        if (ni) {
            if (ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0)) {
                ok = ntfs_attr_pwrite(na, 0, static_cast<s64>(data.size()), data.data()) ==
                     static_cast<s64>(data.size());
                if (compressed) ok = ok && ntfs_attr_pclose(na) == 0;
                ntfs_attr_close(na);
            }
            ok = ntfs_inode_close_in_dir(ni, dir) == 0 && ok;
        }
        return ntfs_inode_close(dir) == 0 && ok;
    }
    // A file of `size` bytes whose data lies in the given pieces (offset,
    // bytes); the space between them is left sparse.
    bool WritePieces(const std::string& name, s64 size, const std::vector<std::pair<s64, std::vector<uint8_t>>>& pieces) {
        ntfs_inode* dir = Folder("/");
        if (!dir) return false;
        ntfs_inode* ni = Create(dir, name, S_IFREG, false);
        bool ok = false;
        if (ni) {
            if (ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0)) {
                ok = ntfs_attr_truncate(na, size) == 0;
                for (const auto& piece : pieces)
                    ok = ok && ntfs_attr_pwrite(na, piece.first, static_cast<s64>(piece.second.size()),
                                                piece.second.data()) == static_cast<s64>(piece.second.size());
                ntfs_attr_close(na);
            }
            ok = ntfs_inode_close_in_dir(ni, dir) == 0 && ok;
        }
        return ntfs_inode_close(dir) == 0 && ok;
    }
    // Appends data to the unnamed $DATA of an existing file; files written in
    // between make it fragmented.
    bool Append(const std::string& path, const std::vector<uint8_t>& data) {
        ntfs_inode* ni = mVol ? ntfs_pathname_to_inode(mVol, nullptr, path.c_str()) : nullptr;
        if (!ni) return false;
        bool ok = false;
        if (ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0)) {
            ok = ntfs_attr_pwrite(na, na->data_size, static_cast<s64>(data.size()), data.data()) ==
                 static_cast<s64>(data.size());
            ntfs_attr_close(na);
        }
        return ntfs_inode_close(ni) == 0 && ok;
    }
    // Sets the creation and last-data-change times ($STANDARD_INFORMATION),
    // in seconds since 1970.
    bool SetTimes(const std::string& path, int64_t created, int64_t modified) {
        ntfs_inode* ni = mVol ? ntfs_pathname_to_inode(mVol, nullptr, path.c_str()) : nullptr;
        if (!ni) return false;
        const s64 epoch = 116444736000000000LL;
        ni->creation_time = cpu_to_sle64(created * 10000000LL + epoch);
        ni->last_data_change_time = cpu_to_sle64(modified * 10000000LL + epoch);
        NInoSetDirty(ni);
        // Closing would stamp the access time only; the times set stay.
        return ntfs_inode_close(ni) == 0;
    }
    // A file of `size` bytes that holds no data (one sparse run).
    bool MakeSparse(const std::string& name, s64 size) { return WritePieces(name, size, {}); }
    bool Delete(const std::string& in, const std::string& name) {
        ntfs_inode* dir = Folder(in);
        if (!dir) return false;
        const std::string path = (in == "/" ? "" : in) + "/" + name;
        // Looked up from dir: a second open of the same folder would leave the
        // library's inode cache holding one copy too many.
        ntfs_inode* ni = ntfs_pathname_to_inode(mVol, dir, name.c_str());
        if (!ni) {
            ntfs_inode_close(dir);
            return false;
        }
        ntfschar* uname = nullptr;
        int len = ntfs_mbstoucs(name.c_str(), &uname);
        if (len <= 0) {
            ntfs_inode_close(ni);
            ntfs_inode_close(dir);
            return false;
        }
        bool ok = ntfs_delete(mVol, path.c_str(), ni, dir, uname, static_cast<u8>(len)) == 0;
        std::free(uname);
        return ok;   // ntfs_delete closes both inodes
    }

private:
    ntfs_inode* Folder(const std::string& path) {
        return mVol ? ntfs_pathname_to_inode(mVol, nullptr, path.c_str()) : nullptr;
    }
    ntfs_inode* Create(ntfs_inode* dir, const std::string& name, mode_t type, bool compressed) {
        ntfschar* uname = nullptr;
        int len = ntfs_mbstoucs(name.c_str(), &uname);
        if (len <= 0) return nullptr;
        // A compressed folder makes the library create its new files compressed.
        FILE_ATTR_FLAGS saved = dir->flags;
        if (compressed) {
            NVolSetCompression(mVol);
            dir->flags = static_cast<FILE_ATTR_FLAGS>(dir->flags | FILE_ATTR_COMPRESSED);
        }
        ntfs_inode* ni = ntfs_create(dir, const_cpu_to_le32(0), uname, static_cast<u8>(len), type);
        dir->flags = saved;
        std::free(uname);
        return ni;
    }

    ntfs_volume* mVol = nullptr;
};

inline uint64_t LE(const std::vector<uint8_t>& b, size_t off, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[off + i];
    return v;
}
inline void PutLE(std::vector<uint8_t>& b, size_t off, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Image byte offset of MFT record n, from the boot sector (records of 1 KiB).
inline size_t RecordOffset(const std::vector<uint8_t>& img, uint64_t n) {
    const uint64_t cluster = LE(img, 11, 2) * img[13];
    return static_cast<size_t>(LE(img, 48, 8) * cluster + n * 1024);
}

// Image byte offset of the first attribute of `type` in MFT record n; 0 when none.
inline size_t FindAttribute(const std::vector<uint8_t>& img, uint64_t n, uint32_t type) {
    const size_t rec = RecordOffset(img, n);
    size_t off = rec + LE(img, rec + 20, 2);
    while (off + 8 <= rec + 1024) {
        const uint32_t t = static_cast<uint32_t>(LE(img, off, 4));
        if (t == 0xFFFFFFFFu) return 0;
        if (t == type) return off;
        const uint32_t len = static_cast<uint32_t>(LE(img, off + 4, 4));
        if (len < 24) return 0;
        off += len;
    }
    return 0;
}

// Sends the engine's debug and error lines to a file for the test to read.
inline void CaptureEngineLog(const std::string& path) {
    logger::get_instance().add_log_file(path, log_level_debug | log_level_error, logger::Truncate, true);
}

inline bool FileHas(const std::string& path, const std::string& text) {
    std::vector<uint8_t> b = krtest::ReadFileBytes(path);
    return std::string(b.begin(), b.end()).find(text) != std::string::npos;
}

// Collects what a directory walk hands over.
struct DirEntry {
    std::string name;
    int nameSpace;
    s64 pos;
    uint64_t mref;
    unsigned type;
};

struct DirCollector {
    std::vector<DirEntry> entries;
    size_t stopAt = 0;   // 1-based entry whose callback returns 1; 0 never

    static int Fill(void* ctx, const ntfschar* name, const int len, const int nameSpace, const s64 pos,
                    const MFT_REF mref, const unsigned type) {
        auto* self = static_cast<DirCollector*>(ctx);
        std::string n;
        for (int i = 0; i < len; ++i) {
            uint16_t c = le16_to_cpu(name[i]);
            n += c < 0x80 ? static_cast<char>(c) : '?';
        }
        self->entries.push_back({n, nameSpace, pos, mref, type});
        return self->stopAt && self->entries.size() == self->stopAt ? 1 : 0;
    }
};

}  // namespace ntfstest
