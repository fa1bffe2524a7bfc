/*
 * Paints one skin's set of window pictures for a language and a palette index and writes them as
 * PNGs. writeSkinSet picks the palette and caption table, then calls one painter per file. Most
 * buttons go through drawStrip, so each file holds four side-by-side states drawn by a lambda that
 * chooses fill, edge and ink per state. Glyph helpers draw line icons scaled to a box, and
 * drawModeGlyph combines them into the six mode-card pictures. The edition titles from
 * editionTitles are written as title.txt and painted into title.png, one row each.
 */
#include "Skin.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "Paint.h"
#include "Texts.h"

namespace {

// Colours shared by the painters below: white ink, dark text, the window body, card edges and the
// greyed ink of disabled states.
const QColor kWhite(0xff, 0xff, 0xff);
const QColor kInk(0x2b, 0x33, 0x3d);
const QColor kBody(0xf4, 0xf6, 0xf9);
const QColor kCardEdge(0xd5, 0xdb, 0xe3);
const QColor kGreyInk(0x9a, 0xa3, 0xad);

// Takes the colour by value, so the caller's colour keeps its alpha.
QColor withAlpha(QColor colour, int alpha) {
    colour.setAlpha(alpha);
    return colour;
}

// A pressed button moves down and right by one pixel.
QRectF shifted(const QRectF& r, ButtonState state) {
    return state == Pressed ? r.translated(1, 1) : r;
}

// Round caps and joins give line glyphs rounded ends and corners at any width.
QPen roundPen(const QColor& colour, qreal width) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// --- glyphs, each drawn into a square box --------------------------------

void glyphMagnifier(QPainter& p, const QRectF& box, const QColor& colour, qreal pen) {
    // The lens centre sits at 42% of the side with a radius of 28%. The handle runs from 63% to 8%
    // short of the bottom-right corner, so it starts just outside the lens rim, which lies at
    // about 62% along the diagonal.
    const qreal s = box.width();
    const QPointF centre(box.left() + s * 0.42, box.top() + s * 0.42);
    p.setPen(roundPen(colour, pen));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, s * 0.28, s * 0.28);
    p.drawLine(QPointF(box.left() + s * 0.63, box.top() + s * 0.63), QPointF(box.right() - s * 0.08, box.bottom() - s * 0.08));
}

void glyphChevron(QPainter& p, const QRectF& box, const QColor& colour, qreal pen, bool left) {
    const qreal s = box.width();
    // Points left when left is set: the tip sits at 36% of the width and the open ends at 62%,
    // mirrored when pointing right. The ends are 20% in from the top and bottom.
    const qreal x0 = box.left() + s * (left ? 0.62 : 0.38);
    const qreal x1 = box.left() + s * (left ? 0.36 : 0.64);
    p.setPen(roundPen(colour, pen));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(x0, box.top() + s * 0.2);
    path.lineTo(x1, box.center().y());
    path.lineTo(x0, box.bottom() - s * 0.2);
    p.drawPath(path);
}

// An open circle with an arrow head: the "bring back" sign of the program.
void glyphRecoverArrow(QPainter& p, const QPointF& centre, qreal radius, const QColor& colour, qreal pen) {
    p.setPen(roundPen(colour, pen));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. The arc
    // runs from 120 to 400 degrees, leaving an 80-degree gap, and so ends at 40 degrees.
    const int startDeg = 120, spanDeg = 280;
    p.drawArc(ring, startDeg * 16, spanDeg * 16);
    const double end = (startDeg + spanDeg) * M_PI / 180.0;
    // Screen y grows downward, so the sine is subtracted to put the tip 40 degrees above the
    // rightward axis.
    const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
    // The head points along the arc's direction of travel (counter-clockwise).
    const QPointF along(-std::sin(end), -std::cos(end));
    // side is the outward radial direction at the tip. The head is a triangle whose apex lies 1.2
    // h ahead along the travel direction and whose base spans h on either side across the ring.
    // With pen 2.6, h is 4.68 and the apex sits about 5.6 pixels past the arc's end.
    const QPointF side(std::cos(end), -std::sin(end));
    const qreal h = pen * 1.8;
    QPolygonF head;
    head << tip + along * h * 1.2 << tip + side * h << tip - side * h;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(head);
}

