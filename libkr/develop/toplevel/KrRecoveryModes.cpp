/*
 * Runs the recovery modes over the partitions or disk the caller passes in. Each mode finds files
 * through a partition object's own scanner, the disk-wide partition search or the carver, files
 * them into a tree made by NamedTree, builds that tree and appends it to the caller's list. NTFS
 * record lists become file entries through AddRecords, which leaves each list empty. The
 * recycle-bin and lost-partition modes take g_TaskStatus.StopsTaken at the start and compare it
 * before each partition, so a stop taken inside any scan ends the whole loop.
 */
#include "develop/toplevel/KrRecoveryModes.h"

#include <sstream>
#include <string>

#include "develop/lowlevel/KrFATPartition.h"
#include "develop/lowlevel/KrNTFSPartition.h"
#include "develop/middlelevel/FATUtils.h"
#include "develop/toplevel/KrPartitionFactory.h"
#include "libkrcore/carve/KrCarve.h"
#include "libkrcore/carve/carve_contract.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/KrTaskStatus.h"

void AddRecords(KrDirTree& tree, KrNTFSMFTRecordList& records) {
    for (const boost::shared_ptr<KrNTFSMFTRecord>& record : records)
        tree.AddFile(boost::shared_ptr<KrFileDescriptor>(new KrFileDescriptor(record, 0, nullptr)));
    records.clear();
}

boost::shared_ptr<KrDirTree> NamedTree(const std::string& name) {
    boost::shared_ptr<KrDirTree> tree(new KrDirTree());
    tree->SetName(name);
    return tree;
}

// The scans below run only on an object of the class its file-system kind
// needs; an object of another class whose record claims that kind is skipped.
int UndeleteScan(KrDirTreeList& trees, KrPartition* partition, KrDisk*) {
    // A null partition yields 0 and adds no tree.
    if (partition == nullptr) return 0;
    if (partition->IsNTFS()) {
        KrNTFSPartition* ntfs = dynamic_cast<KrNTFSPartition*>(partition);
        if (ntfs == nullptr) return 0;
        boost::shared_ptr<KrDirTree> tree = NamedTree("丢失的文件");
        KrNTFSMFTRecordList records;
        // When the record scan fails, the error is reported and -1 returned; the tree made above
        // is dropped, so nothing is appended.
        if (ntfs->ScanFileRecords(records, -1) < 0) {
            KrError::ReportError("ScanDeletedFileRecord Failed!请联系软件开发者", true, true, 0);
            return -1;
        }
        if (records.empty()) return 0;
        AddRecords(*tree, records);
        tree->BuildDirTree();
        trees.push_back(tree);
        return 0;
    }
    if (partition->IsFAT()) {
        KrFATPartition* fat = dynamic_cast<KrFATPartition*>(partition);
        if (fat == nullptr) return 0;
        boost::shared_ptr<KrDirTree> tree = NamedTree("FAT/丢失的文件");
        // Objects from the partition factory come uninitialised, so the FAT object is initialised
        // here before its deleted-file walk.
        fat->Init();
        FATUtils::FileListPtr list;
        FATUtils::FindFAT32DeletedFiles(fat, list);
        if (list) {
            // Deleted files and the live folders that lead to them; the walk's
            // checked marks are only for this choice.
            for (const boost::shared_ptr<KrFileDescriptor>& entry : *list) {
                if (!entry || entry->IsCorrupted() || !(entry->IsDeleted() || entry->IsChecked())) continue;
                tree->AddFile(entry);
                entry->SetChecked(false);
            }
        }
        // Unlike the NTFS branch, the FAT tree is appended even when the walk gave no list or
        // found nothing.
        tree->BuildDirTree();
        trees.push_back(tree);
    }
    return 0;
}

