// What the file-system recovery sees of carving: a carving pass over a whole
// disk or one partition, returning the carved files, and their grouping into
// a found-file tree with one folder per extension. Scan thread only.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

class KrDirTree;
class KrDisk;
class KrFileDescriptor;
class KrPartition;

typedef boost::shared_ptr<std::list<boost::shared_ptr<KrFileDescriptor>>> KrCarvedFiles;

// Carves the whole disk with the switched-on formats (block size in bytes;
// the deep scan passes 512). One descriptor per kept file, in name order,
// parent ID 0, data blocks on the disk. A stop request ends the pass early
// with what was kept so far.
KrCarvedFiles CarveDiskToFiles(KrDisk* disk, uint32_t blocksize);
// The same over one partition; with carve_free_space_only > 0 the clusters
// its FAT, exFAT or NTFS file system uses are left out and the block size
// becomes the cluster size.
KrCarvedFiles CarvePartitionToFiles(KrDisk* disk, KrPartition* partition, int carve_free_space_only,
                                    uint32_t blocksize);
// One folder under the tree's root per extension (the text after the last
// "."; "___" for none), in order of first occurrence; every file goes into
// its folder; then the tree is built. 0.
int GroupCarvedFilesByExtension(KrDirTree& tree, const KrCarvedFiles& files);