void glyphTrash(QPainter& p, const QRectF& box, const QColor& colour, qreal pen) {
    const qreal s = box.width();
    const qreal l = box.left(), t = box.top();
    p.setPen(roundPen(colour, pen));
    p.setBrush(Qt::NoBrush);
    // The lid line sits at 22% of the height and the handle at 10%. The body path is left open at
    // the top, where the lid line closes it.
    p.drawLine(QPointF(l + s * 0.15, t + s * 0.22), QPointF(l + s * 0.85, t + s * 0.22));
    p.drawLine(QPointF(l + s * 0.4, t + s * 0.1), QPointF(l + s * 0.6, t + s * 0.1));
    QPainterPath body;
    body.moveTo(l + s * 0.22, t + s * 0.3);
    body.lineTo(l + s * 0.28, t + s * 0.92);
    body.lineTo(l + s * 0.72, t + s * 0.92);
    body.lineTo(l + s * 0.78, t + s * 0.3);
    p.drawPath(body);
}

void glyphDisk(QPainter& p, const QRectF& box, const QColor& colour, qreal pen) {
    p.setPen(roundPen(colour, pen));
    p.setBrush(Qt::NoBrush);
    // The corner radius is 18% of the box height, so it scales with the glyph.
    p.drawRoundedRect(box, box.height() * 0.18, box.height() * 0.18);
    // The lower band holds the activity light, like the front of a drive.
    const qreal band = box.top() + box.height() * 0.58;
    p.drawLine(QPointF(box.left(), band), QPointF(box.right(), band));
    // The light sits halfway between the band line and the bottom edge. The slot starts 2.2 pen
    // widths in from the left and ends at 40% of the width, and the dot sits 3 pen widths in from
    // the right.
    const qreal lightY = (band + box.bottom()) / 2;
    p.drawLine(QPointF(box.left() + pen * 2.2, lightY), QPointF(box.left() + box.width() * 0.4, lightY));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const qreal dot = pen * 0.9;
    p.drawEllipse(QPointF(box.right() - pen * 3, lightY), dot, dot);
}

// --- mode card pictures ---------------------------------------------------

enum class Mode { Undelete, Unformat, Removable, RecycleBin, Partition, Deep };

void drawModeGlyph(QPainter& p, Mode mode, const QRectF& box, const QColor& colour) {
    const qreal s = box.width();
    const qreal pen = 3.2;
    switch (mode) {
    case Mode::Undelete:
        // The can takes the top-left 70% of the box and the arrow overlaps its lower-right corner.
        glyphTrash(p, QRectF(box.left(), box.top(), s * 0.7, s * 0.7).translated(s * 0.02, s * 0.05), colour, pen);
        glyphRecoverArrow(p, QPointF(box.left() + s * 0.76, box.top() + s * 0.72), s * 0.17, colour, 2.6);
        break;
    case Mode::Unformat:
        glyphDisk(p, QRectF(box.left() + s * 0.02, box.top() + s * 0.18, s * 0.7, s * 0.42), colour, pen);
        glyphRecoverArrow(p, QPointF(box.left() + s * 0.76, box.top() + s * 0.74), s * 0.17, colour, 2.6);
        break;
    case Mode::Removable: {
        p.setPen(roundPen(colour, pen));
        p.setBrush(Qt::NoBrush);
        // A phone and a memory card beside it.
        p.drawRoundedRect(QRectF(box.left() + s * 0.08, box.top() + s * 0.05, s * 0.4, s * 0.85), 5, 5);
        p.drawLine(QPointF(box.left() + s * 0.22, box.top() + s * 0.78), QPointF(box.left() + s * 0.34, box.top() + s * 0.78));
        QPainterPath card;
        // The card's top-right corner is cut off by 10% of the side, and three short contact lines
        // sit just below its top edge.
        const qreal cl = box.left() + s * 0.58, ct = box.top() + s * 0.35;
        card.moveTo(cl, ct);
        card.lineTo(cl + s * 0.26, ct);
        card.lineTo(cl + s * 0.36, ct + s * 0.1);
        card.lineTo(cl + s * 0.36, ct + s * 0.55);
        card.lineTo(cl, ct + s * 0.55);
        card.closeSubpath();
        p.drawPath(card);
        for (int i = 0; i < 3; ++i) {
            const qreal x = cl + s * (0.08 + 0.09 * i);
            p.drawLine(QPointF(x, ct + s * 0.08), QPointF(x, ct + s * 0.18));
        }
        break;
    }
    case Mode::RecycleBin:
        glyphTrash(p, QRectF(box.left() + s * 0.1, box.top(), s * 0.8, s * 0.8).translated(0, s * 0.08), colour, pen);
        // The arrow is centred horizontally and drawn inside the can's body.
        glyphRecoverArrow(p, QPointF(box.center().x(), box.top() + s * 0.6), s * 0.14, colour, 2.4);
        break;
    case Mode::Partition: {
        const QRectF pie(box.left() + s * 0.08, box.top() + s * 0.12, s * 0.76, s * 0.76);
        p.setPen(roundPen(colour, pen));
        p.setBrush(Qt::NoBrush);
        // An outlined three-quarter pie, starting at 90 degrees and sweeping 270, leaves the
        // top-right quarter empty. The filled quarter is drawn there, moved up and right by 8% of
        // the side.
        p.drawPie(pie, 90 * 16, 270 * 16);
        p.setBrush(colour);
        p.drawPie(pie.translated(s * 0.08, -s * 0.08), 0, 90 * 16);
        break;
    }
    case Mode::Deep:
        // The magnifier overlaps the disk's lower-right part.
        glyphDisk(p, QRectF(box.left() + s * 0.02, box.top() + s * 0.08, s * 0.66, s * 0.4), colour, pen);
        glyphMagnifier(p, QRectF(box.left() + s * 0.36, box.top() + s * 0.36, s * 0.62, s * 0.62), colour, pen);
        break;
    }
}

