// The thumbnail view: tiles in view are made first and the window of tiles
// follows the scrolling, tiles show pictures cut to 150 pixels, text or the
// icon, check boxes change only the file, and stopping waits for the worker.
#include <QApplication>
#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "KrFileThumbailLabel.h"
#include "KrFileThumbailThread.h"
#include "KrFileWidget.h"
#include "KrFlowLayout.h"
#include "KrPreviewRules.h"
#include "KrText.h"
#include "KrThumbailGenerationThread.h"
#include "KrThumbailView.h"
#include "KrThumbailWidget.h"
#include "preview_test_util.h"
#include "support/test_logs.h"
#include "gui_test_support.h"

// Qt's hook for watching signals (what QTest's -vs uses): called in the
// emitting thread before the signal reaches any receiver.
struct QSignalSpyCallbackSet {
    typedef void (*BeginCallback)(QObject* caller, int signalIndex, void** argv);
    typedef void (*EndCallback)(QObject* caller, int signalIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void Q_CORE_EXPORT qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

using krpreview::BadBlock;
using krpreview::BlockFile;
using krpreview::PictureBytes;
using krpreview::RecordingBlock;
using krpreview::ResidentFile;

namespace {

// A folder of text files whose reads are recorded, by file number.
struct RecordedFolder {
    std::vector<std::unique_ptr<KrFileDescriptor> > files;
    QVector<int> reads;
    QMutex lock;

    explicit RecordedFolder(int count, int delayMs = 0) {
        for (int i = 0; i < count; ++i)
            files.push_back(BlockFile("f" + std::to_string(i) + ".txt",
                                      boost::make_shared<RecordingBlock>(std::vector<uint8_t>{'t', 'x', 't'}, i, &reads,
                                                                         &lock, delayMs)));
    }
    // Each file's first read, in order.
    QVector<int> FirstReads() {
        QMutexLocker hold(&lock);
        QVector<int> order;
        for (int tag : reads)
            if (!order.contains(tag))
                order.append(tag);
        return order;
    }
};

// A shown view of the folder's files, its pacer polling every pollMs and
// not pausing between tiles.
void Open(KrThumbailView& view, const RecordedFolder& folder, int pollMs) {
    view.resize(540, 420);
    view.show();
    view.Grid()->Pacer()->SetPacing(pollMs, 0);
    for (auto& file : folder.files)
        view.AddFile(file.get());
    QCoreApplication::processEvents();
}

int FileNumber(const RecordedFolder& folder, const KrFileDescriptor* file) {
    for (size_t i = 0; i < folder.files.size(); ++i)
        if (folder.files[i].get() == file)
            return int(i);
    return -1;
}

// The shown tiles' files split into those in the visible band and the rest,
// each in file order.
void SplitByBand(KrThumbailView& view, const RecordedFolder& folder, QVector<int>* inView, QVector<int>* others) {
    KrThumbailWidget* grid = view.Grid();
    const int top = view.ScrollArea()->verticalScrollBar()->value();
    const int height = view.ScrollArea()->viewport()->height();
    for (KrFileWidget* tile : grid->ShownTiles()) {
        const int n = FileNumber(folder, tile->FileDescriptor());
        if (KrThumbailWidget::InBand(top, height, tile->y(), tile->height()))
            inView->append(n);
        else
            others->append(n);
    }
}

bool Idle(KrThumbailView& view) {
    return !view.Grid()->Pacer()->isRunning() && view.Grid()->Pacer()->Queue().isEmpty() &&
           !view.Grid()->Pacer()->Worker()->isRunning();
}

// Every signal of this object is held a while in its emitting thread: a
// worker's finished() then goes out long after isRunning() turned false.
QObject* gSlowToTell = nullptr;
void HoldSignal(QObject* caller, int, void**) {
    if (caller == gSlowToTell)
        QThread::msleep(200);
}

// One tile made by the worker, as the pacer would, then shown.
void MakeTile(KrFileWidget& tile, KrFileThumbailThread& worker) {
    tile.SetThread(&worker);
    tile.StartThread();
    QVERIFY(worker.wait(60000));
    QVERIFY(QTest::qWaitFor([&] { return tile.IsDone(); }, 60000));
}

}  // namespace

class TstThumbnails : public QObject {
    Q_OBJECT

private slots:
    void visibleBand_data();
    void visibleBand();
    void tilesInViewComeFirst();
    void scrollingToTheEndMovesNewTilesAhead();
    void tileShowsPictureTextOrIcon_data();
    void tileShowsPictureTextOrIcon();
    void faultInTheWorkerIsLoggedAndShowsTheIcon();
    void workerReadsUnderTheThumbnailLockOnly();
    void reusedTileDropsTheFormerFilesResult();
    void checkBoxesChangeTheFilesOnly();
    void stopWaitsForTheRunningWorker();
    void clearRemovesEveryTile();
    void stopWaitsForTheWorkerOfATileQueuedTwice();
    void newTileShowsItsFilesCheckAtOnce();
    void tileTellsWhetherItsWorkerRuns();
    void everyTileHearsItsWorkersEnd();
    void workerLeavesTheTypeIcon_data();
    void workerLeavesTheTypeIcon();
};

void TstThumbnails::visibleBand_data() {
    QTest::addColumn<int>("bandTop");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("queued");
    // Band 400 high; tiles 190 high.
    QTest::newRow("inside") << 100 << 200 << true;
    QTest::newRow("top at the band's bottom edge") << 100 << 500 << true;
    QTest::newRow("below the band") << 100 << 501 << false;
    QTest::newRow("70% above the top") << 133 << 0 << true;
    QTest::newRow("more than 70% above") << 134 << 0 << false;
}

void TstThumbnails::visibleBand() {
    QFETCH(int, bandTop);
    QFETCH(int, y);
    QFETCH(bool, queued);
    QCOMPARE(KrThumbailWidget::InBand(bandTop, 400, y, 190), queued);
}

// A folder of 500 files: the tiles in view are made first, top to bottom,
// then the other tiles of the window from the first on; files far below
// get no tile and are not read.
void TstThumbnails::tilesInViewComeFirst() {
    RecordedFolder folder(500);
    KrThumbailView view;
    Open(view, folder, 1);
    view.Restart();
    QVERIFY(QTest::qWaitFor([&] { return Idle(view); }, 60000));
    QCoreApplication::processEvents();

    QVector<int> inView, others;
    SplitByBand(view, folder, &inView, &others);
    QVERIFY(!inView.isEmpty());
    QVERIFY(!others.isEmpty());
    const QVector<int> reads = folder.FirstReads();
    QCOMPARE(reads, inView + others);
    QVERIFY(reads.size() < 100);
    QCOMPARE(view.Grid()->FileCount(), 500);
    // The grid is as high as all 500 files' rows.
    const int columns = (view.Grid()->width() + 4) / 165;
    QCOMPARE(view.Grid()->height(), (500 + columns - 1) / columns * 195 - 5);
}

void TstThumbnails::scrollingToTheEndMovesNewTilesAhead() {
    RecordedFolder folder(500);
    KrThumbailView view;
    Open(view, folder, 1);
    view.Restart();
    QVERIFY(QTest::qWaitFor([&] { return Idle(view); }, 60000));
    const int before = folder.FirstReads().size();

    QScrollBar* bar = view.ScrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QVERIFY(QTest::qWaitFor([&] { return Idle(view); }, 60000));
    QCoreApplication::processEvents();
    QVector<int> inView, others;
    SplitByBand(view, folder, &inView, &others);
    QVERIFY(inView.contains(499));
    const QVector<int> reads = folder.FirstReads().mid(before);
    QCOMPARE(reads.mid(0, inView.size()), inView);
    for (int n : others)
        QVERIFY(reads.contains(n) || n < 100);
    // Every tile of the window now shows its own file's result.
    for (KrFileWidget* tile : view.Grid()->ShownTiles())
        QVERIFY(tile->IsDone());
    // Tiles were reused, not made per file.
    QVERIFY(view.Grid()->Tiles().size() < 100);
}

void TstThumbnails::tileShowsPictureTextOrIcon_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::vector<uint8_t>>("bytes");
    QTest::addColumn<QSize>("picture");  // invalid for a text
    QTest::addColumn<QString>("text");
    QTest::newRow("4000x3000 JPEG") << "big.jpg" << PictureBytes(4000, 3000, "JPG") << QSize(150, 113) << "";
    QTest::newRow("100x100 PNG at its size") << "small.png" << PictureBytes(100, 100, "PNG") << QSize(100, 100) << "";
    QTest::newRow("tall TIFF") << "tall.tif" << PictureBytes(300, 1200, "TIFF") << QSize(38, 150) << "";
    QTest::newRow("text") << "a.txt" << std::vector<uint8_t>{'h', 'i', '\n', '<', 'b', '>'} << QSize()
                          << "hi<br>&lt;b&gt;";
    QTest::newRow("text: blanks and tabs kept")
        << "t.txt" << std::vector<uint8_t>{'a', '\t', 'b', ' ', ' ', 'c'} << QSize()
        << "a &nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;b &nbsp;c";
    QTest::newRow("damaged zip: icon") << "a.zip" << std::vector<uint8_t>{'P', 'K'}
                                       << QImage(":/images/public/ZIP.png").size() << "";
}

void TstThumbnails::tileShowsPictureTextOrIcon() {
    QFETCH(QString, name);
    QFETCH(std::vector<uint8_t>, bytes);
    QFETCH(QSize, picture);
    QFETCH(QString, text);
    std::unique_ptr<KrFileDescriptor> file = ResidentFile(name.toStdString(), bytes);
    file->mChecked = true;
    KrFileThumbailThread worker;
    KrFileWidget tile;
    tile.SetFileDescriptor(file.get());
    QVERIFY(tile.NameLabel()->text().isEmpty());
    MakeTile(tile, worker);
    QCOMPARE(tile.NameLabel()->text(), name);
    QVERIFY(tile.CheckBox()->isChecked());
    QVERIFY(tile.toolTip().contains(name));
    const QPixmap shown = tile.ThumbnailLabel()->pixmap(Qt::ReturnByValue);
    if (picture.isValid()) {
        QVERIFY(!shown.isNull());
        QCOMPARE(shown.size(), picture);
        QCOMPARE(tile.ThumbnailLabel()->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    } else {
        QVERIFY(shown.isNull());
        QCOMPARE(tile.ThumbnailLabel()->text(), text);
        QCOMPARE(tile.ThumbnailLabel()->alignment(), Qt::AlignLeft | Qt::AlignTop);
    }
}

void TstThumbnails::faultInTheWorkerIsLoggedAndShowsTheIcon() {
    krtest::LogCapture log;
    std::unique_ptr<KrFileDescriptor> file = BlockFile("a.jpg", boost::make_shared<BadBlock>(4096, BadBlock::Faults));
    KrFileThumbailThread worker;
    KrFileWidget tile;
    tile.SetFileDescriptor(file.get());
    MakeTile(tile, worker);
    QCOMPARE(tile.ThumbnailLabel()->pixmap(Qt::ReturnByValue).toImage(),
             QPixmap::fromImage(QImage(":/images/public/JPG.png")).toImage());
    const std::string text = log.Text();
    QVERIFY2(text.find("Exception Caught, Thread ID:") != std::string::npos, text.c_str());
    QVERIFY2(text.find("Code:3221225477 Flag:0") != std::string::npos, text.c_str());
    QVERIFY(KrFileThumbailThread::ReadLock().tryLock());
    KrFileThumbailThread::ReadLock().unlock();
}

// The thumbnails have a read lock of their own: a preview read in progress
// does not hold them up.
void TstThumbnails::workerReadsUnderTheThumbnailLockOnly() {
    std::unique_ptr<KrFileDescriptor> file = ResidentFile("small.png", PictureBytes(100, 100, "PNG"));
    KrFileThumbailThread worker;
    KrFileWidget tile;
    tile.SetFileDescriptor(file.get());
    tile.SetThread(&worker);
    KrPreviewRules::PreviewReadLock().lock();
    tile.StartThread();
    const bool ended = worker.wait(60000);
    KrPreviewRules::PreviewReadLock().unlock();
    worker.wait();
    QVERIFY(ended);
    QVERIFY(QTest::qWaitFor([&] { return tile.IsDone(); }, 60000));
    QCOMPARE(tile.ThumbnailLabel()->pixmap(Qt::ReturnByValue).size(), QSize(100, 100));
    QVERIFY(KrFileThumbailThread::ReadLock().tryLock());
    KrFileThumbailThread::ReadLock().unlock();
}

// A tile reused for another file while its worker ran shows its placeholder,
// not the former file's picture, and stays to be made.
void TstThumbnails::reusedTileDropsTheFormerFilesResult() {
    KrFileDescriptor first, second;
    first.SetName("a.png");
    second.SetName("b.png");
    KrFileWidget tile;
    tile.SetFileDescriptor(&first);
    const QImage placeholder = tile.ThumbnailLabel()->pixmap(Qt::ReturnByValue).toImage();
    tile.ThumbnailLabel()->StoreImage(QImage(40, 40, QImage::Format_RGB32), &first);
    tile.ThumbnailLabel()->MarkMade(&first);
    tile.SetFileDescriptor(&second);
    tile.UpdatePreviewWidget();
    QVERIFY(!tile.IsDone());
    QCOMPARE(tile.ThumbnailLabel()->pixmap(Qt::ReturnByValue).toImage(), placeholder);
    QCOMPARE(tile.NameLabel()->text(), QString("b.png"));
}

void TstThumbnails::checkBoxesChangeTheFilesOnly() {
    RecordedFolder folder(300);
    KrThumbailView view;
    Open(view, folder, 1);
    KrFileWidget* tile = view.Grid()->ShownTiles().first();
    tile->CheckBox()->click();
    QVERIFY(tile->FileDescriptor()->mChecked);
    QCOMPARE(std::count_if(folder.files.begin(), folder.files.end(), [](auto& f) { return f->mChecked; }), 1L);
    view.SetAllChecked(true);
    // Files without a tile get the flag as well.
    for (auto& file : folder.files)
        QVERIFY(file->mChecked);
    for (KrFileWidget* shown : view.Grid()->ShownTiles())
        QVERIFY(shown->CheckBox()->isChecked());
    view.SetAllChecked(false);
    QVERIFY(!folder.files.back()->mChecked);
    // A folder gets no tile.
    KrFileDescriptor folderEntry;
    folderEntry.SetDirectory(true);
    view.AddFile(&folderEntry);
    QCOMPARE(view.Grid()->FileCount(), 300);
}

// The first read lasts long past the stop that follows it at once, even on a
// much slower machine.
void TstThumbnails::stopWaitsForTheRunningWorker() {
    RecordedFolder folder(3, 2000);
    KrThumbailView view;
    Open(view, folder, 5);
    view.Restart();
    QVERIFY(QTest::qWaitFor([&] { return view.Grid()->Pacer()->Worker()->isRunning(); }, 60000));
    view.Stop();
    QVERIFY(!view.Grid()->Pacer()->isRunning());
    QVERIFY(!view.Grid()->Pacer()->Worker()->isRunning());
    // The stopped tile still made it to the finished list and is shown.
    view.Grid()->UpdateGUI();
    QVERIFY(QTest::qWaitFor([&] { return view.Grid()->ShownTiles().first()->IsDone(); }, 60000));
    QCOMPARE(folder.FirstReads(), QVector<int>{0});
}

void TstThumbnails::clearRemovesEveryTile() {
    RecordedFolder folder(50);
    KrThumbailView view;
    Open(view, folder, 1);
    QPointer<KrFileWidget> tile = view.Grid()->ShownTiles().first();
    view.Clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!tile);
    QCOMPARE(view.Grid()->FileCount(), 0);
    QCOMPARE(view.Grid()->FlowLayout()->count(), 0);
    QVERIFY(view.Grid()->Tiles().isEmpty());

    // A view cleared with tiles bound to the worker, then destroyed before
    // the event loop deletes them.
    std::unique_ptr<KrThumbailView> other(new KrThumbailView);
    Open(*other, folder, 1);
    other->Restart();
    QVERIFY(QTest::qWaitFor([&] { return Idle(*other); }, 60000));
    other->Clear();
    other.reset();
}

// The tile answers for the worker bound to it, and only while one is.
void TstThumbnails::tileTellsWhetherItsWorkerRuns() {
    QVector<int> reads;
    QMutex lock;
    std::unique_ptr<KrFileDescriptor> file =
        BlockFile("held.txt", boost::make_shared<RecordingBlock>(std::vector<uint8_t>{'t'}, 0, &reads, &lock));
    KrFileThumbailThread worker;
    KrFileWidget tile;
    tile.SetFileDescriptor(file.get());
    QVERIFY(!tile.IsThreadRunning());
    tile.SetThread(&worker);
    // The read waits for the record's lock: the worker runs until it goes.
    lock.lock();
    tile.StartThread();
    QVERIFY(tile.IsThreadRunning());
    tile.SetThread(nullptr);
    QVERIFY(!tile.IsThreadRunning());
    tile.SetThread(&worker);
    lock.unlock();
    tile.WaitThread();
    QVERIFY(!tile.IsThreadRunning());
}

void TstThumbnails::workerLeavesTheTypeIcon_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::newRow("known type") << "setup.zip" << "ZIP.png";
    QTest::newRow("lower-case extension") << "a.pdf" << "PDF.png";
    QTest::newRow("no icon for the type") << "a.qqq" << "file.png";
    QTest::newRow("no extension") << "README" << "file.png";
}

