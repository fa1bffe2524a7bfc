/*
 * Shared drawing helpers: palette lookup, caption fonts that shrink to fit a width, transparent
 * canvases, four-state button strips and PNG output. drawCentredText builds on fittedFont, which
 * builds on captionFont. drawStrip hands each state's cell to the caller's painter with the origin
 * moved to that cell.
 */
#include "Paint.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {
const char kChineseFamily[] = "WenQuanYi Micro Hei";
const char kLatinFamily[] = "DejaVu Sans";
}  // namespace

const Palette& paletteOf(int skin) {
    static const Palette palettes[5] = {
        {QColor(0x2f, 0x80, 0xed), QColor(0x1b, 0x4f, 0x9c), QColor(0xe8, 0xf1, 0xfd)},  // blue
        {QColor(0x1f, 0xa6, 0x7a), QColor(0x13, 0x5e, 0x48), QColor(0xe4, 0xf5, 0xef)},  // green
        {QColor(0xe8, 0x77, 0x2e), QColor(0x8f, 0x43, 0x14), QColor(0xfd, 0xef, 0xe5)},  // orange
        {QColor(0x7b, 0x5c, 0xd6), QColor(0x45, 0x31, 0x8c), QColor(0xef, 0xeb, 0xfb)},  // violet
        {QColor(0x12, 0x9e, 0xb0), QColor(0x23, 0x31, 0x40), QColor(0xe3, 0xf5, 0xf7)},  // graphite and cyan
    };
    // Any skin number outside 0 to 4 falls back to the first palette instead of reading past the
    // array.
    return palettes[skin < 0 || skin > 4 ? 0 : skin];
}

QFont captionFont(bool chinese, int pixelSize, bool bold) {
    QFont font(QString::fromLatin1(chinese ? kChineseFamily : kLatinFamily));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

QFont fittedFont(const QString& text, bool chinese, int pixelSize, bool bold, qreal maxWidth) {
    QFont font = captionFont(chinese, pixelSize, bold);
    // Tries each size from the requested one downward and keeps the first whose advance fits. If
    // none fits, the loop ends with the font at 7 pixels. A requested size of 6 or less skips the
    // loop and is returned unchanged.
    for (int size = pixelSize; size > 6; --size) {
        font.setPixelSize(size);
        if (QFontMetricsF(font).horizontalAdvance(text) <= maxWidth) break;
    }
    return font;
}

void drawCentredText(QPainter& p, const QRectF& box, const QString& text, bool chinese, int pixelSize,
                     bool bold, const QColor& colour) {
    // save and restore keep the fitted font and pen from leaking into the caller's later drawing.
    // Fitting to the width minus 4 leaves 2 pixels on each side.
    p.save();
    p.setFont(fittedFont(text, chinese, pixelSize, bold, box.width() - 4));
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
    p.restore();
}

QImage blankImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // QImage does not initialise its pixels, so the fill makes every untouched area transparent.
    image.fill(Qt::transparent);
    return image;
}

QImage drawStrip(int width, int height, const StatePainter& paintState) {
    QImage image = blankImage(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // For example, with a width of 556 the cells start at 0, 139, 278 and 417, each 139 wide.
    const int cellWidth = width / 4;
    for (int state = 0; state < 4; ++state) {
        p.save();
        const int left = state * width / 4;
        // The clip keeps one state's drawing out of its neighbours' cells, and the translation
        // lets the painter work from 0,0.
        p.setClipRect(left, 0, cellWidth, height);
        p.translate(left, 0);
        paintState(p, QRectF(0, 0, cellWidth, height), static_cast<ButtonState>(state));
        p.restore();
    }
    return image;
}

QColor stateFill(const QColor& base, ButtonState state) {
    switch (state) {
    // lighter(115) and darker(125) change the brightness by factors of 1.15 and 1.25; Normal
    // reaches default and keeps the base.
    case Hover: return base.lighter(115);
    case Pressed: return base.darker(125);
    case Disabled: return QColor(0xc3, 0xc8, 0xce);
    default: return base;
    }
}

// Converts from premultiplied to straight alpha, which is what PNG stores, before saving.
bool savePng(const QImage& image, const QString& path) {
    // Flat colours only need a few of the 32 bits; quality 0 asks for the
    // strongest zlib level.
    return image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG", 0);
}
