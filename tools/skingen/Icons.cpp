/*
 * Paints the icons shared by every skin and writes them as PNG files into a given folder.
 * writePublicSet walks the type-family table and draws one file icon per extension in that
 * family's band colour. It then adds the lower-case XLS icon, a blank file icon, the folder, the
 * disk and the thumbnail placeholder. writeProtectedSet writes the no-file banner and the same
 * placeholder. Both add every file name they attempt to the caller's list, even when a write
 * fails, and report failure through their return value only after all files have been tried.
 */
#include "Icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "Paint.h"

namespace {

// Pairs a band colour with the upper-case extensions drawn in it; each extension becomes one icon
// named after it, such as DOC.png.
struct TypeFamily {
    QColor band;
    QStringList extensions;
};

// One band colour per family of file types, so a glance tells them apart.
const QList<TypeFamily>& typeFamilies() {
    // Built once on first call; the list order is the order in which writePublicSet writes the
    // icons.
    static const QList<TypeFamily> families = {
        {QColor(0x2b, 0x6c, 0xd4), {"DOC", "DOCX", "RTF", "TXT"}},               // text documents
        {QColor(0xd9, 0x3a, 0x32), {"PDF"}},                                     // printable documents
        {QColor(0xe4, 0x7a, 0x1c), {"HTML"}},                                    // web pages
        {QColor(0x1f, 0x8f, 0x4e), {"XLSX"}},                                    // spreadsheets
        {QColor(0xd0, 0x57, 0x2a), {"PPT", "PPTX"}},                             // presentations
        {QColor(0x8a, 0x4f, 0xd1), {"BMP", "GIF", "JPEG", "JPG", "PNG"}},        // pictures
        {QColor(0xc2, 0x2f, 0x7a), {"3GP", "AMV", "AVI", "MOV", "MP2V", "MP4", "MPEG", "RM", "RMVB"}},  // video
        {QColor(0xb8, 0x3a, 0x52), {"FLA", "SWF"}},                              // animations
        {QColor(0x12, 0x93, 0x9e), {"MP3", "WAV"}},                              // audio
        {QColor(0x8c, 0x6a, 0x2f), {"RAR", "ZIP"}},                              // archives
    };
    return families;
}

// A page with a folded corner; a coloured band with the extension when one is given.
QImage fileIcon(const QString& label, const QColor& band) {
    const int side = 128;
    QImage image = blankImage(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Page bounds inside the 128 square are 84 wide (x 22 to 106) and 112 tall (y 8 to 120). A
    // 26-pixel fold is cut from the top-right corner, and the other three corners are rounded by
    // 6.
    const qreal l = 22, t = 8, r = 106, b = 120, fold = 26;
    QPainterPath page;
    page.moveTo(l + 6, t);
    page.lineTo(r - fold, t);
    page.lineTo(r, t + fold);
    page.lineTo(r, b - 6);
    page.quadTo(r, b, r - 6, b);
    page.lineTo(l + 6, b);
    page.quadTo(l, b, l, b - 6);
    page.lineTo(l, t + 6);
    page.quadTo(l, t, l + 6, t);
    p.setPen(QPen(QColor(0xc4, 0xcb, 0xd4), 2));
    p.setBrush(QColor(0xfb, 0xfc, 0xfd));
    p.drawPath(page);
    // The fold triangle is drawn after the page so its darker fill covers the cut corner; its
    // inner corner is rounded by 4.
    QPainterPath corner;
    corner.moveTo(r - fold, t);
    corner.lineTo(r - fold, t + fold - 4);
    corner.quadTo(r - fold, t + fold, r - fold + 4, t + fold);
    corner.lineTo(r, t + fold);
    corner.closeSubpath();
    p.setBrush(QColor(0xdf, 0xe4, 0xea));
    p.drawPath(corner);
    // Text lines above the band.
    p.setPen(QPen(QColor(0xd5, 0xdb, 0xe2), 4, Qt::SolidLine, Qt::RoundCap));
    // Three grey lines at y 30, 42 and 54; the first stops at x 72 instead of 92, so it is shorter
    // than the other two.
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(l + 14, t + 22 + i * 12), QPointF(r - (i == 0 ? 34 : 14), t + 22 + i * 12));
    if (!label.isEmpty()) {
        // The band runs from y 66 to 104 and reaches 8 pixels past each side of the page (x 14 to
        // 114). That leaves the label 100 pixels less the 4 that drawCentredText keeps for
        // margins, and a long extension is shrunk to fit that width.
        const QRectF bandRect(l - 8, 66, r - l + 16, 38);
        p.setPen(Qt::NoPen);
        p.setBrush(band);
        p.drawRoundedRect(bandRect, 5, 5);
        drawCentredText(p, bandRect, label, false, 26, true, Qt::white);
    } else {
        // With no label the band colour goes unused, and four more text lines fill the same area
        // at y 66, 78, 90 and 102.
        p.setPen(QPen(QColor(0xd5, 0xdb, 0xe2), 4, Qt::SolidLine, Qt::RoundCap));
        for (int i = 3; i < 7; ++i) p.drawLine(QPointF(l + 14, t + 22 + i * 12), QPointF(r - 14, t + 22 + i * 12));
    }
    return image;
}

// A back shape with a tab at its top-left is drawn first, then a shorter front panel over it, so
// the tab shows only above the panel. The translucent white strip at y 36 lies across the top of
// the front panel.
QImage folderIcon() {
    QImage image = blankImage(96, 96);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor back(0xe8, 0xa9, 0x2c), front(0xf7, 0xc5, 0x4a);
    QPainterPath tab;
    tab.moveTo(8, 22);
    tab.quadTo(8, 16, 14, 16);
    tab.lineTo(36, 16);
    tab.lineTo(44, 24);
    tab.lineTo(82, 24);
    tab.quadTo(88, 24, 88, 30);
    tab.lineTo(88, 74);
    tab.lineTo(8, 74);
    tab.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawPath(tab);
    p.setBrush(front);
    p.drawRoundedRect(QRectF(8, 32, 80, 48), 5, 5);
    p.setBrush(QColor(0xff, 0xff, 0xff, 70));
    p.drawRect(QRectF(8, 36, 80, 3));
    return image;
}

QImage hardDiskIcon() {
    QImage image = blankImage(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient spans y 18 to 48, the same vertical range as the drive body, so its whole
    // light-to-dark range falls on the body.
    QLinearGradient body(0, 18, 0, 48);
    body.setColorAt(0, QColor(0x9a, 0xa5, 0xb1));
    body.setColorAt(1, QColor(0x6b, 0x76, 0x82));
    p.setPen(QPen(QColor(0x4e, 0x57, 0x61), 1.5));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(5, 18, 54, 30), 5, 5);
    p.setPen(QPen(QColor(0x4e, 0x57, 0x61), 1.2));
    p.drawLine(QPointF(9, 38), QPointF(55, 38));
    p.setPen(Qt::NoPen);
    // A green light at the right of the lower band, then four small slots at its left drawn in the
    // outline colour.
    p.setBrush(QColor(0x3c, 0xd0, 0x70));
    p.drawEllipse(QPointF(50, 43), 2.4, 2.4);
    p.setBrush(QColor(0x4e, 0x57, 0x61));
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(12 + i * 5, 41, 2.5, 4));
    return image;
}

