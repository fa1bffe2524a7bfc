// The copy thread: the checked files of the found trees land byte-exact in
// the target folder; files that cannot be written are counted as failed; its
// first step line is in the user's language.
#include <QDir>
#include <QTranslator>
#include <set>

#include "develop/middlelevel/KrDirTree.h"
#include "gui_test_support.h"
#include "libkrcore/common/KrTaskStatus.h"
#include "support/recovered_files.h"

using namespace krguitest;

namespace {

std::string gStatusBeforeCopy;

bool RunCopy() {
    g_AppStatus.StartRecover(true);
    const bool done = QTest::qWaitFor([] { return g_AppStatus.IsRecoverFinished(); }, 600000);
    g_AppStatus.StartRecover(false);
    return done;
}

}  // namespace

class TestRecoverThread : public QObject {
    Q_OBJECT
private:
    std::string mDir;
    uint64_t mDigest = 0;
    std::unique_ptr<DiskMap> mMap;
    uint64_t mChecked = 0;

private slots:
    void initTestCase() {
        mDir = DemoDiskDir();
        if (mDir.empty())
            QSKIP("fixture tools missing");
        mDigest = krtest::FileDigest(mDir + "/disk.img");
        mMap.reset(new DiskMap(mDir + "/disk.img", Volume('C', 0, kFat32Offset, kFat32Size)));
        QVERIFY(Choose(KrAppStatus::Undelete, QStringLiteral("C:/")));
        QVERIFY(RunScan());
        QVERIFY(!g_AppStatus.dirTreeList.empty());
        for (const boost::shared_ptr<KrDirTree>& tree : g_AppStatus.dirTreeList)
            tree->SetAllChecked(true);
        mChecked = g_AppStatus.GetCheckedCount();
        QVERIFY(mChecked > 0);
    }
    void cleanupTestCase() {
        ReleaseDevices();
        if (!mDir.empty())
            QCOMPARE(krtest::FileDigest(mDir + "/disk.img"), mDigest);
    }

    // Every deleted file of the FAT32 partition comes back with the
    // original's checksum; a second copy goes to the then current folder.
    void copiesByteExact() {
        std::set<std::string> deleted;
        for (const std::vector<std::string>& f : krtest::ReadFieldLines(mDir + "/fat32.manifest"))
            if (f.size() == 4 && f[3] == "deleted")
                deleted.insert(f[2]);
        QVERIFY(!deleted.empty());
        for (int round = 0; round < 2; ++round) {
            krtest::TempDir target;
            g_AppStatus.SetTargetPath(QString::fromStdString(target.path()) + QStringLiteral("/RecoveredData"));
            QVERIFY(RunCopy());
            std::set<std::string> written;
            for (const auto& file : krtest::TreeSums(target.path()))
                written.insert(file.second);
            for (const std::string& sha : deleted)
                QVERIFY2(written.count(sha) == 1, sha.c_str());
            QCOMPARE(g_AppStatus.GetRecoverCounts().failed, quint64(0));
            // Whole files are counted as such: none of them is incomplete.
            QCOMPARE(g_AppStatus.GetRecoverCounts().incomplete, quint64(0));
            QVERIFY(g_AppStatus.GetRecoverCounts().copied >= deleted.size());
        }
    }

    // A target below a plain file cannot be made: every checked file fails
    // and is counted, none is reported copied.
    void failuresAreCounted() {
        krtest::TempDir target;
        QVERIFY(krtest::WriteFileBytes(target.file("plain"), {'x'}));
        g_AppStatus.SetTargetPath(QString::fromStdString(target.file("plain")) + QStringLiteral("/RecoveredData"));
        QVERIFY(RunCopy());
        QCOMPARE(g_AppStatus.GetRecoverCounts().copied, quint64(0));
        QVERIFY(g_AppStatus.GetRecoverCounts().failed > 0);
    }

    void firstStepInEnglish() {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/tavelin.qm")));
        QCoreApplication::installTranslator(&translator);
        const auto trees = g_AppStatus.dirTreeList;
        g_AppStatus.dirTreeList.clear();
        KrRecoverThread::SetBeforeCopyHook([] { gStatusBeforeCopy = g_TaskStatus.GetStatus(); });
        const bool done = RunCopy();
        KrRecoverThread::SetBeforeCopyHook(nullptr);
        g_AppStatus.dirTreeList = trees;
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(done);
        QCOMPARE(gStatusBeforeCopy, std::string("Preparing the recovery..."));
    }
};

KR_GUI_TEST_MAIN(TestRecoverThread)
#include "tst_recoverthread.moc"
