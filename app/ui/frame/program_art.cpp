/*
 * Draws the program's mark and its tool-bar pictures in code with QPainter, so no image files are
 * loaded here. PaintMark works in a 64-unit square and serves both the About picture and the
 * window icon; the command painters work in a 16-unit square and are reached through the kArt
 * table. A request for a command's icon looks up its row, paints the row's picture at several
 * pixel sizes, and uses that result as the fallback for the desktop theme's icon. Everything ends
 * in a QPixmap, so the Qt GUI application object must exist before a public function here is
 * called.
 */
#include "app/ui/frame/program_art.h"

#include <iterator>

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "app/ui/frame/command_ids.h"

namespace {

const QColor kMarkBack(0x1f, 0x3a, 0x5f);
const QColor kScreen(0x0c, 0x1a, 0x2b);
const QColor kScreenEdge(0x8f, 0xb3, 0xd9);
const QColor kTrace(0x5e, 0xe0, 0x8a);

// The mark in a square of side s at (x, y): a screen with a line's bits.
void PaintMark(QPainter& p, qreal x, qreal y, qreal s) {
    // The shapes below use fixed 0 to 64 coordinates and this factor fits them to the side asked
    // for: s = 16 gives 0.25, so the 2-unit screen edge becomes half a pixel wide.
    const qreal u = s / 64.0;
    // Paired with the restore at the end, because AboutBitmap goes on to draw text in unscaled
    // coordinates with the same painter.
    p.save();
    p.translate(x, y);
    p.scale(u, u);
    p.setPen(Qt::NoPen);
    p.setBrush(kMarkBack);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setPen(QPen(kScreenEdge, 2));
    p.setBrush(kScreen);
    p.drawRoundedRect(QRectF(8, 10, 48, 34), 3, 3);
    // Flat caps end the trace exactly at x = 11 and x = 53, inside the screen, which spans 8 to
    // 56.
    p.setPen(QPen(kTrace, 2.5, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF trace[] = {{11, 34}, {18, 34}, {18, 18}, {25, 18}, {25, 34}, {31, 34}, {31, 24},
                             {37, 24}, {37, 34}, {43, 34}, {43, 18}, {50, 18}, {50, 34}, {53, 34}};
    p.drawPolyline(trace, static_cast<int>(std::size(trace)));
    // Two one-barbed arrows under the screen, the upper pointing right and the lower pointing
    // left.
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(12, 52), QPointF(28, 52));
    p.drawLine(QPointF(28, 52), QPointF(24, 48));
    p.drawLine(QPointF(52, 56), QPointF(36, 56));
    p.drawLine(QPointF(36, 56), QPointF(40, 60));
    p.restore();
}

// A picture of a command, drawn on a 16-unit square.
using Painter = void (*)(QPainter&);

// A sheet whose top right corner is cut off by 3 units, so w and h must be larger than 3. Callers
// pass half coordinates because a 1-unit pen is centred on its path: an edge at 3.5 covers 3 to 4,
// one whole pixel at size 16.
void Page(QPainter& p, qreal x, qreal y, qreal w, qreal h) {
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(Qt::white);
    QPolygonF page;
    page << QPointF(x, y) << QPointF(x + w - 3, y) << QPointF(x + w, y + 3) << QPointF(x + w, y + h)
         << QPointF(x, y + h);
    p.drawPolygon(page);
}

void PaintNew(QPainter& p) {
    Page(p, 3.5, 1.5, 9, 13);
    p.setPen(QPen(QColor(230, 170, 0), 1.5));
    p.drawLine(QPointF(12, 1), QPointF(15, 4));
    p.drawLine(QPointF(15, 1), QPointF(12, 4));
}
void PaintOpen(QPainter& p) {
    p.setPen(QPen(QColor(140, 100, 20), 1));
    p.setBrush(QColor(240, 200, 90));
    p.drawRect(QRectF(1.5, 4.5, 12, 9));
    p.setBrush(QColor(250, 220, 120));
    QPolygonF lid;
    lid << QPointF(3.5, 7.5) << QPointF(15.5, 7.5) << QPointF(13.5, 13.5) << QPointF(1.5, 13.5);
    p.drawPolygon(lid);
}
void PaintSave(QPainter& p) {
    p.setPen(QPen(QColor(20, 40, 90), 1));
    p.setBrush(QColor(50, 90, 170));
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 1.5, 7, 5));
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(QRectF(4.5, 9.5, 7, 5));
}
// Painting order makes the overlaps: the body (from y = 6.5) hides the foot of the upper sheet,
// which reaches 7.5, and the lower sheet is then laid over the body.
void PaintPrint(QPainter& p) {
    Page(p, 4.5, 1.5, 7, 6);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(170, 170, 170));
    p.drawRect(QRectF(1.5, 6.5, 13, 6));
    Page(p, 4.5, 10.5, 7, 4);
}
void PaintCut(QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 60), 1.3));
    p.drawLine(QPointF(4, 1.5), QPointF(10.5, 11));
    p.drawLine(QPointF(12, 1.5), QPointF(5.5, 11));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(190, 30, 30), 1.3));
    p.drawEllipse(QPointF(4.5, 12.5), 2.3, 2.3);
    p.drawEllipse(QPointF(11.5, 12.5), 2.3, 2.3);
}
void PaintCopy(QPainter& p) {
    Page(p, 1.5, 1.5, 8, 10);
    // Drawn second so that it covers the first sheet's lower right part.
    Page(p, 6.5, 4.5, 8, 10);
}
void PaintPaste(QPainter& p) {
    p.setPen(QPen(QColor(110, 70, 20), 1));
    p.setBrush(QColor(190, 140, 70));
    p.drawRect(QRectF(1.5, 2.5, 10, 12));
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(QRectF(4.5, 1.5, 4, 2));
    Page(p, 7.5, 6.5, 7, 8);
}
void PaintStop(QPainter& p) {
    p.setPen(QPen(QColor(120, 0, 0), 1));
    p.setBrush(QColor(210, 30, 30));
    QPolygonF octagon;
    for (const QPointF& q : {QPointF(5, 1.5), QPointF(11, 1.5), QPointF(14.5, 5), QPointF(14.5, 11), QPointF(11, 14.5),
                             QPointF(5, 14.5), QPointF(1.5, 11), QPointF(1.5, 5)})
        octagon << q;
    p.drawPolygon(octagon);
    // Without a pen the white bar keeps its exact 8 by 2 units.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 7, 8, 2));
}
void Trace(QPainter& p, const QColor& colour) {
    p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF bits[] = {{1, 11}, {4, 11}, {4, 5}, {7, 5}, {7, 11}, {9, 11}, {9, 5}, {12, 5}, {12, 11}, {15, 11}};
    p.drawPolyline(bits, static_cast<int>(std::size(bits)));
}
void PaintMonitor(QPainter& p) {
    p.setPen(QPen(kScreenEdge, 1));
    p.setBrush(kScreen);
    p.drawRoundedRect(QRectF(0.5, 1.5, 15, 13), 2, 2);
    Trace(p, kTrace);
}
// A box with a letter: the station the simulation plays.
void Station(QPainter& p, const QColor& colour, const char* letter) {
    p.setPen(QPen(colour.darker(160), 1));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
    QFont font = p.font();
    // A pixel size counts in the painter's units and so grows with the icon: 11 becomes 22 pixels
    // at size 32. The font stays set on the painter afterwards.
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(1.5, 1.5, 13, 13), Qt::AlignCenter, QString::fromLatin1(letter));
}
void PaintRtu(QPainter& p) { Station(p, QColor(40, 130, 60), "R"); }
void PaintMaster(QPainter& p) { Station(p, QColor(40, 80, 170), "M"); }
// The arrow reaches from x to x + 9.5, so x may be at most 6.5 before the tip leaves the 16-unit
// square.
void Arrow(QPainter& p, qreal x, const QColor& colour) {
    p.setPen(QPen(colour.darker(150), 1));
    p.setBrush(colour);
    QPolygonF arrow;
    arrow << QPointF(x, 5.5) << QPointF(x + 5, 5.5) << QPointF(x + 5, 2.5) << QPointF(x + 9.5, 8)
          << QPointF(x + 5, 13.5) << QPointF(x + 5, 10.5) << QPointF(x, 10.5);
    p.drawPolygon(arrow);
}
void PaintSendOnce(QPainter& p) { Arrow(p, 3, QColor(230, 150, 20)); }
void PaintSendContinuously(QPainter& p) {
    Arrow(p, 0.5, QColor(230, 150, 20));
    // Starts at 6 while the first arrow ends at 10, so it overlaps the first one's head.
    Arrow(p, 6, QColor(230, 150, 20));
}

