/*
 * Draws the exchange icons with QPainter at run time, so no image resources are loaded. An icon
 * code is turned into a plate colour, a glyph and two arrow flags, and the image is then painted
 * in layers: plate, glyph, arrows. Coordinates lie in a 16-unit square that the painter scales to
 * the requested size, so one set of shapes serves both sizes. The QIcon function collects the 16
 * and 32 pixel images.
 */
#include "app/ui/views/exchange_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "core/exchange.h"

namespace {

// What an image shows: the plate's colour, the glyph, and whether it is a
// command (an arrow) and a select-before-operate one (a second arrow).
enum class Glyph { None, Scan, Sine, Square, Pulse, Clock, List, Page };
struct Look {
    QColor plate;
    Glyph glyph;
    bool command;
    bool selectFirst;
};

// Control codes repeat the colour and glyph of their plain counterpart and differ in the arrow
// flags alone, so a new colour for analog, say, has to go into all three analog rows.
Look LookOf(int icon) {
    switch (icon) {
    case ICON_SCAN: return {QColor(0x2f, 0x6f, 0xc0), Glyph::Scan, false, false};
    case ICON_ANALOG: return {QColor(0x2e, 0x8b, 0x57), Glyph::Sine, false, false};
    case ICON_DIGITAL: return {QColor(0xd0, 0x7a, 0x12), Glyph::Square, false, false};
    case ICON_PULSE: return {QColor(0x7b, 0x4a, 0xb0), Glyph::Pulse, false, false};
    case ICON_ANALOGCTL: return {QColor(0x2e, 0x8b, 0x57), Glyph::Sine, true, false};
    case ICON_DIGITALCTL: return {QColor(0xd0, 0x7a, 0x12), Glyph::Square, true, false};
    case ICON_PULSECTL: return {QColor(0x7b, 0x4a, 0xb0), Glyph::Pulse, true, false};
    case ICON_CLOCK: return {QColor(0x60, 0x70, 0x80), Glyph::Clock, false, false};
    case ICON_SOELOG: return {QColor(0x8b, 0x5a, 0x2b), Glyph::List, false, false};
    case ICON_DIGITALCTLSBO: return {QColor(0xd0, 0x7a, 0x12), Glyph::Square, true, true};
    case ICON_ANALOGCTLSBO: return {QColor(0x2e, 0x8b, 0x57), Glyph::Sine, true, true};
    case ICON_FILE: return {QColor(0x40, 0x80, 0x90), Glyph::Page, false, false};
    default: return {QColor(0x80, 0x80, 0x80), Glyph::None, false, false};
    }
}

// A right-pointing arrow head with its tip at (x, y), in 16-unit space.
void Arrow(QPainter& p, qreal x, qreal y) {
    QPainterPath head;
    head.moveTo(x, y);
    head.lineTo(x - 4.5, y - 3);
    head.lineTo(x - 4.5, y + 3);
    head.closeSubpath();
    p.setPen(QPen(Qt::black, 0.6));
    p.setBrush(QColor(0xe0, 0x20, 0x20));
    p.drawPath(head);
}

void DrawGlyph(QPainter& p, Glyph glyph) {
    // Replaces the pen and brush left from the plate. Without a brush the ellipses and the
    // rectangle stay outlines and the plate shows through.
    QPen pen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::None: p.drawRect(QRectF(5, 5, 6, 6)); break;
    case Glyph::Scan: {
        // A magnifier over the plate.
        p.drawEllipse(QPointF(7, 7), 3.5, 3.5);
        p.drawLine(QPointF(9.6, 9.6), QPointF(13, 13));
        break;
    }
    case Glyph::Sine: {
        QPainterPath wave;
        wave.moveTo(2.5, 8);
        // Y grows downwards, so the first curve's control points at 2 make the crest and the
        // second's at 14 the trough; they meet at (8, 8).
        wave.cubicTo(4.5, 2, 6, 2, 8, 8);
        wave.cubicTo(10, 14, 11.5, 14, 13.5, 8);
        p.drawPath(wave);
        break;
    }
    case Glyph::Square: {
        const QPointF points[] = {{2.5, 11}, {5, 11}, {5, 5}, {8, 5}, {8, 11}, {11, 11}, {11, 5}, {13.5, 5}};
        p.drawPolyline(points, 8);
        break;
    }
    case Glyph::Pulse: {
        const QPointF points[] = {{2.5, 11}, {6.5, 11}, {8, 3.5}, {9.5, 11}, {13.5, 11}};
        p.drawPolyline(points, 5);
        break;
    }
    case Glyph::Clock:
        p.drawEllipse(QPointF(8, 8), 5, 5);
        p.drawLine(QPointF(8, 8), QPointF(8, 4.5));
        p.drawLine(QPointF(8, 8), QPointF(10.5, 9.5));
        break;
    case Glyph::List:
        for (qreal y : {4.5, 8.0, 11.5}) {
            p.drawPoint(QPointF(4, y));
            p.drawLine(QPointF(6, y), QPointF(12.5, y));
        }
        break;
    case Glyph::Page: {
        const QPointF points[] = {{4.5, 2.5}, {9.5, 2.5}, {12, 5}, {12, 13.5}, {4.5, 13.5}, {4.5, 2.5}};
        p.drawPolyline(points, 6);
        p.drawLine(QPointF(9.5, 2.5), QPointF(9.5, 5));
        p.drawLine(QPointF(9.5, 5), QPointF(12, 5));
        break;
    }
    }
}

}  // namespace

QImage ExchangeIconImage(int icon, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 32 the factor is 2, and pen widths grow with it: the 0.8 outline below comes out 1.6
    // pixels wide.
    p.scale(size / 16.0, size / 16.0);
    const Look look = LookOf(icon);
    p.setPen(QPen(look.plate.darker(150), 0.8));
    p.setBrush(look.plate);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2.5, 2.5);
    DrawGlyph(p, look.glyph);
    // The arrows go on last so that they lie over the glyph. With tips at 12.5 and 3.5 they cover
    // heights 9.5 to 15.5 and 0.5 to 6.5, so the two don't touch.
    if (look.command) Arrow(p, 15.5, 12.5);
    if (look.selectFirst) Arrow(p, 15.5, 3.5);
    return image;
}

QIcon ExchangeIcon(int icon) {
    QIcon result;
    for (int size : {16, 32}) result.addPixmap(QPixmap::fromImage(ExchangeIconImage(icon, size)));
    return result;
}