void TstThumbnails::workerLeavesTheTypeIcon() {
    QFETCH(QString, name);
    QFETCH(QString, icon);
    KrFileDescriptor file;
    file.SetName(name.toStdString());
    KrFileThumbailThread worker;
    KrFileWidget tile;
    tile.SetFileDescriptor(&file);
    worker.SetLabel(tile.ThumbnailLabel());
    worker.SetFile(&file);
    worker.ShowFileTypeIcon();
    tile.ThumbnailLabel()->MarkMade(&file);
    tile.UpdatePreviewWidget();
    QVERIFY(tile.IsDone());
    QCOMPARE(tile.ThumbnailLabel()->pixmap(Qt::ReturnByValue).toImage(),
             QPixmap::fromImage(QImage(":/images/public/" + icon)).toImage());
}

KR_GUI_TEST_MAIN(TstThumbnails)
// A tile queued twice runs again before the GUI thread took it off the
// finished list; taking it off then unbinds the tile in the middle of its
// second run. A stop must still wait for the worker, which writes into the
// tile and reads its file.
void TstThumbnails::stopWaitsForTheWorkerOfATileQueuedTwice() {
    QVector<int> reads;
    QMutex lock;
    std::unique_ptr<KrFileDescriptor> file = BlockFile(
        "a.png", boost::make_shared<RecordingBlock>(PictureBytes(8, 8, "PNG"), 0, &reads, &lock, 500));
    KrThumbailWidget grid;
    KrFileWidget tile;
    tile.SetFileDescriptor(file.get());
    KrThumbailGenerationThread* pacer = grid.Pacer();
    pacer->SetPacing(1, 0);
    pacer->Enqueue(&tile);
    pacer->Enqueue(&tile);
    pacer->start();
    // No events run here, so the first result never marks the tile done.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        {
            QMutexLocker hold(&lock);
            if (reads.size() >= 2)
                break;
        }
        QVERIFY(clock.elapsed() < 60000);
        QThread::msleep(1);
    }
    grid.UpdateGUI();
    grid.StopGeneration();
    QVERIFY(!pacer->Worker()->isRunning());
}