int RecbinRecoveryScan(KrDirTreeList& trees, const std::list<boost::shared_ptr<KrPartition>>& partitions) {
    // n counts every list position, null partitions included, so the third of five partitions
    // shows (3/5) and gets the tree name 回收站3_丢失的文件.
    int n = 0;
    const std::string count = std::to_string(partitions.size());
    // A stop in one partition's scan ends the mode, not only that scan.
    const uint64_t stops = g_TaskStatus.StopsTaken();
    for (const boost::shared_ptr<KrPartition>& partition : partitions) {
        if (g_TaskStatus.StopsTaken() != stops) break;
        ++n;
        g_TaskStatus.SetStatus("正在努力搜索文件！(" + std::to_string(n) + "/" + count + ")");
        const std::string name = "回收站" + std::to_string(n) + "_丢失的文件";
        if (!partition) continue;
        KrNTFSPartition* ntfs = dynamic_cast<KrNTFSPartition*>(partition.get());
        KrFATPartition* fat = dynamic_cast<KrFATPartition*>(partition.get());
        if (partition->IsNTFS() && ntfs != nullptr) {
            boost::shared_ptr<KrDirTree> tree = NamedTree(name);
            KrNTFSMFTRecordList records;
            if (ntfs->ScanRecbin(records) < 0) {
                KrError::ReportError("ScanRecbin Failed!请联系软件开发者", true, true, 0);
                // A failed scan is reported and only that partition is skipped; the mode still
                // returns 0.
                continue;
            }
            if (records.empty()) continue;
            AddRecords(*tree, records);
            tree->BuildDirTree();
            trees.push_back(tree);
        } else if (partition->IsFAT() && fat != nullptr) {
            fat->Init();
            FATUtils::FileListPtr list = FATUtils::ReadRecycleBin(fat);
            if (!list || list->empty()) continue;
            // The FAT tree is named and built by FATUtils::MakeTree, not by NamedTree.
            trees.push_back(FATUtils::MakeTree(*list, name));
        }
    }
    return 0;
}

int PartRecoveryScan(KrDirTreeList& trees, KrDisk* disk) {
    const uint64_t stops = g_TaskStatus.StopsTaken();
    for (const boost::shared_ptr<KrPartition>& partition : SearchPartitions(disk)) {
        // A stop taken by one found partition's scan ends the mode.
        if (g_TaskStatus.StopsTaken() != stops) break;
        // SearchPartitions also returns the table's live partitions; only those it marks deleted
        // are scanned.
        if (!partition || !partition->IsDeleted()) continue;
        KrNTFSPartition* ntfs = dynamic_cast<KrNTFSPartition*>(partition.get());
        if (partition->IsNTFS() && ntfs != nullptr) {
            // The size as a stream writes a double by default: 8, 465.76.
            std::ostringstream name;
            name << "NTFS_" << partition->GetSizeGB() << "GB_文件";
            boost::shared_ptr<KrDirTree> tree = NamedTree(name.str());
            KrNTFSMFTRecordList records;
            // Records are filed only when the scan returns more than 0; otherwise an empty tree of
            // this name is still appended, and the clear below drops whatever a failed scan left
            // in the list.
            if (ntfs->ScanFileRecords(records, 0) > 0)
                AddRecords(*tree, records);
            records.clear();
            tree->BuildDirTree();
            trees.push_back(tree);
        } else if (partition->IsFAT()) {
            PartRecoverFAT32(partition.get(), trees);
        }
    }
    return 0;
}

void DeepRecoveryScan(KrDirTreeList& trees, KrPartition* partition, KrDisk* disk, int wholeDisk) {
    // The order matters: enabling all formats after turning the structure formats off would turn
    // them back on.
    EnableAllCarveFormats();
    // File-system structures are what the other modes read; carved as files
    // they would only bury the user's files.
    for (const char* structure : {"mft", "fat", "fatseg", "fatdir"}) SetCarveFormatEnabled(structure, false);
    // Blocks of 512 bytes either way; a whole-disk carve does not use partition.
    KrCarvedFiles files = wholeDisk ? CarveDiskToFiles(disk, 512) : CarvePartitionToFiles(disk, partition, 1, 512);
    DisableAllCarveFormats();
    boost::shared_ptr<KrDirTree> tree = NamedTree("扫描到的文件");
    // The single tree is appended even when nothing was carved.
    GroupCarvedFilesByExtension(*tree, files);
    trees.push_back(tree);
}
