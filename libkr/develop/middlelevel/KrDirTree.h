// One tree of found files: a flat map from ID to entry that the producers fill
// with AddFile, then link once with BuildDirTree (orphans go into placeholder
// folders "DIR_n" under the root). Also the engine's shared file-ID counter,
// the copy-out of checked files and the text conversions of FAT long names.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <ostream>
#include <string>

#include <boost/shared_ptr.hpp>

#include "develop/middlelevel/KrCopyOut.h"
#include "develop/middlelevel/KrFileDescriptor.h"


class KrDirTree {
public:
    KrDirTree();
    ~KrDirTree();
    KrDirTree(const KrDirTree&) = delete;
    KrDirTree& operator=(const KrDirTree&) = delete;

    // The tree's name, which the root folder bears too.
    void SetName(const std::string& name);
    std::string GetName() const;

    // Files the entry under its ID; refuses ID 0 and negative IDs or parent
    // IDs (signed 64-bit) with a warning; an ID taken by another entry is
    // settled by renumbering the earlier-created one.
    void AddFile(const boost::shared_ptr<KrFileDescriptor>& file);
    // Places orphans and links parents and children. 0, or -1 when a key no
    // longer matches its entry's ID. Parent loops and self-parents are broken
    // by moving the entry into a placeholder folder.
    int BuildDirTree();
    // Puts the orphan into the current placeholder folder or a new one and
    // returns that folder.
    boost::shared_ptr<KrFileDescriptor> AddMissingFolder(const boost::shared_ptr<KrFileDescriptor>& orphan);
    // The recycle-bin step run at the start of BuildDirTree.
    void ProcessRecycleBin();

    // Copies the checked files under target/<tree name>/... (see KrCopyOut.h);
    // returns the number of entries walked (every entry of the tree, or those
    // walked before a stop request). The forms without a session drop a stop
    // request left from before.
    uint64_t Recover(const std::string& target);
    uint64_t Recover(const std::string& target, KrCopyCounts& counts);
    uint64_t Recover(const std::string& target, KrCopySession& session);

    uint64_t GetFileCount() const { return mFileMap.size(); }
    bool IsEmpty() const;
    void GetChildren(KrFileDescriptor* entry, std::list<KrFileDescriptor*>& out) const;
    void SetAllChecked(bool checked);
    uint64_t GetCheckedSize() const;
    uint64_t GetCheckedCount() const;
    uint64_t GetTotalSize() const;
    int GetMemorySize() const;

    // The process-wide ID counter: 8223372036854775807 first, then one less
    // each call. Not locked: only the scan thread takes IDs.
    static uint64_t NewFileID();
    static boost::shared_ptr<KrFileDescriptor> CreateFolder(uint64_t id, uint64_t parentId,
                                                            const std::string& name);
    static int GetMissingFolderCapacity() { return 30000; }

    std::map<uint64_t, boost::shared_ptr<KrFileDescriptor>> mFileMap;   // owns every entry
    boost::shared_ptr<KrFileDescriptor> mRoot;

private:
    bool PlaceEntry(KrFileDescriptor* entry, std::vector<KrFileDescriptor*>& path);

    std::string mName;
    int mMissingFolderFill;
    int64_t mMissingFolderID;
    uint32_t mMissingFolderCount;
};

std::ostream& operator<<(std::ostream& out, const KrDirTree& tree);

// Makes a folder under the root (new ID, checked) and moves every listed entry
// whose parent ID is 0 into it; appends the folder to the list. -2 for an
// empty list, else 0.
int MoveRootFilesToFolder(const std::string& name, std::list<boost::shared_ptr<KrFileDescriptor>>& files);

// UTF-16 text (one unit per wchar_t; surrogate pairs joined) to UTF-8;
// invalid sequences are skipped.
std::string WideToUtf8(const std::wstring& text);
// The same with each unpaired surrogate (and unit past U+10FFFF) as U+FFFD,
// as NTFS names are read: a name kept as stored never loses a unit, so
// "$RECYCLE.BIN" and a surrogate stays apart from "$RECYCLE.BIN".
std::string WideToUtf8Replacing(const std::wstring& text);
// UTF-8 text to the system code page, which is UTF-8 here: invalid sequences
// are skipped.
std::string Utf8ToGbk(const std::string& text);
