// A tile's thumbnail label. It also holds the result that the thumbnail
// worker leaves for the GUI thread, stamped with the file it was made for
// (tiles are reused for other files while the grid scrolls).
#pragma once

#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QString>

class KrFileDescriptor;

class KrFileThumbailLabel : public QLabel {
    Q_OBJECT

public:
    explicit KrFileThumbailLabel(QWidget* parent = nullptr);

    // Worker side: a text or a picture for file (the picture as an image:
    // pixmaps belong to the GUI thread); MarkMade records that the worker
    // ended its run for file, with or without a result.
    void StoreText(const QString& text, const KrFileDescriptor* file);
    void StoreImage(const QImage& image, const KrFileDescriptor* file);
    void MarkMade(const KrFileDescriptor* file);

    // GUI side: shows a waiting result made for file and drops one made for
    // another file; true when a run for file has ended.
    bool ApplyResult(const KrFileDescriptor* file);
    // Back to the placeholder, forgetting any waiting result.
    void ShowPlaceholder();

    static const int kEdge = 150;  // label size, pixels

public slots:
    void Update();
    void ClearPreview();

private:
    void ApplyText();
    void ApplyImage();

    bool mTextReady;
    bool mPictureReady;
    QString mText;
    QImage mPicture;
    QMutex mTextMutex;     // guards mTextReady, mText, mTextFile
    QMutex mPictureMutex;  // guards mPictureReady, mPicture, mPictureFile, mMadeFor
    const KrFileDescriptor* mTextFile;
    const KrFileDescriptor* mPictureFile;
    const KrFileDescriptor* mMadeFor;
};