// A 291 by 43 strip in the chosen language: a warm circle holding an exclamation mark, then the
// message shrunk until it is at most 240 pixels wide.
QImage noFileBanner(bool chinese) {
    QImage image = blankImage(291, 43);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor warm(0xe0, 0x8a, 0x1e);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xfd, 0xf3, 0xe4));
    // Inset by half a pixel so the 290 by 42 rounded rectangle stays inside the 291 by 43 image.
    p.drawRoundedRect(QRectF(0.5, 0.5, 290, 42), 6, 6);
    p.setBrush(warm);
    p.drawEllipse(QPointF(22, 21.5), 12, 12);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    // The round-capped 3-pixel pen turns the short line into the mark's stem and the single point
    // into its dot.
    p.drawLine(QPointF(22, 15), QPointF(22, 23));
    p.drawPoint(QPointF(22, 28.5));
    const QString text = QString::fromUtf8(chinese ? "未能找到可恢复的文件" : "No recoverable files found");
    p.setFont(fittedFont(text, chinese, 18, true, 240));
    p.setPen(QColor(0x8a, 0x4b, 0x08));
    p.drawText(QRectF(42, 0, 244, 43), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

}  // namespace

// A 100-pixel square grey card with a picture sign; both writePublicSet and writeProtectedSet save
// it as preview.png.
QImage previewPlaceholder() {
    QImage image = blankImage(100, 100);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xb8, 0xbf, 0xc7), 2));
    p.setBrush(QColor(0xf1, 0xf3, 0xf5));
    p.drawRoundedRect(QRectF(3, 3, 94, 94), 6, 6);
    // A picture glyph: frame, sun and hills.
    const QColor ink(0xa3, 0xab, 0xb5);
    p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(24, 28, 52, 44), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(38, 42), 5, 5);
    QPolygonF hills;
    hills << QPointF(28, 68) << QPointF(44, 52) << QPointF(54, 62) << QPointF(62, 54) << QPointF(72, 68);
    p.drawPolygon(hills);
    return image;
}

bool writePublicSet(const QString& dir, QStringList* written) {
    bool ok = true;
    // savePng comes before && so every file is attempted even after an earlier failure; the name
    // is recorded whatever the outcome.
    const auto save = [&](const QImage& image, const QString& name) {
        ok = savePng(image, dir + QLatin1Char('/') + name) && ok;
        written->append(name);
    };
    for (const TypeFamily& family : typeFamilies()) {
        // Extension names are used as written, so these files get upper-case names.
        for (const QString& ext : family.extensions) save(fileIcon(ext, family.band), ext + QStringLiteral(".png"));
    }
    // The old spreadsheet format has only a lower-case name.
    save(fileIcon(QStringLiteral("XLS"), QColor(0x1f, 0x8f, 0x4e)), QStringLiteral("xls.png"));
    // An empty label selects the page without a band, so the invalid colour is never painted.
    save(fileIcon(QString(), QColor()), QStringLiteral("file.png"));
    save(folderIcon(), QStringLiteral("folder.png"));
    save(hardDiskIcon(), QStringLiteral("harddisk.png"));
    // The thumbnail view looks its placeholder up here, not in the protected set.
    save(previewPlaceholder(), QStringLiteral("preview.png"));
    return ok;
}

bool writeProtectedSet(const QString& dir, bool chinese, QStringList* written) {
    // Both writes always run, because the second result is combined after the call; a failed
    // banner does not skip the placeholder.
    bool ok = savePng(noFileBanner(chinese), dir + QStringLiteral("/nofile.png"));
    ok = savePng(previewPlaceholder(), dir + QStringLiteral("/preview.png")) && ok;
    *written << QStringLiteral("nofile.png") << QStringLiteral("preview.png");
    return ok;
}