// All six cards share one layout; each cell of the 556-wide strip is 139 by 109.
QImage modeCard(Mode mode, const QString& caption, bool chinese, const Palette& pal) {
    return drawStrip(556, 109, [&](QPainter& p, const QRectF& cell, ButtonState state) {
        // The inset leaves room for an edge pen of up to 2 pixels plus the one-pixel pressed shift
        // inside the clipped cell.
        const QRectF card = shifted(cell.adjusted(1.5, 1.5, -2.5, -2.5), state);
        // Each state overrides only what differs from the normal look; hover and pressed also
        // thicken the edge to 2 pixels.
        QColor fill = kWhite, edge = kCardEdge, ink = pal.base, text = kInk;
        if (state == Hover) { fill = pal.light; edge = pal.base; }
        if (state == Pressed) { fill = pal.light.darker(106); edge = pal.base.darker(120); ink = pal.base.darker(120); }
        if (state == Disabled) { fill = QColor(0xf0, 0xf1, 0xf3); ink = kGreyInk; text = kGreyInk; }
        p.setPen(QPen(edge, state == Hover || state == Pressed ? 2 : 1));
        p.setBrush(fill);
        p.drawRoundedRect(card, 8, 8);
        // The 46-pixel glyph is centred 12 pixels below the card top, and the caption box runs
        // from 66 to 96 below it.
        const qreal glyph = 46;
        drawModeGlyph(p, mode, QRectF(card.center().x() - glyph / 2, card.top() + 12, glyph, glyph), ink);
        drawCentredText(p, QRectF(card.left(), card.top() + 66, card.width(), 30), caption, chinese, chinese ? 16 : 14,
                        true, text);
    });
}

// --- buttons ----------------------------------------------------------------

// A filled button with a caption, the look of every forward action.
QImage solidButton(int width, int height, const QString& caption, bool chinese, const Palette& pal, int pixelSize) {
    // Inset by half a pixel at the top-left and 1.5 at the bottom-right, so the one-pixel pressed
    // shift still fits in the cell.
    return drawStrip(width, height, [&](QPainter& p, const QRectF& cell, ButtonState state) {
        const QRectF r = shifted(cell.adjusted(0.5, 0.5, -1.5, -1.5), state);
        p.setPen(Qt::NoPen);
        p.setBrush(stateFill(pal.base, state));
        p.drawRoundedRect(r, 4, 4);
        // Disabled text stays light because stateFill turns the fill grey.
        drawCentredText(p, r, caption, chinese, pixelSize, true, state == Disabled ? QColor(0xf7, 0xf8, 0xfa) : kWhite);
    });
}

