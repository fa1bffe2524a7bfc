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
// time, and still small enough to stay in the processor's cache. The stop
// flag is polled once per chunk.
const uint64_t kChunkSize = 64 * kPieceSize;

// A folder below the target is opened only as a real folder: a link planted
// under the target never leads out of it.
const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

KrCopyFailure FailureOf(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return kCopyNoSpace;
    case EACCES:
    case EPERM:
    case EROFS:
        return kCopyNoPermission;
    default:
        return kCopyWriteError;
    }
}

// Sets a file's access and modification times: through the open file fd when
// path is null (no path is followed), else at path. A failure is logged.
bool SetTimesOf(int fd, const char* path, uint32_t accessTime, uint32_t modifyTime, const char* shown) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessTime);
    times[0].tv_nsec = 0;
    times[1].tv_sec = static_cast<time_t>(modifyTime);
    times[1].tv_nsec = 0;
    if ((path ? ::utimensat(AT_FDCWD, path, times, 0) : ::futimens(fd, times)) == 0)
        return true;
    clog_print(128, "ERROR: Couldn't set the file's date and time for %s\n", shown);
    return false;
}

// The name inside parent is something other than a real folder (a file, a
// link, a device): the folder must take another name.
bool TakenByNonFolder(int error) { return error == ENOTDIR || error == ELOOP; }

// Opens the folder name inside parent, making it when missing; -1 with errno
// when it cannot be made or is not a real folder.
int OpenChildFolder(int parent, const std::string& name) {
    int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    const int made = ::mkdirat(parent, name.c_str(), 0777);
    const int makeError = errno;
    fd = ::openat(parent, name.c_str(), kFolderFlags);
    // Missing still: say why it could not be made.
    if (fd < 0 && made != 0 && makeError != EEXIST && errno == ENOENT)
        errno = makeError;
    return fd;
}

// An open file descriptor, closed with the object.
class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() { Reset(-1); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return mFd; }
    int Release() {
        int fd = mFd;
        mFd = -1;
        return fd;
    }
    void Reset(int fd) {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }

private:
    int mFd;
};

// A new output file in a folder; every failure is remembered with its reason.
// Discard removes the file again, and only when the name still holds the file
// this object made.
class OutputFile {
public:
    OutputFile() : mDir(-1), mFd(-1), mError(0), mDev(0), mIno(0), mWritten(0) {}
    ~OutputFile() { Close(); }

