// Settling of FAT found files that share an ID (a first cluster): a deleted
// file and the live file now on its clusters, several deleted versions of one
// file, the same folder found twice. Each run of one ID is settled by one of
// four fixed rules and leaves a report in the info log.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <tuple>

#include "develop/middlelevel/FATUtils.h"
#include "develop/middlelevel/KrDirTree.h"
#include "libkrcore/common/logger.h"

namespace FATUtils {

namespace {

// An editor's temp file: ".tmp" in the name as FAT means it, an 8.3 name in
// any case ("~WRL0003.TMP").
bool IsTempName(const DuplicateName& n) {
    // Only an 8.3 name is lowered before the search, so "~WRL0003.TMP" matches as "~wrl0003.tmp",
    // while a long stored name must itself hold ".tmp" in lower case.
    return (n.shortName ? LowerAscii(n.name.second) : n.name.second).find(".tmp") != std::string::npos;
}

}  // namespace

int MergeDuplicateNames(std::vector<DuplicateName> names, NamePair& out) {
    // The key compares the name pair first and the short-name flag second, so the same pair taken
    // once as an 8.3 name and once as a long name counts as two names.
    const auto key = [](const DuplicateName& n) { return std::tie(n.name, n.shortName); };
    std::sort(names.begin(), names.end(),
              [&key](const DuplicateName& a, const DuplicateName& b) { return key(a) < key(b); });
    // Sorting first makes equal keys neighbours, which std::unique needs in order to drop all
    // repeats of a name.
    names.erase(std::unique(names.begin(), names.end(),
                            [&key](const DuplicateName& a, const DuplicateName& b) { return key(a) == key(b); }),
                names.end());
    // Temporary files of editors say nothing about the file's real name.
    names.erase(std::remove_if(names.begin(), names.end(), IsTempName), names.end());
    if (names.empty()) {
        out = NamePair("UNKNOWN_", "UNKNOWN_");
        return -1;
    }
    // out is cleared here because the pieces below are appended to it. The pieces are joined in
    // sorted order: ("a","A") and ("b","B") give ("ab","AB").
    out = NamePair();
    for (size_t i = 0; i < names.size(); ++i) {
        out.first += names[i].name.first;
        out.second += names[i].name.second;
    }
    return 0;
}

// [first, after) holds count entries of list that share one ID, and entries are erased from list
// in place. Because list is a std::list, after and the iterators outside the run stay valid.
void ResolveDuplicateRun(size_t count, FileList& list, FileList::iterator first, FileList::iterator after,
                         int merge) {
    std::ostringstream report;
    report << "******* " << count << " DUPLICATES FOUND *******\n";
    size_t live = 0;
    size_t folders = 0;
    for (FileList::iterator it = first; it != after; ++it) {
        report << **it;
        if (!(*it)->IsDeleted())
            ++live;
        if ((*it)->IsDirectory())
            ++folders;
    }
    report << "******* " << live << " out of " << count << " not marked deleted, " << folders
           << " out of which are directories. *******\n";
    // The ID is taken before any erase, since *first may be removed by the first rule.
    const uint64_t id = (*first)->GetID();

    if (live == 1) {
        for (FileList::iterator it = first; it != after;)
            it = (*it)->IsDeleted() ? list.erase(it) : std::next(it);
        report << ">>> 1 undeleted file: only the undelete file is kept.\n";
    } else if (live >= 2 || (folders != 0 && folders != count)) {
        report << "### WARNING ###: unresolved duplicate situation\n"
               << count << " items. " << live << " undeleted files. " << folders << " directories.\n";
        // Folders keep the shared ID, which is the first cluster they are read through.
        for (FileList::iterator it = first; it != after; ++it)
            if (!(*it)->IsDirectory())
                (*it)->SetID(KrDirTree::NewFileID());
        report << "#1: Files with the same ID are reassigned with new unique IDs\n";
        for (FileList::iterator it = first; it != after;) {
            const bool drop = (*it)->IsDeleted() || ((*it)->IsDirectory() && (*it)->GetDataBlocks().empty());
            it = drop ? list.erase(it) : std::next(it);
        }
        report << "#2: Deleted items and directories with no data block(corrupted) are removed.\n";
    } else if (merge == 1) {
        std::vector<DuplicateName> names;
        for (FileList::iterator it = first; it != after; ++it)
            names.push_back({NamePair((*it)->GetName(), (*it)->GetStoredName()), (*it)->IsShortName()});
        NamePair merged;
        // With no usable name left, the ID is added to the fallback: ID 1234 gives "UNKNOWN_1234".
        if (MergeDuplicateNames(names, merged) == -1)
            merged.first = merged.second = "UNKNOWN_" + std::to_string(id);
        const std::string& name = merged.first;
        // The last entry of the run is kept, and erasing [first, keep) removes all the others.
        FileList::iterator keep = std::prev(after);
        (*keep)->SetName(name);
        (*keep)->SetStoredName(merged.second);
        list.erase(first, keep);
        report << ">>> All deleted directories(files): Filter the name, keep one entry only.\n";
        report << "new_name: " << name << "\n";
    } else {
        for (FileList::iterator it = first; it != after; ++it)
            (*it)->SetID(KrDirTree::NewFileID());
        report << ">>> duplicate items under different directories, new reserved IDs assigned.\n";
    }
    log_info(report.str());
}

void ResolveDuplicateIDs(FileList& list, int merge) {
    if (list.empty())
        return;
    // list.sort is stable, so entries with one ID keep their earlier order, and that order decides
    // which entry the merge keeps. The cast to int64_t only changes where IDs above 2^63 fall in
    // the order; equal IDs still end up next to each other.
    list.sort([](const boost::shared_ptr<KrFileDescriptor>& a, const boost::shared_ptr<KrFileDescriptor>& b) {
        return static_cast<int64_t>(a->GetID()) < static_cast<int64_t>(b->GetID());
    });
    FileList::iterator first = list.begin();
    while (first != list.end()) {
        FileList::iterator after = first;
        size_t count = 0;
        const uint64_t id = (*first)->GetID();
        // after stops at the first entry with a different ID, which lies outside the run and so
        // survives any erase inside ResolveDuplicateRun.
        while (after != list.end() && (*after)->GetID() == id) {
            ++after;
            ++count;
        }
        if (count > 1)
            ResolveDuplicateRun(count, list, first, after, merge);
        first = after;
    }
}

}  // namespace FATUtils
