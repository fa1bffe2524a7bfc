/*
 * Builds and queries a tree of recovered file entries held in one map keyed by ID. Producers file
 * entries with AddFile, which settles an ID clash by renumbering one side with the descending
 * process-wide counter. BuildDirTree then resets each entry's link state and walks every entry up
 * to the root with PlaceEntry. Entries whose parent is missing, is not a folder, or closes a loop
 * are moved into placeholder folders made by AddMissingFolder. Every child list is then rebuilt
 * from the parent IDs, and the size, count and check helpers read the same map. The file ends with
 * the UTF-16 to UTF-8 conversions used for long names.
 */
#include "develop/middlelevel/KrDirTree.h"

#include <atomic>
#include <climits>

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <boost/make_shared.hpp>

#include "libkrcore/common/KrError.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "libkrcore/common/logger.h"

namespace {

// Scratch states of an entry during the linking pass.
enum : uint8_t { kUnvisited = 0, kOnWalk = 1, kPlaced = 2 };

// IDs print as signed 64-bit numbers, so counter-made IDs near the top of the range stay short and
// the all-ones value prints as -1.
std::string Signed(uint64_t value) { return std::to_string(static_cast<int64_t>(value)); }

// The one counter of the process; far above record and cluster numbers, far
// below the placeholder-folder IDs.
std::atomic<uint64_t> g_NextFileID(8223372036854775807ULL);

}  // namespace

// The root exists from construction and is filed in the map, marked deleted and given the invalid
// parent ID, which is what ends each upward walk in PlaceEntry. A fill of -1 means no placeholder
// folder is open yet, and placeholder IDs are taken downward from INT64_MAX.
KrDirTree::KrDirTree()
    : mMissingFolderFill(-1), mMissingFolderID(INT64_MAX), mMissingFolderCount(0) {
    mRoot = boost::make_shared<KrFileDescriptor>();
    mRoot->mID = KrFileDescriptor::GetRootID();
    mRoot->mParentID = KrFileDescriptor::GetInvalidID();
    mRoot->mIsDirectory = true;
    mRoot->mDeleted = true;
    mFileMap[mRoot->mID] = mRoot;
}

KrDirTree::~KrDirTree() {}

void KrDirTree::SetName(const std::string& name) {
    mName = name;
    // Renaming the root keeps its shown name equal to the tree name; BuildDirTree uses mName if it
    // has to recreate a missing root.
    if (mRoot)
        mRoot->SetName(name);
}

std::string KrDirTree::GetName() const { return mName; }

uint64_t KrDirTree::NewFileID() { return g_NextFileID.fetch_sub(1); }

// The folder is only built, not filed in any map; the caller files it.
boost::shared_ptr<KrFileDescriptor> KrDirTree::CreateFolder(uint64_t id, uint64_t parentId, const std::string& name) {
    boost::shared_ptr<KrFileDescriptor> folder = boost::make_shared<KrFileDescriptor>();
    folder->mID = id;
    folder->mParentID = parentId;
    folder->mName = name;
    folder->mIsDirectory = true;
    return folder;
}

