#include "KrPreviewRules.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "KrText.h"
#include "develop/middlelevel/KrFileDescriptor.h"
#include "develop/middlelevel/KrPreview.h"
#include "platform/guarded_lock.h"

namespace {

const char* const kImageExtensions[] = {"BMP", "JPG", "PNG", "TIF", "TIFF", "GIF", "JPEG"};
const char kIconFolder[] = ":/images/public/";

// The other edge as scaledToWidth/scaledToHeight give it (rounded).
int ScaledEdge(int edge, double factor) { return qMax(1, qRound(edge * factor)); }

// Whether the bytes are a JPEG the decoder reads in one pass: a sequential
// Huffman frame (SOF0/SOF1) whose first scan holds every component. Walks
// the marker segments up to the first scan, within the bytes.
bool IsSingleScanJpeg(const QByteArray& bytes) {
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    const int n = bytes.size();
    if (n < 2 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    int pos = 2;
    int components = 0;  // of the frame, once its header was seen
    for (;;) {
        if (pos >= n || p[pos] != 0xFF)
            return false;
        while (pos < n && p[pos] == 0xFF)  // fill bytes
            ++pos;
        if (pos >= n)
            return false;
        const uchar marker = p[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // no length
        if (pos + 2 > n)
            return false;
        const int length = (p[pos] << 8) | p[pos + 1];
        if (length < 2 || length > n - pos)
            return false;
        const uchar* body = p + pos + 2;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if ((marker != 0xC0 && marker != 0xC1) || components != 0 || length < 8)
                return false;
            components = body[5];
            if (components == 0)
                return false;
        } else if (marker == 0xDA) {
            return components != 0 && length >= 3 && body[0] == components;
        } else if (marker == 0xD8 || marker == 0xD9) {
            return false;
        }
        pos += length;
    }
}

}  // namespace

QMutex& KrPreviewRules::PreviewReadLock() {
    static QMutex lock;
    return lock;
}

bool KrPreviewRules::IsImageExtension(const std::string& upperExtension) {
    for (const char* known : kImageExtensions)
        if (upperExtension == known)
            return true;
    return false;
}

QString KrPreviewRules::TypeIconPath(const QString& extension) {
    return QString::fromLatin1(kIconFolder) + extension.toUpper() + QStringLiteral(".png");
}

QImage KrPreviewRules::FileTypeIcon(const KrFileDescriptor* file) {
    QImage icon(TypeIconPath(QString::fromUtf8(file->GetExtension().c_str())));
    if (icon.isNull() || icon.width() == 0 || icon.height() == 0)
        icon = QImage(QString::fromLatin1(kIconFolder) + "file.png");
    return icon;
}

QSize KrPreviewRules::FitPreview(const QSize& size) {
    QSize fit = size;
    if (fit.width() > kMaxPictureEdge)
        fit = QSize(kMaxPictureEdge, ScaledEdge(fit.height(), double(kMaxPictureEdge) / fit.width()));
    if (fit.height() > kMaxPictureEdge)
        fit = QSize(ScaledEdge(fit.width(), double(kMaxPictureEdge) / fit.height()), kMaxPictureEdge);
    return fit;
}

QImage KrPreviewRules::DecodePicture(const QByteArray& bytes, const std::string& upperExtension, FitRule fit) {
    QByteArray data(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QByteArray(upperExtension.c_str()).toLower());
    // The header's size decides before anything is allocated: a damaged or
    // hostile header can claim a picture of gigabytes.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QImage();
    const int64_t pixels = int64_t(size.width()) * size.height();
    // Only a picture past the full-decode limit needs its segments walked.
    if (pixels > kMaxFullDecodePixels &&
        (pixels > kMaxScaledDecodePixels || !reader.supportsOption(QImageIOHandler::ScaledSize) ||
         !IsSingleScanJpeg(bytes)))
        return QImage();
    const QSize target = fit(size);
    if (target != size)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return image;
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

KrPreviewRules::Result KrPreviewRules::BuildResult(KrPreview* previewers, KrFileDescriptor* file, QMutex& readLock,
                                                   FitRule fit) {
    Result result;
    const uint64_t size = file->GetDataSize();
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
        result.image = DecodePicture(bytes, extension, fit);
        if (!result.image.isNull()) {
            result.kind = Result::Picture;
            return result;
        }
    } else {
        std::string out;
        if (previewers->GeneratePreviewString(file, kTextLength, out) == 0) {
            result.text = krFromLocal8(std::string(out.c_str()));
            // An empty text would show nothing of this file: its icon does.
            if (!result.text.isEmpty()) {
                result.kind = Result::Text;
                return result;
            }
        }
    }
    result.kind = Result::Icon;
    result.image = FileTypeIcon(file);
    return result;
}
