// Drawing helpers shared by the skin and icon painters: fonts, fitted text,
// four-state strips and the colours of each skin.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <functional>

class QPainter;

// One skin's palette; the skins differ only in these colours.
struct Palette {
    QColor base;    // buttons and accents
    QColor dark;    // title and bottom zones
    QColor light;   // tints behind cards
};

const Palette& paletteOf(int skin);

// The font of a caption. Chinese text names the CJK family explicitly: the
// default family has no Chinese glyphs and would draw boxes.
QFont captionFont(bool chinese, int pixelSize, bool bold);

// The largest font up to the given size whose text fits the width.
QFont fittedFont(const QString& text, bool chinese, int pixelSize, bool bold, qreal maxWidth);

// Text centred in a rectangle, shrunk to fit its width.
void drawCentredText(QPainter& p, const QRectF& box, const QString& text, bool chinese, int pixelSize,
                     bool bold, const QColor& colour);

QImage blankImage(int width, int height);

// A strip of four equal pictures, normal, hover, pressed and disabled, left to
// right. The painter of one state draws into a cell that starts at 0,0.
enum ButtonState { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };
using StatePainter = std::function<void(QPainter&, const QRectF& cell, ButtonState state)>;
QImage drawStrip(int width, int height, const StatePainter& paintState);

// Fill of a solid button in a state: lighter when hovered, darker when pressed,
// grey when disabled.
QColor stateFill(const QColor& base, ButtonState state);

// Writes a PNG at the highest compression; false when it cannot be written.
bool savePng(const QImage& image, const QString& path);