    // Creates the file; never opens an existing name, whatever it is (a file,
    // a hard link to a file elsewhere, a link, a device or a pipe).
    bool Create(int dir, const std::string& name) {
        mFd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (mFd < 0) {
            mError = errno;
            return false;
        }
        mDir = dir;
        mName = name;
        struct stat st;
        if (::fstat(mFd, &st) == 0) {
            mDev = st.st_dev;
            mIno = st.st_ino;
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
        mWritten += size;
        return true;
    }

    // Sets the times through the open file, so no path is followed.
    void SetTimes(uint32_t accessTime, uint32_t modifyTime, const std::string& shown) {
        SetTimesOf(mFd, nullptr, accessTime, modifyTime, shown.c_str());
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

    void Discard() {
        Close();
        struct stat st;
        if (mDir >= 0 && ::fstatat(mDir, mName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == mDev &&
            st.st_ino == mIno && ::unlinkat(mDir, mName.c_str(), 0) != 0)
            log_warning("无法删除未复制完的文件 " + mName + ": " + std::strerror(errno));
        mDir = -1;
    }

    int Error() const { return mError; }
    std::string ErrorText() const { return std::strerror(mError); }
    // Bytes written so far.
    uint64_t Written() const { return mWritten; }

private:
    void Close() {
        if (mFd >= 0)
            ::close(mFd);
        mFd = -1;
    }

    int mDir;
    std::string mName;
    int mFd;
    int mError;
    dev_t mDev;
    ino_t mIno;
    uint64_t mWritten;
};

enum CopyResult { kCopied, kReadFailed, kReadShort, kWriteFailed, kCopyStop };

// Copies length bytes of the block at offset through buffer to out, piece by
// piece. A short piece ends the copy of the file.
CopyResult CopyPieces(KrFileDataBlock& block, uint64_t offset, uint64_t length, char* buffer, OutputFile& out,
                      const std::string& shown) {
    for (uint64_t done = 0; done < length;) {
        int piece = length - done < static_cast<uint64_t>(kPieceSize) ? static_cast<int>(length - done) : kPieceSize;
        int got = block.Read(buffer, offset + done, piece);
        if (got < 0)
            return kReadFailed;
        if (got < piece) {
            log_warning("CopyFileTo: 读取数据不完整, 文件:" + shown + " 偏移:" + std::to_string(offset + done + got));
            return kReadShort;
        }
        if (!out.Write(buffer, static_cast<size_t>(piece)))
            return kWriteFailed;
        done += static_cast<uint64_t>(piece);
    }
    return kCopied;
}

// Writes the bytes of the entry's data blocks, in block order, to out.
CopyResult CopyData(KrFileDescriptor& entry, OutputFile& out, const std::string& shown) {
    // A small file needs no more buffer than its data.
    const uint64_t dataSize = entry.GetDataSize();
    const uint64_t pieces = dataSize / kPieceSize + (dataSize % kPieceSize ? 1 : 0);
    std::vector<char> buffer(static_cast<size_t>(pieces * kPieceSize < kChunkSize ? (pieces ? pieces : 1) * kPieceSize
                                                                                  : kChunkSize));
    KrBlockList& blocks = entry.GetDataBlocks();
    for (KrBlockList::iterator it = blocks.begin(); it != blocks.end(); ++it) {
        if (!*it)
            continue;
        const uint64_t size = (*it)->GetSize();
        for (uint64_t offset = 0; offset < size;) {
            if (g_TaskStatus.TakeStopRequest())
                return kCopyStop;
            uint64_t length = size - offset < buffer.size() ? size - offset : buffer.size();
            // Progress counts 4096 for every piece, the last one of a block too.
            g_TaskStatus.AddDone(kPieceSize * (length / kPieceSize + (length % kPieceSize ? 1 : 0)));
            int got = (*it)->Read(buffer.data(), offset, static_cast<int>(length));
            CopyResult result = kCopied;
            if (got >= 0 && static_cast<uint64_t>(got) == length) {
                if (!out.Write(buffer.data(), static_cast<size_t>(length)))
                    result = kWriteFailed;
            } else {
                result = CopyPieces(**it, offset, length, buffer.data(), out, shown);
            }
            if (result != kCopied)
                return result;
            offset += length;
        }
    }
    return kCopied;
}

// True when written bytes are the whole file: its recorded size, or its data
// when that was cut where the file ends (a carved file records the whole
// blocks it took). Never when its source knew the data ends early.
bool IsWhole(const KrFileDescriptor& entry, uint64_t written) {
    if (entry.IsDataShort())
        return false;
    return written >= (entry.IsCutToEnd() ? entry.GetDataSize() : entry.GetFileSize());
}

std::string WithSlash(const std::string& folder) {
    return (!folder.empty() && folder[folder.size() - 1] == '/') ? folder : folder + "/";
}

}  // namespace

const char* KrCopyFailureReason(KrCopyFailure kind) {
    switch (kind) {
    case kCopyNoSpace:
        return "no space left in the target folder, or the file is too large for its file system";
    case kCopyNoPermission:
        return "no permission to write in the target folder, or it is read-only";
    case kCopyDamaged:
        return "the found entry is damaged and its data cannot be given back "
               "(compressed data of a deleted record, or clusters in use again)";
    case kCopyReadError:
        return "the scanned disk could not be read";
    case kCopyStopped:
        return "the copy was stopped";
    case kCopyWriteError:
    default:
        return "the file could not be written to the target folder";
    }
}

const char* KrCopyIncompleteReason() {
    return "shorter than the size found on the disk (the rest of its data could not be located)";
}

KrCopySession::KrCopySession() : mTargetFd(-1), mTargetError(0), mOpenFd(-1) {}

KrCopySession::~KrCopySession() {
    CloseOpenFolder();
    if (mTargetFd >= 0)
        ::close(mTargetFd);
}

void KrCopySession::CloseOpenFolder() {
    if (mOpenFd >= 0)
        ::close(mOpenFd);
    mOpenFd = -1;
    mOpenKey.clear();
}

std::string KrCopySession::Shown(const std::string& key, const std::string& name) const {
    return WithSlash(mTarget) + key + name;
}

bool KrCopySession::OpenTarget(const std::string& target, int* error) {
    if (target != mTarget || (mTargetFd < 0 && mTargetError == 0)) {
        // Another target is another copy: nothing named so far applies.
        CloseOpenFolder();
        if (mTargetFd >= 0)
            ::close(mTargetFd);
        mNames.clear();
        mFolders.clear();
        mTrees.clear();
        mTarget = target;
        // The target itself is the user's choice, links in its path included.
        if (!CreateDirectories(target))
            log_debug("创建路径" + target + "失败");
        mTargetFd = ::open(target.empty() ? "." : target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        mTargetError = mTargetFd < 0 ? errno : 0;
        if (mTargetFd < 0)
            log_warning("无法打开目标文件夹 " + target + ": " + std::strerror(mTargetError));
    }
    *error = mTargetError;
    return mTargetFd >= 0;
}

std::string KrCopySession::Claim(FolderNames& names, const std::string& safeName, unsigned* number) {
    unsigned& next = names.next[safeName];
    for (;; ++next) {
        std::string candidate = next == 0 ? safeName : KrNumberedName(safeName, next);
        if (names.taken.insert(candidate).second) {
            *number = next++;
            return candidate;
        }
    }
}

void KrCopySession::Unclaim(FolderNames& names, const std::string& safeName, unsigned number,
                            const std::string& name) {
    names.taken.erase(name);
    unsigned& next = names.next[safeName];
    if (number < next)
        next = number;
}

int KrCopySession::ParentFolder(const KrFileDescriptor& entry, std::string* key, int* error) {
    const std::vector<const KrFileDescriptor*> chain = KrAncestors(entry);
    if (chain.empty()) {
        key->clear();
        return mTargetFd;
    }
    auto parent = mFolders.find(chain.back());
    if (parent != mFolders.end() && mOpenFd >= 0 && parent->second == mOpenKey) {
        *key = mOpenKey;
        return mOpenFd;
    }
    Fd current;
    int fd = mTargetFd;
    std::string path;
    bool topmost = true;
    for (const KrFileDescriptor* folder : chain) {
        std::string name;
        int child = -1;
        auto known = mFolders.find(folder);
        const std::string safe = known == mFolders.end() ? KrSafeName(folder->mName) : std::string();
        if (known != mFolders.end()) {
            name = known->second.substr(path.size(), known->second.size() - path.size() - 1);
        } else if (topmost) {
            auto tree = mTrees.find(safe);
            if (tree != mTrees.end())
                name = tree->second.substr(0, tree->second.size() - 1);
        }
        if (!name.empty()) {
            child = OpenChildFolder(fd, name);
            if (child < 0) {
                *error = errno;
                log_warning("无法打开输出文件夹 " + Shown(path, name) + ": " + std::strerror(*error));
                return -1;
            }
        } else {
            FolderNames& names = mNames[path];
            for (;;) {
                unsigned n = 0;
                const std::string candidate = Claim(names, safe, &n);
                child = OpenChildFolder(fd, candidate);
                if (child >= 0) {
                    name = candidate;
                    break;
                }
                const int why = errno;
                if (TakenByNonFolder(why)) {
                    log_warning("输出文件夹名称已被占用(不是文件夹), 改用下一个编号: " + Shown(path, candidate));
                    continue;
                }
                Unclaim(names, safe, n, candidate);
                *error = why;
                log_warning("无法创建输出文件夹 " + Shown(path, candidate) + ": " + std::strerror(why));
                return -1;
            }
            if (topmost)
                mTrees[safe] = name + "/";
        }
        path += name + "/";
        mFolders[folder] = path;
        current.Reset(child);
        fd = child;
        topmost = false;
    }
    CloseOpenFolder();
    mOpenFd = current.Release();
    mOpenKey = path;
    *key = path;
    return mOpenFd;
}

KrCopyOutcome KrCopySession::WriteFile(int dir, const std::string& key, KrFileDescriptor& entry,
                                       const std::string& safeName, KrCopyFailure* why) {
    FolderNames& names = mNames[key];
    OutputFile out;
    std::string name;
    unsigned n = 0;
    // Each try is a name not given before in this copy; one taken on disk
    // stays given. The folder holds finitely many names, so a free one comes.
    for (;;) {
        const std::string candidate = Claim(names, safeName, &n);
        if (out.Create(dir, candidate)) {
            name = candidate;
            break;
        }
        if (out.Error() == EEXIST) {
            log_warning("输出文件名已被占用, 不覆盖, 改用下一个编号: " + Shown(key, candidate));
            continue;
        }
        Unclaim(names, safeName, n, candidate);
        *why = FailureOf(out.Error());
        log_warning("无法创建文件 " + Shown(key, candidate) + ": " + out.ErrorText());
        return kCopyNotWritten;
    }
    const std::string shown = Shown(key, name);
    CopyResult result = CopyData(entry, out, shown);
    if (result == kCopied)
        out.SetTimes(entry.GetCreateTime(), entry.GetModifyTime(), shown);
    if (result == kCopied && !out.Finish())
        result = kWriteFailed;
    if (result == kCopied) {
        // What could be read is kept: part of a file is worth more than none,
        // but it is not reported as whole.
        if (!IsWhole(entry, out.Written())) {
            log_warning("文件不完整, 只写入了 " + std::to_string(out.Written()) + " 字节, 文件大小 " +
                        std::to_string(entry.GetFileSize()) + " 字节: " + shown);
            return kCopyIncomplete;
        }
        return kCopyComplete;
    }

    // No half-written file keeps the name: a later file of that name takes it.
    out.Discard();
    Unclaim(names, safeName, n, name);
    switch (result) {
    case kReadFailed:
    case kReadShort:
        KrError::ReportWarning("CopyFileTo失败!无法复制文件" + entry.GetName(), true, true, 1);
        *why = kCopyReadError;
        break;
    case kCopyStop:
        log_info("复制已停止, 未复制完的文件已删除: " + shown);
        *why = kCopyStopped;
        break;
    default:
        log_warning("无法写入文件 " + shown + ": " + out.ErrorText());
        *why = FailureOf(out.Error());
        break;
    }
    return kCopyNotWritten;
}

bool KrCopySession::MakeFolder(int dir, const std::string& key, const std::string& safeName, KrCopyFailure* why) {
    FolderNames& names = mNames[key];
    for (;;) {
        unsigned n = 0;
        const std::string candidate = Claim(names, safeName, &n);
        Fd folder(OpenChildFolder(dir, candidate));
        if (folder.Get() >= 0)
            return true;
        const int error = errno;
        if (TakenByNonFolder(error))
            continue;
        Unclaim(names, safeName, n, candidate);
        log_warning("恢复目录：无法创建路径 " + Shown(key, candidate) + ".");
        *why = FailureOf(error);
        return false;
    }
}

KrCopyOutcome KrCopySession::CopyFile(const std::string& target, KrFileDescriptor& entry, KrCopyFailure* why) {
    if (entry.IsCorrupted()) {
        log_warning("KrFileDesriptor::copy:" + entry.GetName() + " is corrupted.");
        *why = kCopyDamaged;
        return kCopyNotWritten;
    }
    int error = 0;
    std::string key;
    int dir = OpenTarget(target, &error) ? ParentFolder(entry, &key, &error) : -1;
    if (dir < 0) {
        *why = FailureOf(error);
        return kCopyNotWritten;
    }
    return WriteFile(dir, key, entry, KrSafeName(entry.GetName()), why);
}

KrCopyOutcome KrCopySession::CopyInto(const std::string& folder, KrFileDescriptor& entry, const std::string& safeName,
                                      KrCopyFailure* why) {
    if (entry.IsCorrupted()) {
        log_warning("KrFileDesriptor::copy:" + entry.GetName() + " is corrupted.");
        *why = kCopyDamaged;
        return kCopyNotWritten;
    }
    int error = 0;
    if (!OpenTarget(folder, &error)) {
        *why = FailureOf(error);
        return kCopyNotWritten;
    }
    if (entry.IsDirectory())
        return MakeFolder(mTargetFd, std::string(), safeName, why) ? kCopyComplete : kCopyNotWritten;
    return WriteFile(mTargetFd, std::string(), entry, safeName, why);
}

int KrFileDescriptor::CopyFileTo(std::string folder) {
    return CopyFileTo(folder, KrSafeName(mName));
}

int KrFileDescriptor::CopyFileTo(std::string folder, const std::string& outName) {
    KrCopySession session;
    KrCopyFailure why = kCopyWriteError;
    return session.CopyInto(folder, *this, KrSafeName(outName), &why) != kCopyNotWritten ? 0 : -1;
}

uint64_t KrDirTree::Recover(const std::string& target) {
    KrCopyCounts counts;
    return Recover(target, counts);
}

uint64_t KrDirTree::Recover(const std::string& target, KrCopyCounts& counts) {
    // A stop request left from an earlier task is not meant for this copy.
    g_TaskStatus.SetStopFlag(false);
    KrCopySession session;
    uint64_t walked = Recover(target, session);
    counts = session.counts;
    return walked;
}

uint64_t KrDirTree::Recover(const std::string& target, KrCopySession& session) {
    KrTaskStatus& status = g_TaskStatus;
    status.SetStatus("恢复文件到目标文件夹");
    status.SetInterruptible(true);
    const uint64_t total = GetCheckedSize();
    status.SetTotal(total);
    status.SetDone(0);
    uint64_t walked = 0;
    uint64_t copied = 0;
    for (auto& item : mFileMap) {
        if (session.counts.stopped || status.TakeStopRequest()) {
            session.counts.stopped = true;
            break;
        }
        ++walked;
        KrFileDescriptor* entry = item.second.get();
        if (entry == NULL || !entry->IsChecked())
            continue;
        status.SetSubStatus("当前文件:" + entry->GetName());
        // Folders come into being as the folders of the files in them.
        if (entry->IsDirectory())
            continue;
        KrCopyFailure why = kCopyWriteError;
        switch (session.CopyFile(target, *entry, &why)) {
        case kCopyComplete:
            ++session.counts.copied;
            break;
        case kCopyIncomplete:
            ++session.counts.incomplete;
            break;
        case kCopyNotWritten:
            KrError::ReportWarning("复制文件:" + entry->GetName() + "失败！", true, true, 1);
            session.counts.AddFailure(why);
            if (why == kCopyStopped)
                session.counts.stopped = true;
            break;
        }
        copied += entry->GetFileSize();
        status.SetDone(copied);
    }
    // A stopped copy shows how far it came.
    if (!session.counts.stopped)
        status.SetDone(total);
    return walked;
}

uint64_t RecoverDirTrees(const std::list<boost::shared_ptr<KrDirTree>>& trees, const std::string& target) {
    KrCopyCounts counts;
    return RecoverDirTrees(trees, target, counts);
}

uint64_t RecoverDirTrees(const std::list<boost::shared_ptr<KrDirTree>>& trees, const std::string& target,
                         KrCopyCounts& counts) {
    // A stop request left from an earlier task is not meant for this copy.
    g_TaskStatus.SetStopFlag(false);
    KrCopySession session;
    uint64_t walked = 0;
    for (const auto& tree : trees)
        if (tree && !session.counts.stopped)
            walked += tree->Recover(target, session);
    counts = session.counts;
    return walked;
}

extern "C" int set_file_times(const char* path, uint32_t accessTime, uint32_t modifyTime) {
    if (path == NULL)
        return 0;
    return SetTimesOf(-1, path, accessTime, modifyTime, path) ? 1 : 0;
}
