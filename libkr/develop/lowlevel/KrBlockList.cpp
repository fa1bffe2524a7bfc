#include "develop/lowlevel/KrFileDataBlock.h"

#include <limits>

namespace {

// Two disk extents join only when both hold real bytes of the same disk and
// the second starts where the first ends: joining a hole (fill run) with real
// bytes, or extents of two disks, would change what the file reads.
bool Touching(const KrFileDataBlock* a, const KrFileDataBlock* b) {
    const KrCommonDataBlock* x = dynamic_cast<const KrCommonDataBlock*>(a);
    const KrCommonDataBlock* y = dynamic_cast<const KrCommonDataBlock*>(b);
    if (x == NULL || y == NULL || x->mIsFill || y->mIsFill || x->mpDisk != y->mpDisk)
        return false;
    return x->mSize <= std::numeric_limits<uint64_t>::max() - x->mOffset &&
           x->mOffset + x->mSize == y->mOffset;
}

}  // namespace

void MergeBlockList(KrBlockList& list) {
    if (list.empty())
        return;
    KrBlockList::iterator cur = list.begin();
    KrBlockList::iterator next = cur;
    for (++next; next != list.end(); cur = next, ++next) {
        KrFileDataBlock* a = cur->get();
        KrFileDataBlock* b = next->get();
        if (a == NULL || b == NULL || !Touching(a, b))
            continue;
        uint64_t sa = a->GetSize();
        uint64_t sb = b->GetSize();
        if (sa > kMaxMergedBlockSize || sb > kMaxMergedBlockSize - sa)
            continue;
        // The next block grows backwards over the current one, which goes.
        KrCommonDataBlock* nb = static_cast<KrCommonDataBlock*>(b);
        nb->mOffset = static_cast<KrCommonDataBlock*>(a)->mOffset;
        nb->mSize = sa + sb;
        list.erase(cur);
    }
}

int TruncateBlockList(KrBlockList& list, uint64_t size) {
    if (list.empty())
        return 0;
    uint64_t before = 0;   // bytes of the blocks ahead of it; always below size
    for (KrBlockList::iterator it = list.begin(); it != list.end(); ++it) {
        uint64_t s = *it ? (*it)->GetSize() : 0;
        if (s >= size - before) {
            if (*it)
                (*it)->SetSize(size - before);
            KrBlockList::iterator after = it;
            list.erase(++after, list.end());
            return 1;
        }
        before += s;
    }
    return 1;
}

uint64_t GetBlockListSize(const KrBlockList& list) {
    uint64_t sum = 0;
    for (KrBlockList::const_iterator it = list.begin(); it != list.end(); ++it)
        if (*it)
            sum += (*it)->GetSize();
    return sum;
}

void ExtendBlockList(KrBlockList& list, int64_t delta) {
    if (list.empty() || !list.back())
        return;
    KrFileDataBlock* last = list.back().get();
    uint64_t size = last->GetSize();
    if (delta < 0) {
        // A shrink past the start would wrap the size to near 2^64.
        uint64_t cut = static_cast<uint64_t>(-(delta + 1)) + 1;
        last->SetSize(cut >= size ? 0 : size - cut);
    } else {
        uint64_t add = static_cast<uint64_t>(delta);
        last->SetSize(add > std::numeric_limits<uint64_t>::max() - size ? std::numeric_limits<uint64_t>::max()
                                                                        : size + add);
    }
}
