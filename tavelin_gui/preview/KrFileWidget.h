// One tile of the thumbnail grid: the thumbnail, a check box bound to the
// file's checked flag, and the file's name. Tiles are reused for other files
// as the grid scrolls, so a tile only shows results made for its current file.
#pragma once

#include <QSize>
#include <QWidget>
#include <atomic>

class QCheckBox;
class QLabel;
class KrFileDescriptor;
class KrFileThumbailLabel;
class KrFileThumbailThread;

class KrFileWidget : public QWidget {
    Q_OBJECT

public:
    explicit KrFileWidget(QWidget* parent = nullptr);
    ~KrFileWidget() override;

    // Every tile has this size, so the grid can place files it has no tile for.
    static QSize TileSize();

    // GUI thread. A different file puts the tile back to its placeholder.
    void SetFileDescriptor(KrFileDescriptor* file);
    KrFileDescriptor* FileDescriptor() const { return mFile; }
    // Binds the shared worker (its finished() then reaches this tile) or, with
    // null, forgets it. Called by the pacer while the worker is not running.
    void SetThread(KrFileThumbailThread* worker);
    // Starts the bound worker on this tile's file, at idle priority.
    void StartThread();
    // Whether the bound worker runs; false without one.
    bool IsThreadRunning() const;
    // Waits in 100 ms steps until the bound worker has ended.
    void WaitThread();
    // Sets the file's checked flag and the box.
    void SetChecked(bool checked);
    // The box from the file's flag.
    void ShowCheckState();
    bool IsDone() const { return mDone; }

    QCheckBox* CheckBox() const { return mCheckBox; }
    QLabel* NameLabel() const { return mNameLabel; }
    KrFileThumbailLabel* ThumbnailLabel() const { return mThumbnail; }

public slots:
    void SetFileChecked(bool checked);
    void UpdatePreviewWidget();
    void paintEvent(QPaintEvent* event) override;

private:
    QCheckBox* mCheckBox;
    QLabel* mNameLabel;
    KrFileThumbailLabel* mThumbnail;
    // Read by the pacer's thread as well.
    std::atomic<KrFileThumbailThread*> mThread;
    std::atomic<KrFileDescriptor*> mFile;
    std::atomic<bool> mDone;
};
