// The thumbnail view of the results page: a scroll area around the grid of
// tiles of one folder's files.
#pragma once

#include <QWidget>

class QScrollArea;
class KrFileDescriptor;
class KrThumbailWidget;

class KrThumbailView : public QWidget {
    Q_OBJECT

public:
    explicit KrThumbailView(QWidget* parent = nullptr);

    // A file gets a tile (made when it comes into view); a folder none.
    void AddFile(KrFileDescriptor* file);
    // Stops, empties the queues and starts making thumbnails again.
    void Restart();
    void Stop();
    void ClearQueues();
    void Clear();
    void SetAllChecked(bool checked);
    void ShowCheckStates();

    KrThumbailWidget* Grid() const { return mGrid; }
    QScrollArea* ScrollArea() const { return mScrollArea; }

private:
    KrThumbailWidget* mGrid;
    QScrollArea* mScrollArea;
};