void KrDirTree::AddFile(const boost::shared_ptr<KrFileDescriptor>& file) {
    if (!file)
        return;
    // The signed casts make any ID at or above 2^63 count as negative, so such values are refused
    // along with ID 0.
    if (static_cast<int64_t>(file->mID) < 0 || static_cast<int64_t>(file->mParentID) < 0 || file->mID == 0) {
        KrError::ReportWarning("一个不合法的文件被插入到文件树。 ID：" + Signed(file->mID) + ", ParentID:" +
                                   Signed(file->mParentID),
                               true, true, 1);
        return;
    }
    std::map<uint64_t, boost::shared_ptr<KrFileDescriptor>>::iterator found = mFileMap.find(file->mID);
    // A free ID is simply filed; the rest handles an ID that is already taken.
    if (found == mFileMap.end()) {
        mFileMap[file->mID] = file;
        return;
    }
    log_debug("要插入到DirTree的文件索引已经存在!");
    boost::shared_ptr<KrFileDescriptor> stored = found->second;
    // Adding the same shared object twice changes nothing.
    if (stored == file) {
        log_debug("同一个文件记录项被多次添加到DirTree! 文件名为" + file->mName + " ID:" + Signed(file->mID));
        return;
    }
    const uint64_t contested = file->mID;
    std::string text = "文件记录项分配的ID不唯一，冲突的ID：" + Signed(contested) + "\n";
    const KrFileDescriptor* sides[2] = {stored.get(), file.get()};
    const char* labels[2] = {"已有文件：", "新的文件："};
    for (int i = 0; i < 2; ++i)
        text += std::string(labels[i]) + sides[i]->mName + " ParentID: " + Signed(sides[i]->mParentID) +
                " IsDeleted: " + (sides[i]->mDeleted ? "1" : "0") + (sides[i]->mIsDirectory ? " " : " 非") +
                "目录\n";
    log_debug(text);
    // The earlier-created entry is renumbered and becomes a child of the other.
    boost::shared_ptr<KrFileDescriptor> moved =
        static_cast<int32_t>(file->mCreateTime) < static_cast<int32_t>(stored->mCreateTime) ? file : stored;
    // The counter may hand out an ID a producer already used, so IDs are drawn until one is free.
    uint64_t id = NewFileID();
    while (mFileMap.count(id) != 0)
        id = NewFileID();
    // Example: a new file created at 100 against a stored one created at 200 moves the new file;
    // it gets a fresh ID and parent ID contested, so it hangs under the stored entry, and if that
    // entry is not a folder BuildDirTree later moves it to a placeholder folder. On equal times
    // the stored entry moves.
    moved->mID = id;
    moved->mParentID = contested;
    // When the stored entry is the one moved, the contested key passes to the new file, so each of
    // the two ends up filed under its own ID.
    if (moved == stored)
        mFileMap[contested] = file;
    mFileMap[id] = moved;
}

// The root is always filed, so a map of one entry holds no found files.
bool KrDirTree::IsEmpty() const { return !mRoot || mFileMap.size() <= 1; }

// The list is cleared first, so a null entry yields an empty list.
void KrDirTree::GetChildren(KrFileDescriptor* entry, std::list<KrFileDescriptor*>& out) const {
    out.clear();
    if (entry != NULL)
        out.assign(entry->mChildren.begin(), entry->mChildren.end());
}

void KrDirTree::SetAllChecked(bool checked) {
    for (auto& item : mFileMap)
        if (item.second)
            item.second->mChecked = checked;
}

// Only checked entries that are not folders count here, while GetTotalSize sums every entry's
// size.
uint64_t KrDirTree::GetCheckedSize() const {
    uint64_t total = 0;
    for (const auto& item : mFileMap)
        if (item.second && item.second->mChecked && !item.second->mIsDirectory)
            total += item.second->GetFileSize();
    return total;
}

uint64_t KrDirTree::GetCheckedCount() const {
    uint64_t count = 0;
    for (const auto& item : mFileMap)
        if (item.second && item.second->mChecked && !item.second->mIsDirectory)
            ++count;
    return count;
}

uint64_t KrDirTree::GetTotalSize() const {
    uint64_t total = 0;
    for (const auto& item : mFileMap)
        if (item.second)
            total += item.second->GetFileSize();
    return total;
}