// A white button with a coloured edge, the look of back and browse actions.
using GlyphPainter = std::function<void(QPainter&, const QRectF& box, const QColor& colour)>;
QImage outlineButton(int width, int height, const QString& caption, bool chinese, const Palette& pal, int pixelSize,
                     const GlyphPainter& glyph) {
    // Edge and ink share a colour, so the caption or glyph darkens with the edge when pressed.
    // Disabled uses grey ink on a grey edge.
    return drawStrip(width, height, [&](QPainter& p, const QRectF& cell, ButtonState state) {
        const QRectF r = shifted(cell.adjusted(0.5, 0.5, -1.5, -1.5), state);
        QColor edge = pal.base, fill = kWhite;
        if (state == Hover) fill = pal.light;
        if (state == Pressed) { fill = pal.light.darker(108); edge = pal.base.darker(125); }
        if (state == Disabled) { edge = kCardEdge; fill = QColor(0xf3, 0xf4, 0xf6); }
        const QColor ink = state == Disabled ? kGreyInk : edge;
        p.setPen(QPen(edge, 1.2));
        p.setBrush(fill);
        p.drawRoundedRect(r, 4, 4);
        // When a glyph painter is given, the caption is not drawn. The glyph gets a centred square
        // 60% of the button's shorter side.
        if (glyph) {
            const qreal side = std::min(r.width(), r.height()) * 0.6;
            glyph(p, QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side), ink);
        } else {
            drawCentredText(p, r, caption, chinese, pixelSize, true, ink);
        }
    });
}

// The small white buttons of the title bar: a glyph on a transparent cell.
enum class TitleGlyph { Close, Maximise, Minimise, Help };
QImage titleBarButton(int width, int height, TitleGlyph kind) {
    return drawStrip(width, height, [&](QPainter& p, const QRectF& cell, ButtonState state) {
        // Cells are used whole with no inset. Normal and disabled states paint no background, so
        // those cells stay transparent.
        const QRectF r = shifted(cell, state);
        if (state == Hover || state == Pressed) {
            const bool close = kind == TitleGlyph::Close;
            // Close turns red on hover and deeper red when pressed; the others get a white wash of
            // alpha 60, then 100.
            QColor fill = close ? QColor(0xe0, 0x3e, 0x3e) : withAlpha(kWhite, 60);
            if (state == Pressed) fill = close ? QColor(0xb0, 0x26, 0x26) : withAlpha(kWhite, 100);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(r.adjusted(1, 0, -1, 0), 3, 3);
        }
        const QColor ink = state == Disabled ? withAlpha(kWhite, 110) : kWhite;
        const QPointF c = r.center();
        // The glyph half-size a is a quarter of the cell height, with the height capped at 16. A
        // 16- or 22-high cell therefore gets a = 4 and an 8-pixel mark.
        const qreal a = std::min(r.height(), 16.0) * 0.25;
        p.setPen(roundPen(ink, 1.6));
        p.setBrush(Qt::NoBrush);
        switch (kind) {
        case TitleGlyph::Close:
            p.drawLine(c + QPointF(-a, -a), c + QPointF(a, a));
            p.drawLine(c + QPointF(-a, a), c + QPointF(a, -a));
            break;
        case TitleGlyph::Maximise: p.drawRect(QRectF(c.x() - a, c.y() - a, 2 * a, 2 * a)); break;
        case TitleGlyph::Minimise: p.drawLine(c + QPointF(-a, a), c + QPointF(a, a)); break;
        case TitleGlyph::Help:
            // Help is the one glyph sized from the full cell height: a ring of radius 0.36 h,
            // about 7.9 pixels in the 22-high cell, around a question mark.
            p.drawEllipse(c, r.height() * 0.36, r.height() * 0.36);
            drawCentredText(p, r, QStringLiteral("?"), false, 12, true, ink);
            break;
        }
    });
}

