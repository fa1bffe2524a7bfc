/*
 * Shows a fixed square tile: a placeholder at first, then a text or image preview of a found file.
 * Text and image results are stored under two separate mutexes, each tagged with the file it was
 * made for. ApplyResult, given the file now shown, drops results tagged for any other file and
 * then shows what is left. Each shown result is cleared, and ShowPlaceholder drops everything.
 */
#include "KrFileThumbailLabel.h"

#include <QMutexLocker>
#include <QPixmap>

#include "KrPreviewWidget.h"

namespace {

// The tile's placeholder, made once on the GUI thread.
const QPixmap& Placeholder() {
    // Built on the first call and scaled to the tile's height, so its width keeps the image's
    // proportions.
    static const QPixmap picture =
        QPixmap(":/images/public/preview.png").scaledToHeight(KrFileThumbailLabel::kEdge, Qt::SmoothTransformation);
    return picture;
}

}  // namespace

KrFileThumbailLabel::KrFileThumbailLabel(QWidget* parent)
    : QLabel(parent),
      mTextReady(false),
      mPictureReady(false),
      mTextFile(nullptr),
      mPictureFile(nullptr),
      mMadeFor(nullptr) {
    setStyleSheet("border: 1px solid black ; border-radius: 1px ;");
    setMargin(4);
    setWordWrap(true);
    setFixedSize(kEdge, kEdge);
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // Text thumbnails are found files' bytes: escaped, never markup.
    setTextFormat(Qt::RichText);
    setPixmap(Placeholder());
}

void KrFileThumbailLabel::StoreText(const QString& text, const KrFileDescriptor* file) {
    QMutexLocker lock(&mTextMutex);
    mText = text;
    mTextFile = file;
    mTextReady = true;
}

void KrFileThumbailLabel::StoreImage(const QImage& image, const KrFileDescriptor* file) {
    QMutexLocker lock(&mPictureMutex);
    mPicture = image;
    mPictureFile = file;
    mPictureReady = true;
}

void KrFileThumbailLabel::MarkMade(const KrFileDescriptor* file) {
    QMutexLocker lock(&mPictureMutex);
    mMadeFor = file;
}

// Returns true only when MarkMade's last non-null file is this same file; after MarkMade(a),
// ApplyResult(b) returns false and drops any text or image stored for a.
bool KrFileThumbailLabel::ApplyResult(const KrFileDescriptor* file) {
    {
        QMutexLocker lock(&mTextMutex);
        if (mTextReady && mTextFile != file) {
            mTextReady = false;
            mText.clear();
        }
    }
    {
        QMutexLocker lock(&mPictureMutex);
        if (mPictureReady && mPictureFile != file) {
            mPictureReady = false;
            mPicture = QImage();
        }
    }
    // Called only after both scoped locks are released, because Update takes these mutexes itself
    // and a QMutex is not recursive.
    Update();
    QMutexLocker lock(&mPictureMutex);
    return file != nullptr && mMadeFor == file;
}

void KrFileThumbailLabel::ShowPlaceholder() {
    {
        QMutexLocker lock(&mTextMutex);
        mTextReady = false;
        mText.clear();
    }
    {
        QMutexLocker lock(&mPictureMutex);
        mPictureReady = false;
        mPicture = QImage();
        // Reset so that ApplyResult returns false until MarkMade is called again.
        mMadeFor = nullptr;
    }
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    setPixmap(Placeholder());
}

void KrFileThumbailLabel::Update() {
    bool text;
    {
        QMutexLocker lock(&mTextMutex);
        text = mTextReady;
    }
    // Waiting text wins; a stored image stays pending and shows on a later call once no text
    // waits.
    if (text)
        ApplyText();
    else
        ApplyImage();
}

void KrFileThumbailLabel::ClearPreview() {}

void KrFileThumbailLabel::ApplyText() {
    QMutexLocker lock(&mTextMutex);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setPixmap(QPixmap());
    setText(KrPreviewWidget::PreviewTextToRichText(mText));
    mText.clear();
    mTextReady = false;
}

void KrFileThumbailLabel::ApplyImage() {
    QMutexLocker lock(&mPictureMutex);
    if (!mPictureReady)
        return;
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    QPixmap picture = QPixmap::fromImage(mPicture);
    // For a 100-pixel tile, a 400×200 image becomes 200×100 by height, then 100×50 by width,
    // keeping its proportions.
    if (picture.height() > height())
        picture = picture.scaledToHeight(height(), Qt::SmoothTransformation);
    if (picture.width() > width())
        picture = picture.scaledToWidth(width(), Qt::SmoothTransformation);
    setPixmap(picture);
    mPictureReady = false;
    mPicture = QImage();
}
