// The preview worker: reads and decodes one found file off the GUI thread and
// leaves a picture, a text or the file type's icon in the preview panel. What
// a file becomes is decided by KrPreviewRules, shared with the thumbnails.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>

class KrFileDescriptor;
class KrPreview;
class KrPreviewView;

class KrPreviewThread : public QThread {
    Q_OBJECT

public:
    explicit KrPreviewThread(QObject* parent = nullptr);
    ~KrPreviewThread() override;

    // True from the first to the last step of a run.
    bool IsPreviewRunning() const { return mRunning; }

    KrFileDescriptor* mpFile;  // set by the results page before each start; not owned
    KrPreviewView* mpView;     // set once; not owned

protected:
    void run() override;

private:
    void MakePreview();
    void ShowFileTypeIcon();

    KrPreview* mPreviewers;  // owned; never shared with another thread
    std::atomic<bool> mRunning;
};