// The two large link buttons of the wizard title bar, on the dark zone.
QImage linkButton(const QString& caption, bool chinese, bool star) {
    return drawStrip(440, 40, [&](QPainter& p, const QRectF& cell, ButtonState state) {
        const QRectF r = shifted(cell.adjusted(1, 1, -2, -2), state);
        // Normal has no fill, only the translucent edge; hover and pressed add a white wash of
        // alpha 45 and 80.
        const int fillAlpha = state == Hover ? 45 : state == Pressed ? 80 : 0;
        const QColor ink = state == Disabled ? withAlpha(kWhite, 110) : kWhite;
        p.setPen(QPen(withAlpha(kWhite, state == Disabled ? 80 : 170), 1.2));
        p.setBrush(withAlpha(kWhite, fillAlpha));
        p.drawRoundedRect(r, 6, 6);
        // An 18-pixel icon square, 9 pixels in from the left edge and centred vertically; the
        // caption takes the width to its right.
        const QRectF icon(r.left() + 9, r.center().y() - 9, 18, 18);
        if (star) {
            QPolygonF points;
            for (int i = 0; i < 10; ++i) {
                // Ten points start at the top and step 36 degrees, alternating between an outer
                // radius of 9 and an inner radius of 3.8, which gives a five-pointed star.
                const double angle = -M_PI / 2 + i * M_PI / 5;
                const qreal radius = (i % 2 == 0) ? 9.0 : 3.8;
                points << QPointF(icon.center().x() + radius * std::cos(angle), icon.center().y() + radius * std::sin(angle));
            }
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawPolygon(points);
        } else {
            p.setPen(roundPen(ink, 1.6));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(icon.adjusted(0.5, 0.5, -0.5, -0.5));
            QPolygonF play;
            // A right-pointing triangle inside the ring, with its tip 13.5 pixels into the square.
            play << QPointF(icon.left() + 7, icon.top() + 5) << QPointF(icon.left() + 13.5, icon.center().y())
                 << QPointF(icon.left() + 7, icon.bottom() - 5);
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawPolygon(play);
        }
        drawCentredText(p, QRectF(icon.right() + 2, r.top(), r.right() - icon.right() - 4, r.height()), caption,
                        chinese, chinese ? 15 : 13, true, ink);
    });
}

QImage serviceButton(const QString& caption, bool chinese) {
    return drawStrip(212, 19, [&](QPainter& p, const QRectF& cell, ButtonState state) {
        const QRectF r = shifted(cell, state);
        // Normal ink is slightly translucent, hover and pressed are solid white, and disabled is
        // dimmer still. Hover and pressed also switch to bold and add an underline.
        const QColor ink = state == Disabled ? withAlpha(kWhite, 110) : state == Normal ? withAlpha(kWhite, 225) : kWhite;
        // Fitted to the cell width minus 2, starting from 12 pixels.
        p.setFont(fittedFont(caption, chinese, 12, state == Hover || state == Pressed, r.width() - 2));
        p.setPen(ink);
        p.drawText(r, Qt::AlignCenter, caption);
        if (state == Hover || state == Pressed) {
            p.setPen(QPen(ink, 1));
            // The underline sits 1.5 pixels above the cell bottom and 3 pixels in from each end.
            p.drawLine(QPointF(r.left() + 3, r.bottom() - 1.5), QPointF(r.right() - 3, r.bottom() - 1.5));
        }
    });
}

QImage contactButton(const QString& caption, bool chinese, const Palette& pal) {
    return drawStrip(380, 29, [&](QPainter& p, const QRectF& cell, ButtonState state) {
        const QRectF r = shifted(cell.adjusted(1, 2, -2, -3), state);
        p.setPen(Qt::NoPen);
        p.setBrush(stateFill(pal.base, state));
        // A corner radius of half the height gives fully round ends.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const QColor ink = state == Disabled ? QColor(0xf7, 0xf8, 0xfa) : kWhite;
        // A speech bubble.
        const QRectF bubble(r.left() + 9, r.center().y() - 6, 15, 11);
        p.setBrush(ink);
        p.drawRoundedRect(bubble, 4, 4);
        QPolygonF tail;
        // The tail hangs from the bubble's lower-left corner, below its bottom edge.
        tail << QPointF(bubble.left() + 3, bubble.bottom() - 1) << QPointF(bubble.left() + 2, bubble.bottom() + 4)
             << QPointF(bubble.left() + 8, bubble.bottom() - 1);
        p.drawPolygon(tail);
        // The caption is centred in the width to the right of the bubble, not in the whole button.
        drawCentredText(p, QRectF(bubble.right() + 1, r.top(), r.right() - bubble.right() - 4, r.height()), caption,
                        chinese, chinese ? 13 : 12, true, ink);
    });
}

// --- whole pictures ---------------------------------------------------------

