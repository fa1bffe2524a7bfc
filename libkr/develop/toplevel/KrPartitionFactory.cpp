#include "develop/toplevel/KrPartitionFactory.h"

#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrFATPartition.h"
#include "develop/lowlevel/KrNTFSPartition.h"
#include "develop/toplevel/KrExFATPartition.h"
#include "libkrcore/disk_part/partition_scheme.h"
#include "libkrcore/disk_part/search_part.h"

namespace {

// Asks the base class's predicates about a record without taking it over, so
// an object's class always agrees with what IsNTFS/IsFAT/IsExFAT say of it.
class RecordView : public KrPartition {
public:
    explicit RecordView(partition_record* record) : KrPartition(record, nullptr) {}
    ~RecordView() override { mpPart = nullptr; }
};

}  // namespace

boost::shared_ptr<KrPartition> MakePartitionObject(partition_record* record, KrDisk* disk) {
    bool ntfs, fat, exfat;
    {
        RecordView view(record);
        ntfs = view.IsNTFS();
        fat = view.IsFAT();
        exfat = view.IsExFAT();
    }
    if (ntfs) return boost::shared_ptr<KrPartition>(new KrNTFSPartition(record, disk));
    if (fat) return boost::shared_ptr<KrPartition>(new KrFATPartition(record, disk));
    if (exfat) return boost::shared_ptr<KrPartition>(new KrExFATPartition(record, disk));
    return boost::shared_ptr<KrPartition>(new KrPartition(record, disk));
}

// Makes one object per node, taking each record over, and frees the nodes.
static KrPartitionList ClassifyChain(partition_list_node* chain, KrDisk* disk) {
    KrPartitionList out;
    for (partition_list_node* node = chain; node != nullptr; node = node->next) {
        if (node->part == nullptr) continue;
        out.push_back(MakePartitionObject(node->part, disk));
        node->part = nullptr;
    }
    partition_list_free_nodes(chain);
    return out;
}

KrPartitionList ListPartitions(KrDisk* disk) {
    disk_record* rec = disk != nullptr ? disk->GetDiskRecord() : nullptr;
    if (rec == nullptr || rec->scheme == nullptr || rec->scheme->read_table == nullptr) return KrPartitionList();
    return ClassifyChain(rec->scheme->read_table(rec, 0, 0), disk);
}

KrPartitionList SearchPartitions(KrDisk* disk) {
    disk_record* rec = disk != nullptr ? disk->GetDiskRecord() : nullptr;
    if (rec == nullptr) return KrPartitionList();
    partition_list_node* known = read_partition_table(rec);
    // The search only reads the known chain's offsets; the objects come from its own chain.
    partition_list_node* found = run_search_part(rec, known, 0, 0, 0, 1, 1);
    // The search marks everything it finds deleted, the table's own partitions
    // too; a found partition that the table lists with the same span keeps the
    // table's status, so the lost-partition mode scans only the lost ones.
    for (partition_list_node* f = found; f != nullptr; f = f->next) {
        for (const partition_list_node* k = known; k != nullptr && f->part != nullptr; k = k->next) {
            if (k->part != nullptr && k->part->status != STATUS_DELETED &&
                k->part->part_offset == f->part->part_offset && k->part->part_size == f->part->part_size) {
                f->part->status = k->part->status;
                break;
            }
        }
    }
    partition_list_free(known);
    return ClassifyChain(found, disk);
}
