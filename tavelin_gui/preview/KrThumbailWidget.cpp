#include "KrThumbailWidget.h"
#include "KrWorkerPriority.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTimer>
#include <QWheelEvent>

#include "KrFileThumbailThread.h"
#include "KrFileWidget.h"
#include "KrFlowLayout.h"
#include "KrThumbailGenerationThread.h"
#include "develop/middlelevel/KrFileDescriptor.h"

namespace {

const int kSpacing = 5;              // pixels between tiles and rows
const int kUpdateIntervalMs = 1000;  // UpdateGUI's timer
const double kVisibleShare = 0.7;    // share of a tile's height that may lie above the band
// Wider than any grid, so a spacer always has its row to itself.
const int kSpacerWidth = 1 << 20;

QSpacerItem* RowSpacer(int height) {
    return new QSpacerItem(kSpacerWidth, height, QSizePolicy::Ignored, QSizePolicy::Ignored);
}

}  // namespace

KrThumbailWidget::KrThumbailWidget(QWidget* parent)
    : QWidget(parent),
      mScrollArea(nullptr),
      mFirst(0),
      mColumns(0),
      mRows(0),
      mWindowUpdatePending(false) {
    mLayout = new KrFlowLayout(0, kSpacing, kSpacing);
    setLayout(mLayout);
    mPacer = new KrThumbailGenerationThread(this);
    mPacer->SetGrid(this);
    mTimer = new QTimer(this);
    mTimer->setInterval(kUpdateIntervalMs);
    mTimer->setSingleShot(false);
    connect(mTimer, &QTimer::timeout, this, &KrThumbailWidget::UpdateGUI);
}

KrThumbailWidget::~KrThumbailWidget() {
    if (mPacer->isRunning()) {
        mPacer->Stop();
        QThread::msleep(50);
    }
    while (mPacer->isRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The worker goes with the pacer, before the tiles: no tile may wait
    // for it afterwards.
    mPacer->Worker()->wait();
    // Tiles a Clear let go of are still children until the event loop runs.
    for (KrFileWidget* tile : findChildren<KrFileWidget*>(QString(), Qt::FindDirectChildrenOnly))
        tile->SetThread(nullptr);
}

void KrThumbailWidget::SetScrollArea(QScrollArea* area) {
    mScrollArea = area;
    // Every kind of scrolling moves the window of tiles, not only the slider.
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &KrThumbailWidget::UpdateWindow);
}

void KrThumbailWidget::AddFile(KrFileDescriptor* file) {
    mFiles.append(file);
    ScheduleWindowUpdate();
}

void KrThumbailWidget::AddFileWidget(KrFileWidget* tile) {
    mLayout->addWidget(tile);
    mTiles.append(tile);
}

void KrThumbailWidget::StartGeneration() {
    UpdateWindow();
    for (int i = mShown.size() - 1; i >= 0; --i)
        mPacer->Enqueue(mShown.at(i));
    mTimer->start();
    if (!mShown.isEmpty())
        QueueVisibleFiles();
}

void KrThumbailWidget::StopGeneration() {
    mTimer->stop();
    mPacer->Stop();
    while (mPacer->isRunning())
        QThread::msleep(10);
    // The tiles and their files may go once this returns.
    mPacer->Worker()->wait();
}

void KrThumbailWidget::ClearQueues() {
    mTimer->stop();
    {
        QMutexLocker lock(&mFinishedMutex);
        mFinished.clear();
    }
    mPacer->ClearQueue();
}

void KrThumbailWidget::Clear() {
    StopGeneration();
    ClearQueues();
    // Spare tiles are outside the layout; the layout removes its own.
    for (KrFileWidget* tile : mTiles)
        if (!mShown.contains(tile)) {
            tile->hide();
            tile->deleteLater();
        }
    mTiles.clear();
    mShown.clear();
    mFiles.clear();
    mLayout->RemoveAllWidgets();
    mFirst = 0;
    mColumns = 0;
    mRows = 0;
}

bool KrThumbailWidget::InBand(int bandTop, int bandHeight, int y, int h) {
    return bandTop + bandHeight >= y && bandTop <= y + kVisibleShare * h;
}

void KrThumbailWidget::QueueVisibleFiles() {
    int bandTop = 0;
    int bandHeight = height();
    if (mScrollArea != nullptr) {
        const QScrollBar* bar = mScrollArea->verticalScrollBar();
        const int minimum = bar->minimum();
        const int maximum = bar->maximum();
        if (minimum < maximum) {
            const int viewHeight = mScrollArea->viewport()->height();
            bandHeight = viewHeight;
            bandTop = static_cast<int>(double(height() - viewHeight) * (bar->value() - minimum) / (maximum - minimum));
        }
    }
    for (int i = mShown.size() - 1; i >= 0; --i) {
        KrFileWidget* tile = mShown.at(i);
        if (InBand(bandTop, bandHeight, tile->y(), tile->height()))
            mPacer->Enqueue(tile);
    }
    mPacer->StartIfIdle(kKrWorkerStartPriority);
}

void KrThumbailWidget::SetAllChecked(bool checked) {
    // Files without a tile just now get the flag too.
    for (KrFileDescriptor* file : mFiles)
        file->mChecked = checked;
    mLayout->SetAllChecked(checked);
}