QImage windowBackground(const Palette& pal) {
    // The title zone is 115 high with a gradient that lightens toward the top, plus a 3-pixel
    // base-colour line along its lower edge. A 40-pixel dark zone fills the bottom, and the rest
    // keeps the body colour.
    const int w = 665, h = 497, titleZone = 115, bottomZone = 40;
    QImage image = blankImage(w, h);
    QPainter p(&image);
    p.fillRect(0, 0, w, h, kBody);
    QLinearGradient title(0, 0, 0, titleZone);
    title.setColorAt(0, pal.dark.lighter(125));
    title.setColorAt(1, pal.dark);
    p.fillRect(0, 0, w, titleZone, title);
    p.fillRect(0, titleZone - 3, w, 3, pal.base);
    p.fillRect(0, h - bottomZone, w, bottomZone, pal.dark);
    p.setPen(pal.dark.darker(140));
    p.setBrush(Qt::NoBrush);
    // Drawn to w-1 and h-1 so the one-pixel border lies on the image's last row and column.
    p.drawRect(0, 0, w - 1, h - 1);
    return image;
}

QImage logoPicture(const Palette& pal, int side) {
    QImage image = blankImage(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The picture is laid out on an 82-unit square and scaled to the requested side. At 34 each
    // unit becomes about 0.41 pixels, pens included.
    p.scale(side / 82.0, side / 82.0);
    QLinearGradient fill(0, 0, 0, 82);
    fill.setColorAt(0, pal.base.lighter(120));
    fill.setColorAt(1, pal.base);
    p.setPen(QPen(withAlpha(kWhite, 200), 2));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(2, 2, 78, 78), 18, 18);
    // A platter with its hub, circled by the bring-back arrow.
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(41, 41), 17, 17);
    p.setBrush(pal.base);
    p.drawEllipse(QPointF(41, 41), 5, 5);
    // The arrow's ring of radius 27 circles the 17-radius platter with a gap between them.
    glyphRecoverArrow(p, QPointF(41, 41), 27, kWhite, 4.5);
    return image;
}

// One 240 x 72 row per edition title: the maker's word, the product, the edition.
QImage titleStrip(const QStringList& titles, bool chinese, int rows) {
    // Rows with no title stay transparent, and titles beyond rows are ignored; with 65 rows the
    // image is 240 by 4680.
    const int rowHeight = 72, w = 240;
    QImage image = blankImage(w, rowHeight * rows);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (int row = 0; row < rows && row < titles.size(); ++row) {
        QString product = titles[row];
        QString maker;
        QString edition;
        // Only a blank after the first character splits off the maker, so a title with no blank is
        // all product. For example, "Alpha Data Recovery Pro" gives maker ALPHA, product "Data
        // Recovery" and edition "Pro", which English turns into "Pro Edition".
        const int firstBlank = product.indexOf(QLatin1Char(' '));
        if (firstBlank > 0) {
            maker = product.left(firstBlank).toUpper();
            product = product.mid(firstBlank + 1);
        }
        const int lastBlank = product.lastIndexOf(QLatin1Char(' '));
        if (lastBlank > 0) {
            edition = product.mid(lastBlank + 1);
            product = product.left(lastBlank);
        }
        if (!chinese && !edition.isEmpty()) edition += QStringLiteral(" Edition");
        const int top = row * rowHeight;
        QFont makerFont = captionFont(false, 11, true);
        // The maker line uses an 11-pixel bold Latin font with 3 pixels between letters, even for
        // Chinese titles, and is not fitted to the width.
        makerFont.setLetterSpacing(QFont::AbsoluteSpacing, 3);
        p.setFont(makerFont);
        p.setPen(withAlpha(kWhite, 200));
        p.drawText(QRectF(2, top + 4, w - 4, 16), Qt::AlignLeft | Qt::AlignVCenter, maker);
        // Product and edition are each shrunk to fit 234 pixels.
        p.setFont(fittedFont(product, chinese, chinese ? 26 : 23, true, w - 6));
        p.setPen(kWhite);
        p.drawText(QRectF(2, top + 20, w - 4, 32), Qt::AlignLeft | Qt::AlignVCenter, product);
        p.setFont(fittedFont(edition, chinese, 14, false, w - 6));
        p.setPen(withAlpha(kWhite, 225));
        p.drawText(QRectF(2, top + 52, w - 4, 18), Qt::AlignLeft | Qt::AlignVCenter, edition);
    }
    return image;
}

