// What a found file becomes in the preview panel and in a thumbnail tile:
// nothing, a picture, a text or its type's icon. Plain functions, run on the
// preview and thumbnail workers; the callers bring their own read lock and
// size rule.
#pragma once

#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>

class KrFileDescriptor;
class KrPreview;

class KrPreviewRules {
public:
    KrPreviewRules() = delete;

    // What a file becomes: nothing (its data read empty), a picture, a text
    // or its type's icon.
    struct Result {
        enum Kind { None, Picture, Text, Icon };
        Kind kind = None;
        QImage image;  // Picture and Icon
        QString text;  // Text
    };
    // The size a decoded picture of the given size is cut down to.
    typedef QSize (*FitRule)(const QSize& size);

    // Files whose data is larger are never read (bytes).
    static const uint64_t kMaxReadSize = 104857600;
    // Length handed to the previewers (bytes).
    static const int kTextLength = 1024;
    // Longest edge a preview picture keeps (pixels).
    static const int kMaxPictureEdge = 1000;
    // Pictures are refused above this many pixels (about 256 MiB decoded) ...
    static const int64_t kMaxFullDecodePixels = 64LL * 1024 * 1024;
    // ... except single-scan JPEGs, decoded in one pass straight to a smaller
    // size (down to 1/8), which are refused above this many. Progressive or
    // multi-scan JPEGs are not: their decoder keeps the coefficients of the
    // whole picture (2 to 6 bytes a pixel) whatever the output size.
    static const int64_t kMaxScaledDecodePixels = 1024LL * 1024 * 1024;

    // The preview's own read lock: held around its whole-file reads only.
    // The thumbnails hold theirs (KrFileThumbailThread::ReadLock).
    static QMutex& PreviewReadLock();
    // Whether the upper-cased extension names a picture format.
    static bool IsImageExtension(const std::string& upperExtension);
    // The resource path of the program's own icon for an extension (named
    // upper-case in the icon folder).
    static QString TypeIconPath(const QString& extension);
    // The icon of the file's type from the icon folder, or the generic icon.
    static QImage FileTypeIcon(const KrFileDescriptor* file);
    // The preview's size rule: width, then height, at most 1000 pixels.
    static QSize FitPreview(const QSize& size);
    // Decodes bytes as a picture of the named format, cut down by fit; a null
    // image when it does not decode or is too large to decode.
    static QImage DecodePicture(const QByteArray& bytes, const std::string& upperExtension, FitRule fit);
    // What the file becomes; readLock is held around the whole-file read.
    // Not guarded: the callers run it under the fault guard.
    static Result BuildResult(KrPreview* previewers, KrFileDescriptor* file, QMutex& readLock, FitRule fit);
};