// The pacer binds the next tile only once the worker's end has been told
// to the last one, and ends only after that: when it has ended, every tile
// it made is done, however late the worker's finished() goes out.
void TstThumbnails::everyTileHearsItsWorkersEnd() {
    RecordedFolder folder(3);
    KrThumbailWidget grid;
    std::vector<std::unique_ptr<KrFileWidget>> tiles;
    KrThumbailGenerationThread* pacer = grid.Pacer();
    pacer->SetPacing(1, 0);
    for (auto& file : folder.files) {
        tiles.emplace_back(new KrFileWidget);
        tiles.back()->SetFileDescriptor(file.get());
        pacer->Enqueue(tiles.back().get());
    }
    QSignalSpyCallbackSet hold{HoldSignal, nullptr, nullptr, nullptr};
    gSlowToTell = pacer->Worker();
    qt_register_signal_spy_callbacks(&hold);
    pacer->start();
    const bool ended = pacer->wait(120000);
    qt_register_signal_spy_callbacks(nullptr);
    gSlowToTell = nullptr;
    QVERIFY(ended);
    QCoreApplication::processEvents();
    for (auto& tile : tiles)
        QVERIFY(tile->IsDone());
}

// A tile made for a file of a ticked folder shows the tick before its
// thumbnail is made.
void TstThumbnails::newTileShowsItsFilesCheckAtOnce() {
    KrFileDescriptor file;
    file.SetName("a.jpg");
    file.mChecked = true;
    KrFileWidget tile;
    tile.SetFileDescriptor(&file);
    QVERIFY(tile.CheckBox()->isChecked());
    QVERIFY(!tile.IsDone());
}


#include "tst_thumbnails.moc"