// The quit dialog's picture carries the deep-scan offer as text.
QImage quitDialogBackground(const Palette& pal, bool chinese) {
    // A 417 by 283 white dialog with a 30-pixel dark title zone and a 2-pixel accent line below
    // it.
    const int w = 417, h = 283, titleZone = 30;
    QImage image = blankImage(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(0, 0, w, h, kWhite);
    p.fillRect(0, 0, w, titleZone, pal.dark);
    p.fillRect(0, titleZone, w, 2, pal.base);
    p.setPen(pal.dark.darker(140));
    p.drawRect(0, 0, w - 1, h - 1);
    // Illustration on the left, the offer on the right, below the button row.
    p.setPen(Qt::NoPen);
    p.setBrush(pal.light);
    p.drawEllipse(QPointF(92, 170), 60, 60);
    // The disk and magnifier overlap on a light disc of radius 60 centred at 92, 170.
    glyphDisk(p, QRectF(52, 132, 66, 40), pal.base, 3.2);
    glyphMagnifier(p, QRectF(78, 150, 66, 66), pal.base, 4.0);
    const QString headline = QString::fromUtf8(chinese ? "未找到想要的文件？" : "Didn't find your files?");
    const QString offer = QString::fromUtf8(chinese ? "试试深度扫描" : "Try a deep scan");
    const QString detail = QString::fromUtf8(chinese ? "深度扫描逐个扇区查找文件痕迹，能找回更多文件。"
                                                     : "A deep scan searches every sector for traces of lost files "
                                                       "and can find more of them.");
    // The text column starts at x 170, 110 pixels down. The headline and offer are shrunk to its
    // 232-pixel width, while the detail keeps 13 pixels and wraps inside a 60-high box.
    const QRectF text(170, 110, 232, 140);
    p.setFont(fittedFont(headline, chinese, 20, true, text.width()));
    p.setPen(kInk);
    p.drawText(QRectF(text.left(), text.top(), text.width(), 30), Qt::AlignLeft | Qt::AlignVCenter, headline);
    p.setFont(fittedFont(offer, chinese, 18, true, text.width()));
    p.setPen(pal.base);
    p.drawText(QRectF(text.left(), text.top() + 34, text.width(), 28), Qt::AlignLeft | Qt::AlignVCenter, offer);
    p.setFont(captionFont(chinese, 13, false));
    p.setPen(QColor(0x6b, 0x74, 0x7e));
    p.drawText(QRectF(text.left(), text.top() + 70, text.width(), 60), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               detail);
    return image;
}

// Caption texts as UTF-8. modes holds the six card captions in the same order as the modeFiles and
// modes arrays in writeSkinSet, which are matched by index.
struct Captions {
    const char* next;
    const char* stop;
    const char* finish;
    const char* deepScan;
    const char* browse;
    const char* learn;
    const char* rate;
    const char* service;
    const char* contact;
    const char* modes[6];  // undelete, unformat, removable, recycle bin, partition, deep
};

const Captions kChineseCaptions = {"下一步", "停止扫描", "完成", "深度扫描", "浏览…", "视频教程", "用户评价",
                                   "在线客服", "联系客服",
                                   {"删除恢复", "格式化恢复", "移动设备恢复", "回收站恢复", "分区恢复", "深度恢复"}};
const Captions kEnglishCaptions = {"Next", "Stop", "Finish", "Deep Scan", "Browse", "Video Help", "Reviews",
                                   "Service", "Contact Us",
                                   {"Deleted Files", "Formatted Disk", "Mobile Device", "Recycle Bin",
                                    "Lost Partition", "Deep Recovery"}};

}  // namespace

