// Scale of the results page: a synthetic result (no disk) of 500,000 found
// files in 5,000 folders, one of which holds 10,000 files. Prints the time
// from page entry to the first paint of the file table, to tick the big
// folder, to select it, to sort, to search and to clear, and the peak memory.
//
//   results_page_scale [files] [folders]
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStandardItem>
#include <QStandardItemModel>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "KrAppStatus.h"
#include "KrRecoveryPage.h"
#include "KrTableView.h"
#include "KrText.h"
#include "KrTreeView.h"
#include "develop/lowlevel/KrFileDataBlock.h"
#include "develop/middlelevel/KrDirTree.h"

namespace {

long PeakRssMiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

long RssMiB() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

const char* const kExtensions[] = {"jpg", "png", "doc", "pdf", "mp3", "txt", "zip", "xlsx"};

// Folders 1..folders below the root in two levels (100 per top folder);
// folder 1 takes bigFolder files, the others share the rest.
boost::shared_ptr<KrDirTree> MakeResult(int files, int folders, int bigFolder) {
    auto tree = boost::make_shared<KrDirTree>();
    const uint64_t folderBase = 1000;
    for (int d = 0; d < folders; ++d) {
        const uint64_t parent = d < 50 ? 0 : folderBase + (d % 50);
        tree->AddFile(boost::make_shared<KrFileDescriptor>(folderBase + d, parent, true, "DIR" + std::to_string(d), 0,
                                                           1500000000u, 1500000000u, 1500000000u, false, KrBlockList(),
                                                           true));
    }
    const uint64_t fileBase = 10000000;
    for (int i = 0; i < files; ++i) {
        const int folder = i < bigFolder ? 1 : 2 + (i - bigFolder) % (folders - 2);
        KrBlockList blocks;
        auto block = boost::make_shared<KrCommonDataBlock>(0, 0, nullptr);
        const uint64_t size = 1000 + (static_cast<uint64_t>(i) * 7919) % 5000000;
        block->SetFill(size, 0);
        blocks.push_back(block);
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%07d.%s", i, kExtensions[i % 8]);
        const uint32_t time = 1500000000u + static_cast<uint32_t>(i) * 97u;
        tree->AddFile(boost::make_shared<KrFileDescriptor>(fileBase + i, folderBase + folder, false, name, size, time,
                                                           time, time, false, blocks, true));
    }
    tree->BuildDirTree();
    return tree;
}

// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

double Ms(QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

void Settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    krUseUtf8Codec();
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 500000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int bigFolder = 10000;
    if (files < bigFolder || folders < 60) {
        std::fprintf(stderr, "needs at least %d files and 60 folders\n", bigFolder);
        return 2;
    }

    QElapsedTimer timer;
    timer.start();
    const long rssBefore = RssMiB();
    auto tree = MakeResult(files, folders, bigFolder);
    std::printf("synthetic tree: %d files, %d folders, %.0f ms, %ld MiB\n", files, folders, Ms(timer),
                RssMiB() - rssBefore);
    g_AppStatus.SetRecoveryType(KrAppStatus::Undelete);
    g_AppStatus.dirTreeList = {tree};

    KrRecoveryPage page;
    page.resize(1400, 900);
    page.show();
    Settle();
    PaintWatch watch;
    page.tableView()->viewport()->installEventFilter(&watch);
    const long rssPage = RssMiB();

    timer.restart();
    page.pageEntered();
    const double built = Ms(timer);
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::printf("page entry to first paint: %.0f ms (model built in %.0f ms), page memory %ld MiB\n", Ms(timer), built,
                RssMiB() - rssPage);

    QStandardItem* treeRow = page.rootItem()->child(0, 0);
    QStandardItem* big = nullptr;
    for (int r = 0; r < treeRow->rowCount() && !big; ++r)
        if (treeRow->child(r, 0)->text() == QStringLiteral("DIR1"))
            big = treeRow->child(r, 0);
    if (big == nullptr || big->rowCount() < bigFolder) {
        std::fprintf(stderr, "big folder not found\n");
        return 1;
    }

    // Select the big folder in the folder tree.
    timer.restart();
    KrTreeView* tv = page.treeView();
    tv->selectionModel()->select(tv->toView(big->index()), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    page.tableView()->repaint();
    Settle();
    std::printf("select a folder of %d files: %.1f ms\n", bigFolder, Ms(timer));

    // Tick it through its check box in the folder tree, as a click does.
    const QPoint at = tv->visualRect(tv->toView(big->index())).center();
    QMouseEvent move(QEvent::MouseMove, at, tv->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tv->viewport(), &move);
    tv->setAttribute(Qt::WA_UnderMouse, true);
    timer.restart();
    big->setCheckState(Qt::Checked);
    page.tableView()->repaint();
    Settle();
    std::printf("tick a folder of %d files: %.1f ms (checked files: %llu)\n", bigFolder, Ms(timer),
                static_cast<unsigned long long>(g_AppStatus.GetCheckedCount()));
    timer.restart();
    big->setCheckState(Qt::Unchecked);
    Settle();
    std::printf("untick it: %.1f ms\n", Ms(timer));
    tv->setAttribute(Qt::WA_UnderMouse, false);

    // The one sort of the whole model that page entry makes.
    timer.restart();
    page.model()->sort(0, Qt::DescendingOrder);
    page.tableView()->repaint();
    Settle();
    std::printf("sort the whole model: %.0f ms\n", Ms(timer));

    // A selective search, then a type search that matches an eighth of all.
    page.nameEdit()->setText(QStringLiteral("IMG_01234"));
    timer.restart();
    page.search();
    page.tableView()->repaint();
    Settle();
    std::printf("search by name (%d results): %.0f ms\n", page.resultsItem()->rowCount(), Ms(timer));
    page.nameEdit()->clear();
    page.typeCombo()->setCurrentIndex(1);  // documents: doc, pdf, xlsx
    timer.restart();
    page.search();
    page.tableView()->repaint();
    Settle();
    std::printf("search by type (%d results): %.0f ms\n", page.resultsItem()->rowCount(), Ms(timer));

    std::printf("peak memory: %ld MiB\n", PeakRssMiB());
    tree.reset();
    timer.restart();
    page.SyncClearAllDataAndGUI();
    std::printf("clear (thread behind the wait dialog): %.0f ms\n", Ms(timer));
    return 0;
}
