// The thumbnail worker: makes one tile's thumbnail (picture, start of the
// text, or the type's icon) off the GUI thread. One instance serves every
// tile, bound to one tile at a time by the pacer.
#pragma once

#include <QMutex>
#include <QSize>
#include <QThread>
#include <cstdint>

class KrFileDescriptor;
class KrFileThumbailLabel;
class KrPreview;

class KrFileThumbailThread : public QThread {
    Q_OBJECT

public:
    explicit KrFileThumbailThread(QObject* parent = nullptr);
    ~KrFileThumbailThread() override;

    // Set while the worker is not running; neither is owned.
    void SetLabel(KrFileThumbailLabel* label) { mLabel = label; }
    void SetFile(KrFileDescriptor* file) { mFile = file; }

    // The thumbnails' own read lock, apart from the preview's.
    static QMutex& ReadLock();
    // A picture is decoded to fit the label: height, then width, at most 150.
    static QSize FitThumbnail(const QSize& size);
    // The log line of a fault caught while making a thumbnail.
    static void LogFault(uint32_t code, uint32_t flags);
    // Leaves the icon of the file's type in the label as the made picture.
    void ShowFileTypeIcon();

protected:
    void run() override;

private:
    KrFileThumbailLabel* mLabel;
    KrFileDescriptor* mFile;
    KrPreview* mPreviewers;  // owned; never shared with another thread
};