bool writeSkinSet(const QString& dir, bool chinese, int skin, QStringList* written) {
    // paletteOf maps any out-of-range skin to the first palette.
    const Palette& pal = paletteOf(skin);
    const Captions& c = chinese ? kChineseCaptions : kEnglishCaptions;
    const auto text = [](const char* s) { return QString::fromUtf8(s); };
    // Chinese captions start one pixel larger than English ones.
    const int buttonText = chinese ? 15 : 14;
    bool ok = true;
    // savePng runs before &&, so a failed write does not stop the later ones; every name is
    // listed, written or not.
    const auto save = [&](const QImage& image, const QString& name) {
        ok = savePng(image, dir + QLatin1Char('/') + name) && ok;
        written->append(name);
    };

    save(windowBackground(pal), QStringLiteral("background.png"));
    save(titleBarButton(112, 16, TitleGlyph::Close), QStringLiteral("exit.png"));
    save(titleBarButton(96, 16, TitleGlyph::Maximise), QStringLiteral("max.png"));
    save(titleBarButton(92, 16, TitleGlyph::Minimise), QStringLiteral("min.png"));
    save(titleBarButton(132, 22, TitleGlyph::Help), QStringLiteral("help.png"));
    save(logoPicture(pal, 82), QStringLiteral("logo.png"));
    // The plain title bar of the small dialogs shows the logo at 17 x 17.
    save(logoPicture(pal, 34), QStringLiteral("log.png"));

    // The second flag is set only for Chinese skin 4. The same list goes into title.txt and, one
    // row per title, into title.png.
    const QStringList titles = editionTitles(chinese, chinese && skin == 4);
    // A failure to write the text file is folded into ok the same way as image failures.
    ok = writeTextLines(dir + QStringLiteral("/title.txt"), titles) && ok;
    written->append(QStringLiteral("title.txt"));
    save(titleStrip(titles, chinese, 65), QStringLiteral("title.png"));

    save(linkButton(text(c.learn), chinese, false), QStringLiteral("learn.png"));
    save(linkButton(text(c.rate), chinese, true), QStringLiteral("rate.png"));
    // The English sets spell this one with a capital S.
    save(serviceButton(text(c.service), chinese), chinese ? QStringLiteral("service.png") : QStringLiteral("Service.png"));
    save(contactButton(text(c.contact), chinese, pal), QStringLiteral("qq.png"));

    save(quitDialogBackground(pal, chinese), QStringLiteral("drbackground.png"));
    save(solidButton(532, 31, text(c.deepScan), chinese, pal, buttonText), QStringLiteral("drbutton.png"));

    static const char* const modeFiles[6] = {"delete.png", "format.png", "uphone.png", "recybin.png", "part.png", "deep.png"};
    static const Mode modes[6] = {Mode::Undelete, Mode::Unformat, Mode::Removable, Mode::RecycleBin, Mode::Partition, Mode::Deep};
    // Index i ties each card's mode, caption and file name together.
    for (int i = 0; i < 6; ++i) save(modeCard(modes[i], text(c.modes[i]), chinese, pal), QString::fromLatin1(modeFiles[i]));

    save(solidButton(392, 33, text(c.next), chinese, pal, buttonText), QStringLiteral("next.png"));
    // An empty caption with a left chevron glyph; the glyph is drawn in place of the caption.
    save(outlineButton(140, 33, QString(), chinese, pal, buttonText,
                       [](QPainter& p, const QRectF& box, const QColor& ink) { glyphChevron(p, box, ink, 2.4, true); }),
         QStringLiteral("pre.png"));
    save(solidButton(392, 33, text(c.stop), chinese, pal, buttonText), QStringLiteral("stop.png"));
    // A solid fill with a white magnifier and no caption, painted inline as its own four-state
    // strip.
    save(drawStrip(140, 22, [&](QPainter& p, const QRectF& cell, ButtonState state) {
             const QRectF r = shifted(cell.adjusted(0.5, 0.5, -1.5, -1.5), state);
             p.setPen(Qt::NoPen);
             p.setBrush(stateFill(pal.base, state));
             p.drawRoundedRect(r, 4, 4);
             glyphMagnifier(p, QRectF(r.center().x() - 8, r.center().y() - 8, 16, 16), kWhite, 2.0);
         }),
         QStringLiteral("search.png"));
    // nullptr as the glyph makes outlineButton draw the caption instead.
    save(outlineButton(248, 26, text(c.browse), chinese, pal, chinese ? 13 : 12, nullptr), QStringLiteral("path.png"));
    // English skins 2 to 4 get two finish files, one on the base colour and one on the dark shade.
    // Every other combination gets a single finish.png.
    if (!chinese && skin >= 2) {
        save(solidButton(392, 33, text(c.finish), chinese, pal, buttonText), QStringLiteral("finish c.png"));
        // The second finish picture is the same button on the dark shade.
        Palette darkPal = pal;
        // Copying the palette and replacing base lets solidButton and stateFill derive every state
        // from the dark colour.
        darkPal.base = pal.dark;
        save(solidButton(392, 33, text(c.finish), chinese, darkPal, buttonText), QStringLiteral("finish h.png"));
    } else {
        save(solidButton(392, 33, text(c.finish), chinese, pal, buttonText), QStringLiteral("finish.png"));
    }
    save(solidButton(452, 33, text(c.deepScan), chinese, pal, buttonText), QStringLiteral("deeprec.png"));
    return ok;
}
