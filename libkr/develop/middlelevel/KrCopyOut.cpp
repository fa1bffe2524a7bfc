#include "develop/middlelevel/KrCopyOut.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "develop/middlelevel/KrDirTree.h"
#include "develop/middlelevel/KrSafePath.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/KrPathOps.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/core_log.h"
#include "libkrcore/common/logger.h"

namespace {

// Progress counts the data in pieces of this many bytes, and a block that
// reads short is read again piece by piece.
const int kPieceSize = 4096;
// Bytes read and written at a time: fewer calls and copies than one piece at a
// time, and still small enough to stay in the processor's cache.
const uint64_t kChunkSize = 64 * kPieceSize;

// The output file; every failure is remembered with its reason.
class OutputFile {
public:
    OutputFile() : mFd(-1), mError(0) {}
    ~OutputFile() { Close(); }

    // Creates or empties a regular file; never follows a link planted there,
    // never blocks on a device or pipe of that name.
    bool Open(const std::string& path) {
        mFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
        if (mFd < 0) {
            mError = errno;
            return false;
        }
        struct stat st;
        if (::fstat(mFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            mError = EINVAL;
            Close();
            return false;
        }
        return true;
    }

    bool Write(const char* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(mFd, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                mError = n < 0 ? errno : ENOSPC;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Closes; false when the close reports a failed write-back.
    bool Finish() {
        int rc = ::close(mFd);
        mFd = -1;
        if (rc != 0) {
            mError = errno;
            return false;
        }
        return true;
    }

    void Close() {
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }

    std::string ErrorText() const { return std::strerror(mError); }

private:
    int mFd;
    int mError;
};

enum PieceResult { kPieceOk, kPieceShort, kPieceFailed, kWriteFailed };

// Copies length bytes of the block at offset through buffer to out, piece by
// piece. A short piece is completed with zeros (never with what the buffer
// held before) and ends the copy of the file.
PieceResult CopyPieces(KrFileDataBlock& block, uint64_t offset, uint64_t length, char* buffer, OutputFile& out,
                       const std::string& path) {
    for (uint64_t done = 0; done < length;) {
        int piece = length - done < static_cast<uint64_t>(kPieceSize) ? static_cast<int>(length - done) : kPieceSize;
        int got = block.Read(buffer, offset + done, piece);
        if (got < 0)
            return kPieceFailed;
        if (got < piece) {
            std::memset(buffer + got, 0, static_cast<size_t>(piece - got));
            log_warning("CopyFileTo: 读取数据不完整, 文件:" + path + " 偏移:" + std::to_string(offset + done + got));
        }
        if (!out.Write(buffer, static_cast<size_t>(piece)))
            return kWriteFailed;
        if (got < piece)
            return kPieceShort;
        done += static_cast<uint64_t>(piece);
    }
    return kPieceOk;
}

// Writes the entry into folder under outName. created tells whether a file
// was made (so its times may be set). 0 on success, -1 otherwise.
int CopyEntry(KrFileDescriptor& entry, std::string folder, const std::string& outName, bool& created) {
    created = false;
    if (entry.IsCorrupted()) {
        log_warning("KrFileDesriptor::copy:" + entry.GetName() + " is corrupted.");
        return -1;
    }
    if (folder.empty() || folder[folder.size() - 1] != '/')
        folder += "/";
    if (!CreateDirectories(folder))
        log_debug("创建路径" + folder + "失败");
    const std::string full = folder + outName;
    if (entry.IsDirectory()) {
        if (CreateDirectories(full))
            return 0;
        log_warning("恢复目录：无法创建路径 " + full + ".");
        return -1;
    }
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0)
        log_warning("About to override existing file: " + full + ".");

    OutputFile out;
    if (!out.Open(full)) {
        log_warning("无法创建文件 " + full + ": " + out.ErrorText());
        return -1;
    }
    created = true;
    // A small file needs no more buffer than its data.
    const uint64_t dataSize = entry.GetDataSize();
    const uint64_t pieces = dataSize / kPieceSize + (dataSize % kPieceSize ? 1 : 0);
    std::vector<char> buffer(static_cast<size_t>(pieces * kPieceSize < kChunkSize ? (pieces ? pieces : 1) * kPieceSize
                                                                                  : kChunkSize));
    PieceResult result = kPieceOk;
    KrBlockList& blocks = entry.GetDataBlocks();
    for (KrBlockList::iterator it = blocks.begin(); it != blocks.end() && result == kPieceOk; ++it) {
        if (!*it)
            continue;
        const uint64_t size = (*it)->GetSize();
        for (uint64_t offset = 0; offset < size && result == kPieceOk;) {
            uint64_t length = size - offset < buffer.size() ? size - offset : buffer.size();
            // Progress counts 4096 for every piece, the last one of a block too.
            g_TaskStatus.AddDone(kPieceSize * (length / kPieceSize + (length % kPieceSize ? 1 : 0)));
            int got = (*it)->Read(buffer.data(), offset, static_cast<int>(length));
            if (got >= 0 && static_cast<uint64_t>(got) == length) {
                if (!out.Write(buffer.data(), static_cast<size_t>(length)))
                    result = kWriteFailed;
            } else {
                result = CopyPieces(**it, offset, length, buffer.data(), out, full);
            }
            offset += length;
        }
    }
    if (result == kPieceFailed) {
        KrError::ReportWarning("CopyFileTo失败!无法复制文件" + entry.GetName(), true, true, 1);
        out.Finish();
        return -1;
    }
    bool closed = out.Finish();
    if (result == kWriteFailed || !closed) {
        log_warning("无法写入文件 " + full + ": " + out.ErrorText());
        return -1;
    }
    if (result == kPieceShort) {
        KrError::ReportWarning("CopyFileTo失败!无法复制文件" + entry.GetName(), true, true, 1);
        return -1;
    }
    return 0;
}

std::string WithSlash(const std::string& folder) {
    return (!folder.empty() && folder[folder.size() - 1] == '/') ? folder : folder + "/";
}

}  // namespace

std::string KrCopySession::ClaimName(const std::string& folder, const std::string& safeName) {
    std::unordered_set<std::string>& taken = mNames[folder];
    std::string name = safeName;
    for (unsigned n = 1; !taken.insert(name).second; ++n)
        name = KrNumberedName(safeName, n);
    return name;
}

void KrCopySession::ReleaseName(const std::string& folder, const std::string& name) {
    auto it = mNames.find(folder);
    if (it != mNames.end())
        it->second.erase(name);
}

std::string KrCopySession::ClaimParentPath(const std::string& base, const KrFileDescriptor& entry) {
    std::string path;
    bool topmost = true;
    for (const KrFileDescriptor* folder : KrAncestors(entry)) {
        auto known = mFolders.find(folder);
        if (known != mFolders.end()) {
            path = known->second;
        } else {
            const std::string safe = KrSafeName(folder->mName);
            std::string name = safe;
            if (topmost)
                mNames[base + path].insert(name);
            else
                name = ClaimName(base + path, safe);
            path += name + "/";
            mFolders[folder] = path;
        }
        topmost = false;
    }
    return path;
}

int KrFileDescriptor::CopyFileTo(std::string folder) {
    return CopyFileTo(folder, KrSafeName(mName));
}

int KrFileDescriptor::CopyFileTo(std::string folder, const std::string& outName) {
    const std::string safe = KrSafeName(outName);
    if (!KrPathIsUnder(WithSlash(folder) + safe, folder)) {
        log_warning("KrFileDescriptor::CopyFileTo: 输出路径不在目标文件夹内: " + folder + safe);
        return -1;
    }
    bool created = false;
    return CopyEntry(*this, folder, safe, created);
}

uint64_t KrDirTree::Recover(const std::string& target) {
    KrCopySession session;
    return Recover(target, session);
}

uint64_t KrDirTree::Recover(const std::string& target, KrCopyCounts& counts) {
    KrCopySession session;
    uint64_t walked = Recover(target, session);
    counts = session.counts;
    return walked;
}

uint64_t KrDirTree::Recover(const std::string& target, KrCopySession& session) {
    KrTaskStatus& status = g_TaskStatus;
    status.SetStatus("恢复文件到目标文件夹");
    const uint64_t total = GetCheckedSize();
    status.SetTotal(total);
    status.SetDone(0);
    uint64_t walked = 0;
    uint64_t copied = 0;
    const std::string base = target + "/";
    for (auto& item : mFileMap) {
        ++walked;
        KrFileDescriptor* entry = item.second.get();
        if (entry == NULL || !entry->IsChecked())
            continue;
        status.SetSubStatus("当前文件:" + entry->GetName());
        // Folders come into being as the folders of the files in them.
        if (entry->IsDirectory())
            continue;
        const std::string folder = base + session.ClaimParentPath(base, *entry);
        const std::string outName = session.ClaimName(folder, KrSafeName(entry->GetName()));
        int result = -1;
        bool created = false;
        if (KrPathIsUnder(folder + outName, target))
            result = CopyEntry(*entry, folder, outName, created);
        else
            log_warning("KrDirTree::Recover: 输出路径不在目标文件夹内: " + folder + outName);
        if (result < 0) {
            KrError::ReportWarning("复制文件:" + entry->GetName() + "失败！", true, true, 1);
            ++session.counts.failed;
        } else {
            ++session.counts.copied;
        }
        copied += entry->GetFileSize();
        status.SetDone(copied);
        // Only a file this copy made gets its times; a failed copy must not
        // touch a file of that name left by someone else.
        if (created)
            set_file_times((folder + outName).c_str(), entry->GetCreateTime(), entry->GetModifyTime());
        else
            session.ReleaseName(folder, outName);
    }
    status.SetDone(total);
    return walked;
}

uint64_t RecoverDirTrees(const std::list<boost::shared_ptr<KrDirTree>>& trees, const std::string& target) {
    KrCopyCounts counts;
    return RecoverDirTrees(trees, target, counts);
}

uint64_t RecoverDirTrees(const std::list<boost::shared_ptr<KrDirTree>>& trees, const std::string& target,
                         KrCopyCounts& counts) {
    KrCopySession session;
    uint64_t walked = 0;
    for (const auto& tree : trees)
        if (tree)
            walked += tree->Recover(target, session);
    counts = session.counts;
    return walked;
}

extern "C" int set_file_times(const char* path, uint32_t accessTime, uint32_t modifyTime) {
    if (path == NULL)
        return 0;
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessTime);
    times[0].tv_nsec = 0;
    times[1].tv_sec = static_cast<time_t>(modifyTime);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path, times, 0) != 0) {
        clog_print(128, "ERROR: Couldn't set the file's date and time for %s\n", path);
        return 0;
    }
    return 1;
}
