// The thumbnail view over a folder of 50,000 carved JPEGs: a synthetic tree
// whose entries point at data blocks over one disk image made of the
// committed sample photos. Prints the time to open the folder in thumbnail
// mode (files added as the results page adds them, tiles laid out), the time
// until the first screen's thumbnails are made, the longest event-loop stall
// while scrolling page by page to the end, the time until the last screen's
// thumbnails are made, the tiles that exist, and the peak memory.
// Goals: open under 2 s, no stall, under 500 MiB.
//
// Then the same folder opened the way the user opens it: the results page
// entered after a deep scan, the folder chosen in its tree.
//
// Usage: thumbnail_view_scale [files] (default 50000); runs offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "KrAppStatus.h"
#include "KrFileWidget.h"
#include "KrRecoveryPage.h"
#include "KrText.h"
#include "KrThumbailGenerationThread.h"
#include "KrThumbailView.h"
#include "KrThumbailWidget.h"
#include "develop/lowlevel/KrDisk.h"
#include "develop/lowlevel/KrFileDataBlock.h"
#include "develop/middlelevel/KrDirTree.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include <QItemSelection>
#include <QStandardItem>
#include <boost/make_shared.hpp>

namespace {

const char* const kPhotos[] = {"photo_444.jpg", "photo_comment.jpg", "photo_gray.jpg", "photo_large.jpg",
                               "photo_progressive.jpg", "photo_q40.jpg", "photo_q92.jpg", "photo_small.jpg"};

struct Extent {
    uint64_t offset;
    uint64_t size;
};

double PeakMiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Lets events run until done() holds; the longest single pass in ms.
template <class Done>
qint64 RunUntil(Done done, qint64 limitMs) {
    QElapsedTimer total, pass;
    total.start();
    qint64 longest = 0;
    while (!done() && total.elapsed() < limitMs) {
        pass.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        longest = qMax(longest, pass.elapsed());
        QThread::msleep(5);
    }
    return longest;
}

bool InViewDone(KrThumbailView& view) {
    const int top = view.ScrollArea()->verticalScrollBar()->value();
    const int height = view.ScrollArea()->viewport()->height();
    for (KrFileWidget* tile : view.Grid()->ShownTiles())
        if (KrThumbailWidget::InBand(top, height, tile->y(), tile->height()) && !tile->IsDone())
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    krUseUtf8Codec();
    QApplication app(argc, argv);
    const int count = argc > 1 ? atoi(argv[1]) : 50000;

    // One image of the sample photos, each at a 512-byte boundary.
    const std::string image = "/tmp/thumbnail_view_scale_" + std::to_string(getpid()) + ".img";
    std::vector<Extent> extents;
    {
        std::ofstream out(image, std::ios::binary);
        uint64_t at = 0;
        for (const char* name : kPhotos) {
            std::ifstream in(std::string(KR_SAMPLES_DIR) + "/" + name, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes.empty()) {
                fprintf(stderr, "sample %s missing\n", name);
                return 1;
            }
            bytes.resize((bytes.size() + 511) / 512 * 512, 0);
            out.write(bytes.data(), bytes.size());
            extents.push_back({at, static_cast<uint64_t>(bytes.size())});
            at += bytes.size();
        }
    }
    setenv("KR_DISKS", image.c_str(), 1);
    setenv("KR_VOLUMES", "", 1);
    std::list<boost::shared_ptr<KrDisk>> disks = EnumerateDisks();
    unlink(image.c_str());
    if (disks.empty()) {
        fprintf(stderr, "the image does not open as a disk\n");
        return 1;
    }
    KrDisk* disk = disks.front().get();

    std::vector<std::unique_ptr<KrFileDescriptor>> files;
    files.reserve(count);
    for (int i = 0; i < count; ++i) {
        const Extent& e = extents[i % extents.size()];
        std::unique_ptr<KrFileDescriptor> file(new KrFileDescriptor());
        file->SetName("file" + std::to_string(i) + ".jpg");
        file->AddDataBlock(e.offset, e.size, disk);
        files.push_back(std::move(file));
    }
    const double baseMiB = PeakMiB();

    KrThumbailView view;
    view.resize(1280, 800);
    view.show();
    QCoreApplication::processEvents();

    // Open: as the results page fills the view, events running every 100 files.
    QElapsedTimer clock;
    clock.start();
    view.Clear();
    for (int i = 0; i < count; ++i) {
        view.AddFile(files[i].get());
        if ((i + 1) % 100 == 0)
            QCoreApplication::processEvents();
    }
    view.Restart();
    QCoreApplication::processEvents();
    const qint64 openMs = clock.elapsed();
    RunUntil([&] { return InViewDone(view); }, 120000);
    const qint64 firstScreenMs = clock.elapsed();

    // Scroll page by page to the end, as fast as events allow.
    QScrollBar* bar = view.ScrollArea()->verticalScrollBar();
    QElapsedTimer scroll, step;
    scroll.start();
    qint64 longestStep = 0;
    int steps = 0;
    while (bar->value() < bar->maximum()) {
        step.start();
        bar->setValue(bar->value() + bar->pageStep());
        QCoreApplication::processEvents();
        longestStep = qMax(longestStep, step.elapsed());
        ++steps;
    }
    const qint64 scrollMs = scroll.elapsed();
    clock.restart();
    const qint64 longestWait = RunUntil([&] { return InViewDone(view); }, 120000);
    const qint64 lastScreenMs = clock.elapsed();

    printf("files                         %d\n", count);
    printf("open in thumbnail mode        %lld ms\n", static_cast<long long>(openMs));
    printf("first screen made             %lld ms (%d tiles in the window)\n",
           static_cast<long long>(firstScreenMs), static_cast<int>(view.Grid()->ShownTiles().size()));
    printf("scroll to the end             %lld ms in %d page steps, longest step %lld ms\n",
           static_cast<long long>(scrollMs), steps, static_cast<long long>(longestStep));
    printf("last screen made              %lld ms, longest event pass %lld ms\n",
           static_cast<long long>(lastScreenMs), static_cast<long long>(longestWait));
    printf("tiles made                    %d\n", static_cast<int>(view.Grid()->Tiles().size()));
    printf("peak memory                   %.1f MiB (%.1f MiB before the view)\n", PeakMiB(), baseMiB);
    view.Clear();

    // Through the results page: a tree of one folder holding the files.
    auto tree = boost::make_shared<KrDirTree>();
    tree->AddFile(boost::make_shared<KrFileDescriptor>(1, 0, true, "JPG", 0, 0, 0, 0, false, KrBlockList(), true));
    for (int i = 0; i < count; ++i) {
        const Extent& e = extents[i % extents.size()];
        KrBlockList blocks;
        blocks.push_back(boost::make_shared<KrCommonDataBlock>(e.offset, e.size, disk));
        tree->AddFile(boost::make_shared<KrFileDescriptor>(i + 2, 1, false, "carved.jpg", e.size, 0, 0, 0, false,
                                                           blocks, true));
    }
    tree->BuildDirTree();
    g_AppStatus.dirTreeList = {tree};
    g_AppStatus.SetRecoveryType(KrAppStatus::DeepRecovery);
    {
        KrRecoveryPage page;
        page.resize(1280, 800);
        page.show();
        QCoreApplication::processEvents();
        KrThumbailView* shown = page.findChild<KrThumbailView*>();
        clock.restart();
        page.pageEntered();
        const qint64 enterMs = clock.elapsed();
        QStandardItem* folder = page.rootItem()->child(0, 0)->child(0, 0);
        const QModelIndex index = folder->index();
        page.folderSelectionChanged(QItemSelection(index, index), QItemSelection());
        RunUntil([&] { return shown->Grid()->FileCount() == count && !shown->Grid()->ShownTiles().isEmpty(); },
                 120000);
        const qint64 pageOpenMs = clock.elapsed();
        RunUntil([&] { return InViewDone(*shown); }, 120000);
        printf("results page: entered         %lld ms\n", static_cast<long long>(enterMs));
        printf("results page: folder shown    %lld ms (entry included)\n", static_cast<long long>(pageOpenMs));
        printf("results page: first screen    %lld ms\n", static_cast<long long>(clock.elapsed()));
        printf("peak memory                   %.1f MiB\n", PeakMiB());
    }
    g_AppStatus.dirTreeList.clear();
    return 0;
}
