/*
 * Builds a preview of one found file on a worker thread and hands it to a view: a decoded and
 * shrunk picture, a text from the previewers, or an icon for the file type. run sets mRunning
 * around MakePreview, which marks the view not ready, builds the result inside KrGuarded and
 * stores text or image before marking it ready again. If the guarded build does not finish, the
 * file-type icon is shown. BuildResult and DecodePicture get the previewers, the file, the lock
 * and the fit rule as arguments and do not touch the thread's members. Every read of file data
 * takes the one mutex that ReadLock returns.
 */
#include "KrPreviewThread.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <cmath>

#include "KrPreviewView.h"
#include "KrText.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "develop/middlelevel/KrPreview.h"
#include "platform/guarded_lock.h"
#include "platform/seh_guard.h"

namespace {

// Matched whole and case-sensitive against an upper-cased extension, so "JPG" is found but "jpg"
// or "JPG " is not.
const char* const kImageExtensions[] = {"BMP", "JPG", "PNG", "TIF", "TIFF", "GIF", "JPEG"};
const char kIconFolder[] = ":/images/public/";

// The other edge as scaledToWidth/scaledToHeight give it (rounded).
int ScaledEdge(int edge, double factor) { return qMax(1, qRound(edge * factor)); }

}  // namespace

KrPreviewThread::KrPreviewThread(QObject* parent)
    : QThread(parent), mpFile(nullptr), mpView(nullptr), mPreviewers(new KrPreview()), mRunning(false) {}

// Waits for run to end before deleting the previewers, so MakePreview can never use them after
// they are freed.
KrPreviewThread::~KrPreviewThread() {
    wait();
    delete mPreviewers;
}

// A function-local static: one mutex for every instance of this thread, made on first use.
QMutex& KrPreviewThread::ReadLock() {
    static QMutex lock;
    return lock;
}

bool KrPreviewThread::IsImageExtension(const std::string& upperExtension) {
    for (const char* known : kImageExtensions)
        if (upperExtension == known)
            return true;
    return false;
}

// An extension such as "pdf" gives the resource PDF.png in kIconFolder; a missing, null or
// zero-sized image falls back to file.png there.
QImage KrPreviewThread::FileTypeIcon(const KrFileDescriptor* file) {
    const QString extension = QString::fromUtf8(file->GetExtension().c_str()).toUpper();
    QImage icon(QString::fromLatin1(kIconFolder) + extension + ".png");
    if (icon.isNull() || icon.width() == 0 || icon.height() == 0)
        icon = QImage(QString::fromLatin1(kIconFolder) + "file.png");
    return icon;
}

// Width is checked first, then height on the already shrunk size, so a picture too tall even after
// the width step is shrunk twice; ScaledEdge keeps each edge at least 1 pixel.
QSize KrPreviewThread::FitPreview(const QSize& size) {
    QSize fit = size;
    if (fit.width() > kMaxPictureEdge)
        fit = QSize(kMaxPictureEdge, ScaledEdge(fit.height(), double(kMaxPictureEdge) / fit.width()));
    if (fit.height() > kMaxPictureEdge)
        fit = QSize(ScaledEdge(fit.width(), double(kMaxPictureEdge) / fit.height()), kMaxPictureEdge);
    return fit;
}

// The reader is told the format by the lower-cased extension instead of guessing it from the
// bytes.
QImage KrPreviewThread::DecodePicture(const QByteArray& bytes, const std::string& upperExtension, FitRule fit) {
    QByteArray data(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QByteArray(upperExtension.c_str()).toLower());
    // The header's size decides before anything is allocated: a damaged or
    // hostile header can claim a picture of gigabytes.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QImage();
    // Computed in 64 bits so two large header edges cannot overflow an int product.
    const int64_t pixels = int64_t(size.width()) * size.height();
    // A reader that can decode straight to a smaller size is held to kMaxScaledDecodePixels, any
    // other to kMaxFullDecodePixels.
    const bool scaledDecode = reader.supportsOption(QImageIOHandler::ScaledSize);
    if (pixels > (scaledDecode ? kMaxScaledDecodePixels : kMaxFullDecodePixels))
        return QImage();
    const QSize target = fit(size);
    if (target != size)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // A reader may ignore setScaledSize, so the decoded image is scaled here to exactly the
    // target.
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

KrPreviewThread::Result KrPreviewThread::BuildResult(KrPreview* previewers, KrFileDescriptor* file, QMutex& readLock,
                                                     FitRule fit) {
    Result result;
    const uint64_t size = file->GetDataSize();
    // Directories and files over kMaxReadSize are never read; they get their icon at once.
    if (file->IsDirectory() || size > kMaxReadSize) {
        result.kind = Result::Icon;
        result.image = FileTypeIcon(file);
        return result;
    }
    const std::string extension = KrPreviewExtension(file);
    if (IsImageExtension(extension)) {
        QByteArray bytes;
        int got = 0;
        if (size > 0) {
            bytes.resize(static_cast<int>(size));
            KrGuardedLock<QMutex> lock(readLock);
            got = file->ReadData(bytes.data(), 0, size);
        }
        // An image file without data leaves no result (the tile keeps its
        // placeholder, the panel hides).
        if (got < 1)
            return result;
        // Only the bytes that came back: a short read leaves the tail unset.
        bytes.truncate(got);
        // A picture that will not decode falls through to the icon at the end.
        result.image = DecodePicture(bytes, extension, fit);
        if (!result.image.isNull()) {
            result.kind = Result::Picture;
            return result;
        }
    } else {
        std::string out;
        // Only a return of 0 counts; copying through c_str cuts the text at its first zero byte.
        if (previewers->GeneratePreviewString(file, kTextLength, out) == 0) {
            result.text = krFromLocal8(std::string(out.c_str()));
            // An empty text would show nothing of this file: its icon does.
            if (!result.text.isEmpty()) {
                result.kind = Result::Text;
                return result;
            }
        }
    }
    // Reached when an image does not decode, the previewers fail, or their text is empty.
    result.kind = Result::Icon;
    result.image = FileTypeIcon(file);
    return result;
}

void KrPreviewThread::run() {
    mRunning = true;
    MakePreview();
    mRunning = false;
}

void KrPreviewThread::MakePreview() {
    // The view stays not ready while the result is built, and stays so for a None result.
    mpView->SetReady(false);
    Result result;
    // A false result means the build did not run to its end; the second handler ignores both codes
    // it is given.
    const bool finished = KrGuarded([&] { result = BuildResult(mPreviewers, mpFile, ReadLock(), &FitPreview); },
                                    [](uint32_t, uint32_t) {});
    if (!finished) {
        ShowFileTypeIcon();
        return;
    }
    switch (result.kind) {
    case Result::None:
        return;
    case Result::Text:
        mpView->StoreText(result.text);
        break;
    case Result::Picture:
    case Result::Icon:
        mpView->StoreImage(result.image);
        break;
    }
    mpView->SetReady(true);
}

// The fallback after a failed build; unlike a None result it leaves the view ready.
void KrPreviewThread::ShowFileTypeIcon() {
    mpView->StoreImage(FileTypeIcon(mpFile));
    mpView->SetReady(true);
}