// One row per command with a picture: the icon name asked of the desktop theme, and the painter
// for the program's own version.
struct ToolBarArt {
    UINT command;
    const char* themeName;
    Painter paint;
};

const ToolBarArt kArt[] = {
    {ID_FILE_NEW, "document-new", PaintNew},
    {ID_FILE_OPEN, "document-open", PaintOpen},
    {ID_FILE_SAVE, "document-save", PaintSave},
    {ID_FILE_PRINT, "document-print", PaintPrint},
    {ID_EDIT_CUT, "edit-cut", PaintCut},
    {ID_EDIT_COPY, "edit-copy", PaintCopy},
    {ID_EDIT_PASTE, "edit-paste", PaintPaste},
    {ID_STOP, "process-stop", PaintStop},
    {ID_MONITOR, "", PaintMonitor},
    {ID_SIMULATE_RTU, "", PaintRtu},
    {ID_SIMULATE_MASTER, "", PaintMaster},
    {ID_SEND_ONCE, "mail-send", PaintSendOnce},
    {ID_SEND_CONTINUOUSLY, "", PaintSendContinuously},
};

// Returns a pointer into the static table, valid for the whole run, or null for a command without
// a row; callers must check for it.
const ToolBarArt* ArtOf(UINT command) {
    for (const ToolBarArt& a : kArt)
        if (a.command == command) return &a;
    return nullptr;
}

}  // namespace