void KrThumbailWidget::ShowCheckStates() {
    for (KrFileWidget* tile : qAsConst(mShown))
        tile->ShowCheckState();
}

void KrThumbailWidget::AppendFinished(KrFileWidget* tile) {
    QMutexLocker lock(&mFinishedMutex);
    mFinished.append(tile);
}

void KrThumbailWidget::UpdateGUI() {
    for (;;) {
        KrFileWidget* tile;
        {
            QMutexLocker lock(&mFinishedMutex);
            if (mFinished.isEmpty())
                break;
            tile = mFinished.takeLast();
        }
        tile->update();
        tile->SetThread(nullptr);
    }
}

void KrThumbailWidget::SliderMoved(int /*value*/) {
    if (!mShown.isEmpty())
        QueueVisibleFiles();
}

void KrThumbailWidget::wheelEvent(QWheelEvent* event) {
    // Left unaccepted, so the scroll area still scrolls.
    event->ignore();
    if (!mShown.isEmpty())
        QueueVisibleFiles();
}

void KrThumbailWidget::paintEvent(QPaintEvent* /*event*/) {}

void KrThumbailWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ScheduleWindowUpdate();
    if (!mShown.isEmpty())
        QueueVisibleFiles();
}

void KrThumbailWidget::ScheduleWindowUpdate() {
    if (mWindowUpdatePending)
        return;
    mWindowUpdatePending = true;
    QTimer::singleShot(0, this, &KrThumbailWidget::UpdateWindow);
}

int KrThumbailWidget::Columns() const {
    int left, top, right, bottom;
    mLayout->getContentsMargins(&left, &top, &right, &bottom);
    const int width = this->width() - left - right;
    // As the flow layout wraps: a tile must end inside the last pixel column.
    return qMax(1, (width + kSpacing - 1) / (KrFileWidget::TileSize().width() + kSpacing));
}

void KrThumbailWidget::UpdateWindow() {
    mWindowUpdatePending = false;
    const int count = mFiles.size();
    const int pitch = KrFileWidget::TileSize().height() + kSpacing;
    const int columns = Columns();
    const int rows = (count + columns - 1) / columns;
    int viewTop = 0;
    int viewHeight = height();
    if (mScrollArea != nullptr) {
        viewTop = mScrollArea->verticalScrollBar()->value();
        viewHeight = mScrollArea->viewport()->height();
    }
    // One view height of rows above and below what is in view.
    const int margin = viewHeight / pitch + 1;
    int firstRow = 0;
    int lastRow = -1;
    if (rows > 0) {
        firstRow = qBound(0, viewTop / pitch - margin, rows - 1);
        lastRow = qBound(firstRow, (viewTop + viewHeight) / pitch + margin, rows - 1);
    }
    const int first = firstRow * columns;
    const int end = qMin(count, (lastRow + 1) * columns);
    if (first == mFirst && end - first == mShown.size() && columns == mColumns && rows == mRows)
        return;

    // Tiles keep the files they show when those stay in the window.
    QList<KrFileWidget*> spare;
    QHash<KrFileDescriptor*, KrFileWidget*> kept;
    for (KrFileWidget* tile : mTiles) {
        if (mShown.contains(tile) && tile->FileDescriptor() != nullptr)
            kept.insert(tile->FileDescriptor(), tile);
        else
            spare.append(tile);
    }
    QList<KrFileWidget*> shown;
    QVector<int> unfilled;
    for (int i = first; i < end; ++i) {
        KrFileWidget* tile = kept.take(mFiles.at(i));
        if (tile == nullptr)
            unfilled.append(shown.size());
        shown.append(tile);
    }
    spare.append(kept.values());
    for (int slot : unfilled) {
        KrFileWidget* tile;
        if (!spare.isEmpty()) {
            tile = spare.takeFirst();
        } else {
            tile = new KrFileWidget(this);
            AddFileWidget(tile);
        }
        tile->SetFileDescriptor(mFiles.at(first + slot));
        shown[slot] = tile;
    }
    for (KrFileWidget* tile : spare) {
        tile->hide();
        tile->SetFileDescriptor(nullptr);
    }

    while (QLayoutItem* item = mLayout->takeAt(0))
        delete item;
    if (firstRow > 0)
        mLayout->addItem(RowSpacer(firstRow * pitch - kSpacing));
    for (KrFileWidget* tile : shown) {
        mLayout->addWidget(tile);
        tile->show();
    }
    if (rows - 1 - lastRow > 0)
        mLayout->addItem(RowSpacer((rows - 1 - lastRow) * pitch - kSpacing));
    mLayout->invalidate();
    mLayout->activate();

    mShown = shown;
    mFirst = first;
    mColumns = columns;
    mRows = rows;

    // While thumbnails are made, the queue follows the window: its tiles,
    // those in view first.
    if (mTimer->isActive() && !mShown.isEmpty()) {
        mPacer->ClearQueue();
        for (int i = mShown.size() - 1; i >= 0; --i)
            if (!mShown.at(i)->IsDone())
                mPacer->Enqueue(mShown.at(i));
        QueueVisibleFiles();
    }
}
