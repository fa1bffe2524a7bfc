/*
 * Wraps the carving driver for the file-system recovery. Each carve call logs a start banner and
 * runs the driver over the disk or one partition with paranoid 0. It then takes the kept files
 * from collect_carved_files and logs how many there are. GroupCarvedFilesByExtension puts those
 * descriptors in a KrDirTree under one new folder per extension and builds the tree once at the
 * end.
 */
#include "libkrcore/carve/KrCarve.h"

#include <map>

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrPartition.h"
#include "develop/middlelevel/KrDirTree.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "libkrcore/carve/carve_driver.h"
#include "libkrcore/carve/carved_files.h"
#include "libkrcore/common/KrError.h"
#include "libkrcore/common/logger.h"

namespace {

void log_scan_start() {
    log_trace("Enter Carvolan");
    log_debug("==================================\nStart Scanning Partition\n==================================\n");
}

void log_scan_end(const KrCarvedFiles& files) {
    log_debug("==================================\nEnd of Scan: " + std::to_string(files->size()) +
              " files found! \n==================================\n");
    log_trace("Leave Carvolan");
}

}  // namespace

KrCarvedFiles CarveDiskToFiles(KrDisk* disk, uint32_t blocksize) {
    KrCarvedFiles files(new std::list<boost::shared_ptr<KrFileDescriptor>>());
    log_scan_start();
    // Paranoid 0 means carve_file_finish never runs a format's end check during this pass.
    carve_disk_run(disk, 0, blocksize);
    files = collect_carved_files();
    log_scan_end(files);
    return files;
}

KrCarvedFiles CarvePartitionToFiles(KrDisk* disk, KrPartition* partition, int carve_free_space_only,
                                    uint32_t blocksize) {
    KrCarvedFiles files(new std::list<boost::shared_ptr<KrFileDescriptor>>());
    log_scan_start();
    carve_partition_run(disk, partition, carve_free_space_only, 0, blocksize);
    files = collect_carved_files();
    log_scan_end(files);
    return files;
}

int GroupCarvedFilesByExtension(KrDirTree& tree, const KrCarvedFiles& files) {
    std::map<std::string, uint64_t> folders;
    if (files) {
        for (const boost::shared_ptr<KrFileDescriptor>& file : *files) {
            if (!file) continue;
            const std::string name = file->GetName();
            const size_t dot = name.rfind('.');
            // Examples: "f0000008.jpg" gives "jpg", "a.b.txt" gives "txt", "a." gives an empty
            // extension (which still gets its own folder), and a name with no dot goes to "___".
            const std::string extension = dot == std::string::npos ? "___" : name.substr(dot + 1);
            auto it = folders.find(extension);
            if (it == folders.end()) {
                const uint64_t id = KrDirTree::NewFileID();
                // Each newly issued ID is compared with every folder ID handed out so far; a clash
                // is reported as a logic error, but the folder is still created with that ID.
                for (const auto& known : folders)
                    if (known.second == id) KrError::ReportError("深度恢复重命名文件时软件逻辑错误!", true, true, 0);
                boost::shared_ptr<KrFileDescriptor> folder(new KrFileDescriptor(
                    id, 0, true, extension, 0, 0, 0, 0, false, KrBlockList(), false));
                tree.AddFile(folder);
                it = folders.emplace(extension, id).first;
            }
            // The parent is set before AddFile, so the file enters the tree already inside its
            // extension folder.
            file->SetParentID(it->second);
            tree.AddFile(file);
        }
    }
    // Built once, after all folders and files have been added, and the function returns 0 whatever
    // the input, including a null list.
    tree.BuildDirTree();
    return 0;
}