QPixmap AboutBitmap() {
    const int height = 64;
    QPixmap pixmap(260, height);
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    PaintMark(p, 0, 0, height);
    QFont font = p.font();
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kMarkBack);
    // The text starts 12 pixels right of the mark, at x = 76, and has the remaining 184 pixels of
    // width.
    p.drawText(QRectF(height + 12, 0, 260 - height - 12, height), Qt::AlignVCenter | Qt::AlignLeft, "Kestrix");
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        // A new pixmap's content is undefined until filled; the transparent fill also leaves the
        // area outside the rounded corners see-through.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        PaintMark(p, 0, 0, size);
        // Ends the painting first, so that the icon takes a pixmap no painter is still working on.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString ToolBarThemeName(UINT command) {
    const ToolBarArt* art = ArtOf(command);
    return art ? QString::fromLatin1(art->themeName) : QString();
}

QIcon OwnToolBarIcon(UINT command) {
    const ToolBarArt* art = ArtOf(command);
    if (!art) return QIcon();
    QIcon icon;
    for (int size : {16, 22, 24, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Maps the 16-unit square to the whole pixmap. At 22 the factor is 1.375 and edges fall
        // between pixels, which the antialiasing smooths; at 32 each unit is exactly two pixels.
        p.scale(size / 16.0, size / 16.0);
        art->paint(p);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The theme's icon wins when the theme has one, else Qt returns the own icon passed as fallback.
// An empty name skips the theme, and a command without a row ends with a null icon.
QIcon ToolBarIcon(UINT command) {
    const QString name = ToolBarThemeName(command);
    const QIcon own = OwnToolBarIcon(command);
    return name.isEmpty() ? own : QIcon::fromTheme(name, own);
}