// The sum is kept in 64 bits and clamped, so a huge tree reports INT_MAX rather than wrapping.
int KrDirTree::GetMemorySize() const {
    int64_t total = sizeof(*this);
    for (const auto& item : mFileMap)
        if (item.second)
            total += item.second->GetMemorySize();
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

// The open placeholder folder is reused while its fill is in range and it is still filed under
// mMissingFolderID; otherwise a new one is opened. Only the orphan's parent ID changes, so the
// orphan stays filed under its own key.
boost::shared_ptr<KrFileDescriptor> KrDirTree::AddMissingFolder(const boost::shared_ptr<KrFileDescriptor>& orphan) {
    if (mMissingFolderFill >= 0 && mMissingFolderFill < GetMissingFolderCapacity()) {
        std::map<uint64_t, boost::shared_ptr<KrFileDescriptor>>::iterator current =
            mFileMap.find(static_cast<uint64_t>(mMissingFolderID));
        if (current != mFileMap.end()) {
            ++mMissingFolderFill;
            orphan->mParentID = static_cast<uint64_t>(mMissingFolderID);
            return current->second;
        }
    }
    // A new folder named DIR_0, DIR_1 and so on, with parent ID 0, takes the highest free ID at or
    // below the last one used.
    mMissingFolderFill = 0;
    boost::shared_ptr<KrFileDescriptor> folder = boost::make_shared<KrFileDescriptor>();
    folder->mIsDirectory = true;
    folder->mParentID = 0;
    while (mFileMap.count(static_cast<uint64_t>(mMissingFolderID)) != 0)
        --mMissingFolderID;
    folder->mID = static_cast<uint64_t>(mMissingFolderID);
    folder->mName = "DIR_" + std::to_string(mMissingFolderCount);
    ++mMissingFolderCount;
    mFileMap[folder->mID] = folder;
    orphan->mParentID = folder->mID;
    return folder;
}

// Walks up from entry to the root, moving into placeholder folders every entry
// whose parent is missing, is not a folder, is the entry itself or closes a
// loop of parents. Entries already placed end the walk early: their way to
// the root is settled, so this keeps the order in which orphans are placed.
bool KrDirTree::PlaceEntry(KrFileDescriptor* entry, std::vector<KrFileDescriptor*>& path) {
    path.clear();
    KrFileDescriptor* cur = entry;
    // Entries of the current walk are marked kOnWalk, so meeting one again as a parent reveals a
    // loop. Example: A's parent is B and B's parent is A; A is marked and the walk moves to B,
    // whose parent A is on the walk, so B moves into a placeholder folder and the walk goes on
    // from that folder.
    while (cur->mLinkState != kPlaced && cur->mParentID != KrFileDescriptor::GetInvalidID()) {
        cur->mLinkState = kOnWalk;
        path.push_back(cur);
        std::map<uint64_t, boost::shared_ptr<KrFileDescriptor>>::iterator parent = mFileMap.find(cur->mParentID);
        const char* trouble = NULL;
        if (cur->mParentID == cur->mID)
            trouble = "一个文件的父目录是它自己，将为此项目创建一个文件夹。文件名：";
        else if (parent != mFileMap.end() && parent->second && parent->second->mLinkState == kOnWalk)
            trouble = "发现循环的目录关系，将为此项目创建一个文件夹。文件名：";
        if (trouble != NULL) {
            log_debug(trouble + cur->mName + " ID:" + Signed(cur->mID) + " 父目录ID:" + Signed(cur->mParentID));
        } else if (parent == mFileMap.end() || !parent->second) {
            log_debug("发现一个文件，无法在DirTree中找到其父目录！该文件的目录关系已被破坏。\n文件名：" + cur->mName +
                      " ID:" + Signed(cur->mID) + " 父目录ID:" + Signed(cur->mParentID) +
                      "。将为此项目创建一个文件夹。");
        } else if (!parent->second->mIsDirectory) {
            log_debug("一个文件包含子目录，说明存在丢失的文件夹。子项名称:" + cur->mName + "子项ID:" + Signed(cur->mID) +
                      "父项名称:" + parent->second->mName + "父项ID:" + Signed(parent->second->mID));
        } else {
            cur = parent->second.get();
            continue;
        }
        // AddMissingFolder needs the owning shared pointer, so the entry is looked up under its
        // own ID; a mismatch means the map is inconsistent and the build fails.
        std::map<uint64_t, boost::shared_ptr<KrFileDescriptor>>::iterator self = mFileMap.find(cur->mID);
        if (self == mFileMap.end() || self->second.get() != cur)
            return false;   // not filed under its own ID
        // The walk continues from the placeholder folder, whose parent ID leads on toward the
        // root.
        cur = AddMissingFolder(self->second).get();
    }
    // Every entry walked, including the one that ended the walk, now has a settled path, so later
    // walks that reach them stop at once.
    cur->mLinkState = kPlaced;
    for (size_t i = 0; i < path.size(); ++i)
        path[i]->mLinkState = kPlaced;
    return true;
}

int KrDirTree::BuildDirTree() {
    KrTaskStatus& status = g_TaskStatus;
    status.SetStatus("正在整理文件目录结构!");
    // The progress total counts the entries before any placeholder folders are added.
    const uint64_t total = mFileMap.size();
    status.SetTotal(total);
    status.SetDone(0);

    // Without its root the walks would have nowhere to end.
    if (!mRoot) {
        mRoot = CreateFolder(KrFileDescriptor::GetRootID(), KrFileDescriptor::GetInvalidID(), mName);
        mRoot->mDeleted = true;
    }
    // A root held in mRoot but missing from the map is filed again, so upward walks can end at it.
    if (mFileMap.count(KrFileDescriptor::GetRootID()) == 0)
        mFileMap[KrFileDescriptor::GetRootID()] = mRoot;

    // The recycle-bin step runs before any linking, so the walks below see whatever parent IDs it
    // changes.
    ProcessRecycleBin();

    // States are reset so that a second build walks every entry again.
    for (auto& item : mFileMap)
        if (item.second)
            item.second->mLinkState = kUnvisited;
    std::vector<KrFileDescriptor*> path;
    // Inserting placeholder folders into the std::map during this loop does not invalidate the
    // iterator; folders with later keys are visited too, and their walk stops at once because they
    // are already placed.
    for (auto it = mFileMap.begin(); it != mFileMap.end(); ++it) {
        status.AddDone(1);
        KrFileDescriptor* entry = it->second.get();
        // Each key must equal its entry's ID, because both the walks and AddMissingFolder look
        // entries up by ID.
        if (entry == NULL || it->first != entry->mID) {
            KrError::ReportError("KrDirTree构造异常，Key检测未通过,软件逻辑错误，请联系软件开发者！(" + Signed(it->first) +
                                     "," + (entry ? Signed(entry->mID) : std::string("null")) + ")",
                                 true, true, 0);
            return -1;
        }
        if (!PlaceEntry(entry, path)) {
            // An ancestor is filed under a key that is not its ID.
            KrError::ReportError("KrDirTree构造异常，Key检测未通过,软件逻辑错误，请联系软件开发者！(" + Signed(it->first) +
                                     "," + Signed(entry->mID) + ")",
                                 true, true, 0);
            return -1;
        }
        status.SetSubStatus("当前文件:" + entry->mName);
    }

    status.SetStatus("正在检查文件目录结构！");
    status.SetDone(0);
    // Linking again (a second build) starts from empty child lists.
    for (auto& item : mFileMap)
        item.second->ClearChildren();
    // Each entry is attached, both ways, to the entry its parent ID names; entries with the
    // invalid parent ID, such as the root, stay unattached.
    for (auto& item : mFileMap) {
        status.AddDone(1);
        KrFileDescriptor* entry = item.second.get();
        if (entry->mParentID == KrFileDescriptor::GetInvalidID())
            continue;
        std::map<uint64_t, boost::shared_ptr<KrFileDescriptor>>::iterator parent = mFileMap.find(entry->mParentID);
        if (parent == mFileMap.end())
            continue;
        parent->second->AddChild(entry);
        entry->SetParent(parent->second.get());
    }
    status.SetDone(total);
    return 0;
}

std::ostream& operator<<(std::ostream& out, const KrDirTree& tree) {
    uint64_t n = 0;
    for (const auto& item : tree.mFileMap) {
        // Entries are numbered from 1 in ascending ID order, the map's order.
        out << "N0. " << ++n << "\n";
        if (item.second)
            out << *item.second;
    }
    return out;
}

int MoveRootFilesToFolder(const std::string& name, std::list<boost::shared_ptr<KrFileDescriptor>>& files) {
    if (files.empty())
        return -2;
    // The folder is only appended to the list, not filed in any tree, and listed entries with
    // another parent keep it.
    boost::shared_ptr<KrFileDescriptor> folder = KrDirTree::CreateFolder(KrDirTree::NewFileID(), 0, name);
    for (auto& file : files)
        if (file && file->mParentID == 0)
            file->mParentID = folder->mID;
    folder->mChecked = true;
    files.push_back(folder);
    return 0;
}

namespace {

// UTF-16 units to UTF-8; an unpaired surrogate is dropped, or becomes
// U+FFFD with replace.
std::string Utf16ToUtf8(const std::wstring& text, bool replace) {
    // wchar_t is 32 bits here: a name read as UTF-16 units keeps its surrogate
    // halves in separate elements; join them before encoding.
    std::u32string points;
    points.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                points.push_back(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A lone surrogate, or a 32-bit value beyond Unicode, has no UTF-8 form.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            if (replace)
                points.push_back(0xFFFD);
            continue;
        }
        points.push_back(static_cast<char32_t>(c));
    }
    // The skip policy drops anything the converter still rejects instead of failing the call.
    return boost::locale::conv::utf_to_utf<char>(points, boost::locale::conv::skip);
}

}  // namespace

std::string WideToUtf8(const std::wstring& text) { return Utf16ToUtf8(text, false); }

std::string WideToUtf8Replacing(const std::wstring& text) { return Utf16ToUtf8(text, true); }

std::string Utf8ToGbk(const std::string& text) {
    // The system code page is UTF-8: the conversion only drops what is not
    // valid UTF-8.
    return boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
}
