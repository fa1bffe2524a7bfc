// The thumbnail grid inside the view's scroll area. It holds the folder's
// files and makes tiles only for the rows in view plus one view height above
// and below (a folder of a carving scan can hold tens of thousands of files);
// the rows without tiles are stood in for by two spacers of the flow layout,
// so the grid keeps the height of all its rows. Tiles that scroll out of the
// window are reused for the files that scroll in.
#pragma once

#include <QMutex>
#include <QList>
#include <QVector>
#include <QWidget>

class QScrollArea;
class QSpacerItem;
class QTimer;
class KrFileDescriptor;
class KrFileWidget;
class KrFlowLayout;
class KrThumbailGenerationThread;

class KrThumbailWidget : public QWidget {
    Q_OBJECT

public:
    explicit KrThumbailWidget(QWidget* parent = nullptr);
    ~KrThumbailWidget() override;

    void SetScrollArea(QScrollArea* area);

    // Adds a file of the shown folder; its tile is made when it comes into view.
    void AddFile(KrFileDescriptor* file);
    // Adds a tile to the layout and to the tile list.
    void AddFileWidget(KrFileWidget* tile);
    // Queues every tile (last to first), starts the timer and queues the
    // tiles in view.
    void StartGeneration();
    // Stops the timer and the pacer; waits (10 ms steps) for the pacer to
    // end, then for its worker.
    void StopGeneration();
    // Stops the timer; empties the finished list and the work queue.
    void ClearQueues();
    // Stops, empties the queues, and removes every file and tile.
    void Clear();
    // Appends the tiles whose top lies in the visible band, last to first,
    // and starts the pacer.
    void QueueVisibleFiles();
    // Every file's checked flag and every tile's box.
    void SetAllChecked(bool checked);
    // Every tile's box from its file's flag, after the flags changed.
    void ShowCheckStates();

    // Pacer side: a tile whose worker has ended.
    void AppendFinished(KrFileWidget* tile);

    // Whether a tile of height h at top y lies in the band that starts at
    // bandTop and is bandHeight high.
    static bool InBand(int bandTop, int bandHeight, int y, int h);

    KrFlowLayout* FlowLayout() const { return mLayout; }
    KrThumbailGenerationThread* Pacer() const { return mPacer; }
    const QList<KrFileWidget*>& Tiles() const { return mTiles; }
    // The tiles in the layout, in file order.
    const QList<KrFileWidget*>& ShownTiles() const { return mShown; }
    int FileCount() const { return mFiles.size(); }

public slots:
    void UpdateGUI();
    void SliderMoved(int value);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    // Recomputes which files get tiles; requeues when that changed.
    void UpdateWindow();

private:
    void ScheduleWindowUpdate();
    int Columns() const;

    KrFlowLayout* mLayout;
    QList<KrFileWidget*> mTiles;  // every tile, in the order of creation
    QScrollArea* mScrollArea;
    QTimer* mTimer;
    QVector<KrFileWidget*> mFinished;
    QMutex mFinishedMutex;  // guards mFinished: the pacer fills it, the GUI thread empties it
    KrThumbailGenerationThread* mPacer;

    QVector<KrFileDescriptor*> mFiles;  // the folder's files, in order
    QList<KrFileWidget*> mShown;        // tiles of mFiles[mFirst ...], in order
    int mFirst;
    int mColumns;
    int mRows;
    bool mWindowUpdatePending;
};
