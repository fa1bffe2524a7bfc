/*
 * Puts the thumbnail grid in a resizable scroll area and passes the results page's calls on to it;
 * only AddFile adds logic of its own, keeping folders and null descriptors out of the grid.
 */
#include "KrThumbailView.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

#include "KrThumbailWidget.h"
#include "develop/middlelevel/KrFileDescriptor.h"

KrThumbailView::KrThumbailView(QWidget* parent) : QWidget(parent) {
    mScrollArea = new QScrollArea(this);
    mScrollArea->setWidgetResizable(true);
    mGrid = new KrThumbailWidget(mScrollArea);
    mScrollArea->setWidget(mGrid);
    mGrid->SetScrollArea(mScrollArea);
    // Dragging the slider queues the tiles now in view; SetScrollArea also hooks valueChanged to
    // the grid's window update.
    connect(mScrollArea->verticalScrollBar(), &QScrollBar::sliderMoved, mGrid, &KrThumbailWidget::SliderMoved);
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->addWidget(mScrollArea);
    layout->setContentsMargins(0, 0, 0, 0);
}

void KrThumbailView::AddFile(KrFileDescriptor* file) {
    if (file != nullptr && !file->IsDirectory())
        mGrid->AddFile(file);
}

void KrThumbailView::Restart() {
    // The pacer and its worker are waited for before the queues are emptied, so no run takes a
    // tile from a queue while it is cleared; StartGeneration then queues the window again.
    mGrid->StopGeneration();
    mGrid->ClearQueues();
    mGrid->StartGeneration();
}

void KrThumbailView::Stop() { mGrid->StopGeneration(); }

void KrThumbailView::ClearQueues() { mGrid->ClearQueues(); }

void KrThumbailView::Clear() { mGrid->Clear(); }

void KrThumbailView::SetAllChecked(bool checked) { mGrid->SetAllChecked(checked); }

void KrThumbailView::ShowCheckStates() { mGrid->ShowCheckStates(); }
