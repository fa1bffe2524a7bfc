// The copy-out of checked found files to a target folder: each tree becomes a
// folder named after it under the target, each checked file lands in its
// folders there with its modification time, and its creation time as access
// time. Names from the disk are made safe first (KrSafePath.h).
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

// Outcome of a copy-out, counted over the checked files.
struct KrCopyCounts {
    uint64_t copied = 0;   // written whole
    uint64_t failed = 0;   // refused, not created, not written or not read whole
};

// One copy: the counts, and the names already written in each output folder,
// so two found files of one name in one folder are both kept (the later one
// numbered "name (1).ext"). A file left by an earlier copy is overwritten.
class KrCopySession {
public:
    KrCopyCounts counts;

    // The output name for a file of safeName in folder (ending in "/"),
    // reserved for this copy.
    std::string ClaimName(const std::string& folder, const std::string& safeName);
    // Gives back a name whose file was never made.
    void ReleaseName(const std::string& folder, const std::string& name);
    // The output folder of the entry's parent, relative to base (each
    // component followed by "/"). The topmost folder (the tree's) is shared by
    // trees of one name; every folder below it gets its output name once per
    // copy, the way a file does, so a file or folder of the same name met
    // earlier gives it a number and neither loses its files.
    std::string ClaimParentPath(const std::string& base, const KrFileDescriptor& entry);

private:
    std::unordered_map<std::string, std::unordered_set<std::string>> mNames;
    // Output path (relative to base, ending in "/") of each folder named so far.
    std::unordered_map<const KrFileDescriptor*, std::string> mFolders;
};

// Copies the checked files of every tree, in list order, as one copy; returns
// the sum of the trees' walked counts (every entry of every tree).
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
