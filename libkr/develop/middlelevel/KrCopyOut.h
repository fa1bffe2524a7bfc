// The copy-out of checked found files to a target folder: each tree becomes a
// folder named after it under the target, each checked file lands in its
// folders there with its modification time, and its creation time as access
// time. Names from the disk are made safe first (KrSafePath.h).
//
// Nothing outside the target is written and nothing in it is overwritten:
// every folder below the target is opened relative to its parent, never
// through a link, and every file is created new; a name already taken there
// (by a file, a link or a folder) gives way to the next numbered name
// ("name (1).ext"). A copy that fails leaves no file behind; a file whose data
// is shorter than its found size (a fragmented deleted file cut at the first
// cluster in use) is written as far as its data goes and counted apart from
// the whole ones. The copy polls the progress record's stop flag between
// files and between the chunks of a file; a stopped copy removes the file it
// was writing and returns.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <boost/shared_ptr.hpp>

class KrDirTree;
class KrFileDescriptor;

// Why a checked file was not copied.
enum KrCopyFailure {
    kCopyNoSpace,        // the target's file system is full (or the file too large for it)
    kCopyNoPermission,   // no right to write there, or a read-only file system
    kCopyDamaged,        // a corrupted entry: its data cannot be given back
    kCopyReadError,      // the scanned disk could not be read
    kCopyStopped,        // a stop request ended the copy during the file
    kCopyWriteError,     // any other failure to make or write the output
    kCopyFailureKinds
};

// One line of text for the kind, for a report to the user.
const char* KrCopyFailureReason(KrCopyFailure kind);
// One line of text saying why a file came back incomplete, for the same report.
const char* KrCopyIncompleteReason();

// What became of one checked file.
enum KrCopyOutcome {
    kCopyNotWritten,   // nothing of it kept; the failure says why
    kCopyComplete,     // written whole
    kCopyIncomplete,   // written as far as its data goes, shorter than its found size
};

// Outcome of a copy-out, counted over the checked files.
struct KrCopyCounts {
    uint64_t copied = 0;                         // written whole
    uint64_t incomplete = 0;                     // written, but shorter than their found size
    uint64_t failed = 0;                         // the sum of byKind
    uint64_t byKind[kCopyFailureKinds] = {};     // failed files by why
    bool stopped = false;                        // a stop request ended the copy early

    void AddFailure(KrCopyFailure kind) {
        ++failed;
        ++byKind[kind];
    }
};

// One copy: the counts, the target folder held open, and the names given in
// each output folder, so two found files of one name in one folder are both
// kept (the later one numbered "name (1).ext").
class KrCopySession {
public:
    KrCopySession();
    ~KrCopySession();
    KrCopySession(const KrCopySession&) = delete;
    KrCopySession& operator=(const KrCopySession&) = delete;

    KrCopyCounts counts;

    // Writes the file entry into its folders under target (made as needed);
    // kCopyNotWritten sets why. Does not count.
    KrCopyOutcome CopyFile(const std::string& target, KrFileDescriptor& entry, KrCopyFailure* why);
    // Writes the entry directly into folder (made with its parents as needed)
    // under safeName or its next free numbered form; a folder entry is made
    // there as a folder (kCopyComplete).
    KrCopyOutcome CopyInto(const std::string& folder, KrFileDescriptor& entry, const std::string& safeName,
                           KrCopyFailure* why);

private:
    bool OpenTarget(const std::string& target, int* error);
    // The open output folder of the entry's parent (owned by the session), or
    // -1 with error. The topmost folder (the tree's) is shared by trees of one
    // name; every folder below it gets its output name once per copy, the way
    // a file does.
    int ParentFolder(const KrFileDescriptor& entry, std::string* key, int* error);
    KrCopyOutcome WriteFile(int dir, const std::string& key, KrFileDescriptor& entry, const std::string& safeName,
                            KrCopyFailure* why);
    bool MakeFolder(int dir, const std::string& key, const std::string& safeName, KrCopyFailure* why);
    std::string Shown(const std::string& key, const std::string& name) const;
    void CloseOpenFolder();

    std::string mTarget;
    int mTargetFd;
    int mTargetError;
    // Names given so far in one output folder, and per wanted name the first
    // number not yet tried, so the n-th file of one name costs one try, not n.
    struct FolderNames {
        std::unordered_set<std::string> taken;
        std::unordered_map<std::string, unsigned> next;
    };
    // The first name of safeName's series ("a", "a (1)", ...) not given yet
    // in names; it is given now, and *number is its place in the series.
    static std::string Claim(FolderNames& names, const std::string& safeName, unsigned* number);
    // Gives a claimed name back, so the next file of that name takes it.
    static void Unclaim(FolderNames& names, const std::string& safeName, unsigned number, const std::string& name);

    // Names given so far, per output folder (its path relative to the target,
    // each component followed by "/"; "" for the target itself).
    std::unordered_map<std::string, FolderNames> mNames;
    // Output path (relative, ending in "/") of each folder entry met so far.
    std::unordered_map<const KrFileDescriptor*, std::string> mFolders;
    // Output path of the folder of each tree name met so far.
    std::unordered_map<std::string, std::string> mTrees;
    // The folder opened last, kept for the next file of the same folder.
    std::string mOpenKey;
    int mOpenFd;
};

// Copies the checked files of every tree, in list order, as one copy; returns
// the sum of the trees' walked counts (every entry of every tree, or those
// walked before a stop). A stop request left from before is dropped first.
uint64_t RecoverDirTrees(const std::list<boost::shared_ptr<KrDirTree>>& trees, const std::string& target);
uint64_t RecoverDirTrees(const std::list<boost::shared_ptr<KrDirTree>>& trees, const std::string& target,
                         KrCopyCounts& counts);

extern "C" {
#endif

// Sets the access and modification times (seconds since 1970) of an existing
// file: 1 on success; 0 for a null path, or when the times cannot be set
// (logged to the core routines' log).
int set_file_times(const char* path, uint32_t accessTime, uint32_t modifyTime);

#ifdef __cplusplus
}
#endif
