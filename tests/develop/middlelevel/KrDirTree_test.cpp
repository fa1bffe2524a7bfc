// The found-file tree: filing entries, ID conflicts, orphans in placeholder
// folders, loops of parents, checked totals and the shared ID counter.
#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <set>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "develop/middlelevel/KrDirTree.h"
#include "develop/model_test_util.h"
#include "libkrcore/common/KrTaskStatus.h"

namespace {

using krmodel::LogCapture;
typedef boost::shared_ptr<KrFileDescriptor> Entry;

Entry Make(uint64_t id, uint64_t parent, bool folder, const std::string& name, uint64_t size = 0,
           uint32_t created = 0) {
    return boost::make_shared<KrFileDescriptor>(id, parent, folder, name, size, 0, created, 0, false, KrBlockList(),
                                                false);
}

// Every entry reaches the root through parent pointers in at most the number
// of entries steps, and sits in its parent's child list exactly once.
void ExpectWellLinked(const KrDirTree& tree) {
    // Walks every map entry and checks that the key equals the entry's ID; the root is recognised
    // by pointer and must be the only entry with no parent.
    for (const auto& item : tree.mFileMap) {
        const KrFileDescriptor* e = item.second.get();
        ASSERT_EQ(item.first, e->GetID());
        if (e == tree.mRoot.get()) {
            EXPECT_EQ(nullptr, e->GetParent());
            continue;
        }
        // The climb stops after more steps than there are entries, so a leftover parent loop fails
        // the root check below instead of hanging the test.
        size_t steps = 0;
        const KrFileDescriptor* p = e;
        while (p->GetParent() != nullptr && steps <= tree.mFileMap.size()) {
            p = p->GetParent();
            ++steps;
        }
        EXPECT_EQ(tree.mRoot.get(), p) << e->GetName() << " does not reach the root";
        EXPECT_NE(e, e->GetParent());
        const KrChildList& siblings = e->GetParent()->GetChildrenRef();
        // std::count over the parent's child list catches both a missing link and a child added
        // twice, for example by building the tree a second time.
        EXPECT_EQ(1, std::count(siblings.begin(), siblings.end(), e)) << e->GetName();
        EXPECT_TRUE(e->GetParent()->IsDirectory()) << e->GetName();
    }
}

TEST(KrDirTreeTest, NewTreeHoldsOnlyItsRoot) {
    KrDirTree tree;
    // The root alone already counts as one file, yet the tree still reports itself empty.
    EXPECT_EQ(1u, tree.GetFileCount());
    EXPECT_TRUE(tree.IsEmpty());
    tree.SetName("Partition 1");
    const KrFileDescriptor& root = *tree.mRoot;
    EXPECT_EQ("Partition 1", root.GetName());
    EXPECT_EQ(0u, root.GetID());
    // The root's parent ID is UINT64_MAX, the same value that AddFile refuses as a parent for
    // ordinary entries.
    EXPECT_EQ(UINT64_MAX, root.GetParentID());
    EXPECT_TRUE(root.IsDirectory() && root.IsDeleted());
    EXPECT_FALSE(root.IsChecked());
    // Building a tree that holds nothing but the root succeeds and adds no entries.
    EXPECT_EQ(0, tree.BuildDirTree());
    EXPECT_EQ(1u, tree.GetFileCount());
}

TEST(KrDirTreeTest, AddFileRefusesInvalidIdsAndRepeats) {
    KrDirTree tree;
    LogCapture log;
    tree.AddFile(Make(0, 5, false, "zero"));
    tree.AddFile(Make(7, UINT64_MAX, false, "noparent"));
    // Bit 63 set, which reads as negative when taken as signed; it is refused like the two above,
    // so the count stays at 1.
    tree.AddFile(Make(1ULL << 63, 0, false, "negative"));
    EXPECT_EQ(1u, tree.GetFileCount());
    EXPECT_TRUE(log.Has("一个不合法的文件被插入到文件树。 ID：0, ParentID:5"));
    // The test expects the UINT64_MAX parent to be printed as -1 in the log.
    EXPECT_TRUE(log.Has("一个不合法的文件被插入到文件树。 ID：7, ParentID:-1"));
    Entry e = Make(8, 0, false, "eight");
    tree.AddFile(e);
    // Adding the same shared pointer again is logged and ignored, so the count goes from 2 to 2,
    // not 3.
    tree.AddFile(e);
    EXPECT_EQ(2u, tree.GetFileCount());
    EXPECT_TRUE(log.Has("同一个文件记录项被多次添加到DirTree! 文件名为eight ID:8"));
}

TEST(KrDirTreeTest, IdConflictRenumbersTheEarlierCreated) {
    struct Row {
        uint32_t firstCreated, secondCreated;
        bool firstMoves;
    } rows[] = {{100, 100, true}, {100, 200, true}, {200, 100, false}, {0x80000000u, 5, true}};
    for (const Row& row : rows) {
        KrDirTree tree;
        Entry first = Make(42, 0, false, "first", 10, row.firstCreated);
        Entry second = Make(42, 0, false, "second", 20, row.secondCreated);
        tree.AddFile(first);
        tree.AddFile(second);
        Entry moved = row.firstMoves ? first : second;
        Entry kept = row.firstMoves ? second : first;
        EXPECT_EQ(kept, tree.mFileMap[42]);
        EXPECT_NE(42u, moved->GetID());
        // The renumbered entry is hung under the ID it lost, which now belongs to the kept entry.
        EXPECT_EQ(42u, moved->GetParentID());
        EXPECT_EQ(moved, tree.mFileMap[moved->GetID()]);
        // Fresh IDs come from the shared counter tested below, whose values lie above this bound.
        EXPECT_GT(moved->GetID(), 8000000000000000000ULL);
        // The keeper is a file: the renumbered entry goes to a placeholder folder.
        ASSERT_EQ(0, tree.BuildDirTree());
        EXPECT_EQ("DIR_0", moved->GetParent()->GetName());
        ExpectWellLinked(tree);
    }
}

TEST(KrDirTreeTest, OrphansFillPlaceholderFolders) {
    KrDirTree tree;
    tree.AddFile(Make(10, 0, true, "folder"));
    tree.AddFile(Make(11, 10, false, "inside"));
    tree.AddFile(Make(12, 11, false, "under a file"));
    // With entry 12 this gives 30003 orphans, which the checks below expect to be split as 30001
    // in DIR_0 and 2 in DIR_1.
    const int orphans = 30002;
    for (int i = 0; i < orphans; ++i)
        tree.AddFile(Make(1000 + i, 999, false, "orphan"));
    ASSERT_EQ(0, tree.BuildDirTree());
    // Placeholder folders take IDs counting down from 2^63-1, DIR_0 first.
    Entry dir0 = tree.mFileMap[9223372036854775807ULL];
    Entry dir1 = tree.mFileMap[9223372036854775806ULL];
    ASSERT_TRUE(dir0 && dir1);
    EXPECT_EQ("DIR_0", dir0->GetName());
    EXPECT_EQ("DIR_1", dir1->GetName());
    EXPECT_EQ(0u, dir0->GetParentID());
    EXPECT_TRUE(dir0->IsDirectory());
    // The first orphan in ID order (the file under a file) opened DIR_0, which
    // takes it and 30000 more.
    EXPECT_EQ(dir0.get(), tree.mFileMap[12]->GetParent());
    EXPECT_EQ(30001u, dir0->GetChildrenRef().size());
    EXPECT_EQ(2u, dir1->GetChildrenRef().size());
    EXPECT_EQ(dir1.get(), tree.mFileMap[1000 + orphans - 1]->GetParent());
    // A file under a real folder stays where it is; only entries whose parent is a file or absent
    // are moved.
    EXPECT_EQ(tree.mFileMap[10].get(), tree.mFileMap[11]->GetParent());
    ExpectWellLinked(tree);
    std::list<KrFileDescriptor*> children;
    tree.GetChildren(tree.mRoot.get(), children);
    // Ordered by ID: 10, then DIR_1 at 2^63-2, then DIR_0 at 2^63-1.
    EXPECT_EQ(3u, children.size());   // folder, DIR_1, DIR_0 in ID order
    EXPECT_EQ("folder", children.front()->GetName());
    EXPECT_EQ("DIR_0", children.back()->GetName());
}

TEST(KrDirTreeTest, ParentLoopsAndSelfParentsAreBroken) {
    struct Row {
        const char* name;
        // Every link is a folder, so the parent chain, not the entry type, is what the build must
        // repair.
        std::vector<std::pair<uint64_t, uint64_t>> links;   // (id, parent), all folders
    } rows[] = {
        {"self", {{5, 5}}},
        {"pair", {{5, 6}, {6, 5}}},
        {"triangle", {{5, 6}, {6, 7}, {7, 5}}},
        {"loop below a good chain", {{3, 0}, {4, 5}, {5, 6}, {6, 4}, {9, 4}}},
        {"self under folder", {{3, 0}, {4, 3}, {5, 5}, {6, 5}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KrDirTree tree;
        for (const auto& link : row.links)
            tree.AddFile(Make(link.first, link.second, true, "e" + std::to_string(link.first)));
        // A plain file is hung under the last folder of each row, so it sits at or below the loop.
        tree.AddFile(Make(100, row.links.back().first, false, "file"));
        ASSERT_EQ(0, tree.BuildDirTree());
        ExpectWellLinked(tree);
        // GetParentPath follows parents all the way up, so a surviving loop would never end rather
        // than give a long path.
        EXPECT_NE(nullptr, tree.mFileMap[100]->GetParent());
        // Copying the tree out ends too (paths are finite).
        EXPECT_LT(tree.mFileMap[100]->GetParentPath().size(), 200u);
    }
}

TEST(KrDirTreeTest, BuildingTwiceDoesNotDoubleChildren) {
    KrDirTree tree;
    tree.AddFile(Make(3, 0, true, "a"));
    tree.AddFile(Make(4, 3, false, "b"));
    ASSERT_EQ(0, tree.BuildDirTree());
    // A second build must first clear the child lists filled by the first, or each child would
    // appear twice.
    ASSERT_EQ(0, tree.BuildDirTree());
    EXPECT_EQ(1u, tree.mFileMap[3]->GetChildrenRef().size());
    EXPECT_EQ(1u, tree.mRoot->GetChildrenRef().size());
    // The global task status reads full progress after a build.
    EXPECT_DOUBLE_EQ(1.0, g_TaskStatus.GetProgress());
}

TEST(KrDirTreeTest, KeyThatDiffersFromItsIdStopsTheBuild) {
    KrDirTree tree;
    tree.AddFile(Make(3, 0, false, "a"));
    // Changing the ID after insertion leaves map key 3 holding ID 4; the build checks this before
    // linking anything.
    tree.mFileMap[3]->SetID(4);
    LogCapture log;
    EXPECT_EQ(-1, tree.BuildDirTree());
    // The log gives the key first and then the ID.
    EXPECT_TRUE(log.Has("KrDirTree构造异常，Key检测未通过,软件逻辑错误，请联系软件开发者！(3,4)")) << log.Text();
    // The failed build links nothing, so the entry keeps no parent.
    EXPECT_EQ(nullptr, tree.mFileMap[3]->GetParent());
}

TEST(KrDirTreeTest, CheckedTotalsCountFilesOnly) {
    KrDirTree tree;
    // The folder's own size of 999 is left out of every total below: 100 + 23 = 123.
    tree.AddFile(Make(3, 0, true, "a", 999));
    tree.AddFile(Make(4, 3, false, "b", 100));
    tree.AddFile(Make(5, 3, false, "c", 23));
    // Checking everything also marks the root.
    tree.SetAllChecked(true);
    EXPECT_TRUE(tree.mRoot->IsChecked());
    EXPECT_EQ(2u, tree.GetCheckedCount());
    EXPECT_EQ(123u, tree.GetCheckedSize());
    EXPECT_EQ(123u, tree.GetTotalSize());
    // Unchecking c leaves 1 file and 100 bytes.
    tree.mFileMap[5]->SetChecked(false);
    EXPECT_EQ(1u, tree.GetCheckedCount());
    EXPECT_EQ(100u, tree.GetCheckedSize());
    EXPECT_GT(tree.GetMemorySize(), 3 * 72);
    std::ostringstream dump;
    dump << tree;
    // The dump starts at offset 0 with the record of the root, which has ID 0.
    EXPECT_EQ(0u, dump.str().find("N0. 1\n----------------------------------------\nID: 0\n"));
}

TEST(KrDirTreeTest, MoveRootFilesToFolder) {
    std::list<Entry> files;
    // An empty list is refused with -2.
    EXPECT_EQ(-2, MoveRootFilesToFolder("jpg", files));
    files.push_back(Make(3, 0, false, "a"));
    files.push_back(Make(4, 9, false, "b"));
    // Only entries whose parent is 0 move: a goes into the new folder, while b, under 9, keeps its
    // parent.
    EXPECT_EQ(0, MoveRootFilesToFolder("jpg", files));
    ASSERT_EQ(3u, files.size());
    // The new folder is appended at the end of the list, checked and placed under the root.
    Entry folder = files.back();
    EXPECT_TRUE(folder->IsDirectory() && folder->IsChecked());
    EXPECT_EQ("jpg", folder->GetName());
    EXPECT_EQ(0u, folder->GetParentID());
    EXPECT_EQ(folder->GetID(), files.front()->GetParentID());
    EXPECT_EQ(9u, (*++files.begin())->GetParentID());
}

// The counter is one per process: the first two values are checked in a fresh
// run of this program.
TEST(KrDirTreeTest, FileIdCounterStartsHighAndCountsDown) {
    // Set only in the child run started below, where the counter has not yet been used.
    if (std::getenv("KR_H7_FIRST_IDS") != nullptr) {
        EXPECT_EQ(8223372036854775807ULL, KrDirTree::NewFileID());
        EXPECT_EQ(8223372036854775806ULL, KrDirTree::NewFileID());
        return;
    }
    // In this run other tests may already have taken IDs, so only the step of one downward is
    // checked.
    uint64_t a = KrDirTree::NewFileID();
    EXPECT_EQ(a - 1, KrDirTree::NewFileID());
    // /proc/<pid>/exe names this same test program on Linux.
    std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    // The filter runs this test alone in a new process; a nonzero exit status means its checks
    // failed there.
    EXPECT_EQ(0, krtest::RunCommand("KR_H7_FIRST_IDS=1 " + self +
                                    " --gtest_filter=KrDirTreeTest.FileIdCounterStartsHighAndCountsDown >/dev/null"));
}

TEST(KrDirTreeTest, TextConversions) {
    std::wstring wide = {L'a', 0x00E9, 0xD83D, 0xDE00, 0xDC00, L'z'};   // a, é, U+1F600, lone low half, z
    // The surrogate pair joins into one four-byte sequence, and the lone low half is dropped.
    EXPECT_EQ("a\xC3\xA9\xF0\x9F\x98\x80z", WideToUtf8(wide));
    // Where wchar_t is 32 bits, the code point can be stored whole and needs no pairing.
    std::wstring full = {L'b', static_cast<wchar_t>(0x1F600)};
    EXPECT_EQ("b\xF0\x9F\x98\x80", WideToUtf8(full));
    EXPECT_EQ("\xE4\xB8\xAD\xE6\x96\x87", Utf8ToGbk("\xE4\xB8\xAD\xE6\x96\x87"));
    // The invalid byte is dropped and the valid letters around it are kept.
    EXPECT_EQ("ab", Utf8ToGbk("a\xFF" "b"));
}

}  // namespace
