/*
 * Draws every icon with QPainter on transparent square pixmaps, with coordinates mostly given as
 * fractions of the side so that a drawing scales with it. Small shape helpers (arrow, check,
 * cross, folder, page) are combined by PaintStatus, PaintToolBar and PaintProgram. The public
 * functions paint on their first call into function-local statics and return copies afterwards:
 * StatusIcon builds all seven status images together, ToolBarIcon fills a name-keyed cache with
 * the eight tool-bar images when it finds it empty.
 */
#include "controls/status_icons.h"

#include <array>
#include <functional>

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QRectF>

namespace {

using TPaintFn = std::function<void(QPainter&, qreal)>;

// A transparent `size` x `size` image painted by `paint`, which receives the side length so
// that one drawing serves every size.
QPixmap Painted(int size, const TPaintFn& paint)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The int size becomes the qreal side `s` that the drawings scale by.
    paint(painter, size);
    return pixmap;
}

QIcon PaintedIcon(int size, const TPaintFn& paint)
{
    return QIcon(Painted(size, paint));
}

// Round caps and joins give the check and cross strokes rounded ends and corners.
QPen ThickPen(const QColor& color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A down arrow (shaft and head) filling `box`.
void DownArrow(QPainter& p, const QRectF& box, const QColor& color)
{
    // The shaft is 36% of the box width and the head starts at 48% of the height; e.g. a 10 x 10
    // box at the origin gives a shaft from x 3.2 to 6.8, a head from y 4.8 and the tip at (5, 10).
    const qreal cx = box.center().x();
    const qreal shaft = box.width() * 0.36;
    const qreal headTop = box.top() + box.height() * 0.48;
    QPolygonF arrow;
    arrow << QPointF(cx - shaft / 2, box.top()) << QPointF(cx + shaft / 2, box.top())
          << QPointF(cx + shaft / 2, headTop) << QPointF(box.right(), headTop)
          << QPointF(cx, box.bottom()) << QPointF(box.left(), headTop)
          << QPointF(cx - shaft / 2, headTop);
    // Outline in a darker shade of the fill so that the edge stays visible.
    p.setPen(QPen(color.darker(140), 0.8));
    p.setBrush(color);
    p.drawPolygon(arrow);
}

void CheckMark(QPainter& p, const QRectF& box, const QColor& color, qreal width)
{
    QPainterPath path;
    // Short stroke from 55% down the left edge to the bottom at 38% of the width, then the long
    // stroke up to the top-right corner.
    path.moveTo(box.left(), box.top() + box.height() * 0.55);
    path.lineTo(box.left() + box.width() * 0.38, box.bottom());
    path.lineTo(box.right(), box.top());
    p.setPen(ThickPen(color, width));
    // No brush, so the open path is not filled in as a triangle.
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void Cross(QPainter& p, const QRectF& box, const QColor& color, qreal width)
{
    p.setPen(ThickPen(color, width));
    p.drawLine(box.topLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomLeft());
}

// A folder outline with its tab, `open` drawing the front flap tilted.
void Folder(QPainter& p, const QRectF& box, bool open)
{
    const QColor back(0xd9, 0xa4, 0x2b);
    const QColor front(0xf6, 0xcf, 0x57);
    // tabH is 18% of the height: the tab's top lies one tabH below the box top and the body's top
    // two, with the tab sloping down between 40% and 50% of the width.
    const qreal tabH = box.height() * 0.18;
    QPainterPath rear;
    rear.moveTo(box.left(), box.top() + tabH);
    rear.lineTo(box.left(), box.bottom());
    rear.lineTo(box.right(), box.bottom());
    rear.lineTo(box.right(), box.top() + tabH * 2);
    rear.lineTo(box.left() + box.width() * 0.5, box.top() + tabH * 2);
    rear.lineTo(box.left() + box.width() * 0.4, box.top() + tabH);
    rear.closeSubpath();
    p.setPen(QPen(back.darker(150), 0.8));
    p.setBrush(back);
    p.drawPath(rear);
    QPolygonF flap;
    const qreal flapTop = box.top() + box.height() * 0.42;
    // The open flap's top edge starts 18% in and overhangs the right edge by 4%, so it reads as
    // tilted; the closed flap is a plain rectangle from 42% of the height down.
    if (open) {
        flap << QPointF(box.left() + box.width() * 0.18, flapTop)
             << QPointF(box.right() + box.width() * 0.04, flapTop)
             << QPointF(box.right(), box.bottom()) << QPointF(box.left(), box.bottom());
    } else {
        flap << QPointF(box.left(), flapTop) << QPointF(box.right(), flapTop)
             << QPointF(box.right(), box.bottom()) << QPointF(box.left(), box.bottom());
    }
    // The rear outline pen stays set, so the flap gets the same outline.
    p.setBrush(front);
    p.drawPolygon(flap);
}

void Page(QPainter& p, const QRectF& box)
{
    p.setPen(QPen(QColor(0x55, 0x5b, 0x66), 1));
    p.setBrush(Qt::white);
    p.drawRect(box);
    p.setPen(QPen(QColor(0x8a, 0x9b, 0xb4), 1));
    // Rule lines every 2.5 pixels from 3 below the top, 2 pixels inside each side; e.g. a box from
    // y 2.5 to 15.5 gets lines at 5.5, 8, 10.5 and 13.
    for (qreal y = box.top() + 3; y < box.bottom() - 1; y += 2.5)
        p.drawLine(QPointF(box.left() + 2, y), QPointF(box.right() - 2, y));
}

const QColor kBlue(0x1f, 0x6f, 0xd1);
const QColor kGreen(0x2e, 0x9e, 0x3a);
const QColor kRed(0xd3, 0x2f, 0x2f);

void PaintStatus(QPainter& p, qreal s, int index)
{
    // Indexes follow TStatusIcon; any other index draws nothing and leaves the image transparent.
    switch (index) {
    case 0: {  // stopped: grey square with pause bars
        p.setPen(QPen(QColor(0x6b, 0x6b, 0x6b), 1));
        p.setBrush(QColor(0x9e, 0x9e, 0x9e));
        // The 1.5 inset keeps the 1-pixel outline inside the image.
        p.drawRoundedRect(QRectF(1.5, 1.5, s - 3, s - 3), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.32, s * 0.28, s * 0.13, s * 0.44));
        p.drawRect(QRectF(s * 0.55, s * 0.28, s * 0.13, s * 0.44));
        break;
    }
    case 1: {  // waiting: amber clock face
        p.setPen(QPen(QColor(0x9a, 0x6b, 0x00), 1));
        p.setBrush(QColor(0xf5, 0xc2, 0x18));
        p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
        p.setPen(ThickPen(QColor(0x4a, 0x34, 0x00), 1.4));
        const QPointF c(s / 2, s / 2);
        // One hand from the centre up to 22% from the top, the other across to 74% of the width.
        p.drawLine(c, QPointF(s / 2, s * 0.22));
        p.drawLine(c, QPointF(s * 0.74, s / 2));
        break;
    }
    case 2:  // complete: green check
        CheckMark(p, QRectF(s * 0.12, s * 0.18, s * 0.76, s * 0.62), kGreen, 2.6);
        break;
    case 3:  // failed: red cross
        Cross(p, QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6), kRed, 2.6);
        break;
    case 4:  // running: blue down arrow
        DownArrow(p, QRectF(s * 0.14, s * 0.06, s * 0.72, s * 0.86), kBlue);
        break;
    case 5:  // running, resumable: the arrow with a green dot
        // The arrow moves to the left edge and narrows to leave room for the dot, which is drawn
        // after it and so lies on top.
        DownArrow(p, QRectF(0.5, s * 0.06, s * 0.66, s * 0.86), kBlue);
        p.setPen(QPen(kGreen.darker(150), 0.8));
        p.setBrush(kGreen);
        p.drawEllipse(QRectF(s * 0.62, s * 0.56, s * 0.36, s * 0.36));
        break;
    case 6:  // running on a further address: two arrows
        // The second, lower arrow is drawn later and overlaps the first.
        DownArrow(p, QRectF(0.5, s * 0.04, s * 0.5, s * 0.66), kBlue);
        DownArrow(p, QRectF(s * 0.48, s * 0.30, s * 0.5, s * 0.66), QColor(0x11, 0x9c, 0xb8));
        break;
    default: break;
    }
}

void PaintToolBar(QPainter& p, qreal s, const QString& name)
{
    // Names compare exactly; an unknown name paints nothing.
    if (name == QLatin1String("TaskAddAction")) {
        p.setPen(QPen(kGreen.darker(140), 1));
        p.setBrush(kGreen);
        p.drawEllipse(QRectF(1.5, 1.5, s - 3, s - 3));
        p.setPen(ThickPen(Qt::white, 2.6));
        p.drawLine(QPointF(s / 2, s * 0.26), QPointF(s / 2, s * 0.74));
        p.drawLine(QPointF(s * 0.26, s / 2), QPointF(s * 0.74, s / 2));
    } else if (name == QLatin1String("EditDeleteAction")) {
        Cross(p, QRectF(s * 0.22, s * 0.22, s * 0.56, s * 0.56), kRed, 3.2);
    } else if (name == QLatin1String("EditCopyAction")) {
        Page(p, QRectF(2.5, 2.5, s * 0.55, s * 0.65));
        // The second page is drawn after the first and covers its lower right part.
        Page(p, QRectF(s * 0.38, s * 0.28, s * 0.55, s * 0.65));
    } else if (name == QLatin1String("EditPasteAction")) {
        p.setPen(QPen(QColor(0x7a, 0x4f, 0x1d), 1));
        p.setBrush(QColor(0xb8, 0x82, 0x3e));
        p.drawRoundedRect(QRectF(2.5, 3.5, s * 0.62, s * 0.75), 1.5, 1.5);
        p.setBrush(QColor(0x9e, 0x9e, 0x9e));
        // The clip sits on the board's top edge, and the page then covers the board's lower right.
        p.drawRect(QRectF(s * 0.22, 1.5, s * 0.26, s * 0.14));
        Page(p, QRectF(s * 0.4, s * 0.36, s * 0.52, s * 0.58));
    } else if (name == QLatin1String("TaskStartAction")) {
        QPolygonF play;
        play << QPointF(s * 0.24, s * 0.14) << QPointF(s * 0.86, s / 2)
             << QPointF(s * 0.24, s * 0.86);
        p.setPen(QPen(kGreen.darker(150), 1));
        p.setBrush(kGreen);
        p.drawPolygon(play);
    } else if (name == QLatin1String("TaskStopAction")) {
        p.setPen(QPen(kRed.darker(150), 1));
        p.setBrush(kRed);
        p.drawRoundedRect(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6), 1.5, 1.5);
    } else if (name == QLatin1String("TaskClearAllAction")) {
        // a waste bin
        const QColor grey(0x70, 0x78, 0x84);
        p.setPen(QPen(grey.darker(150), 1));
        p.setBrush(QColor(0xc5, 0xcb, 0xd3));
        QPolygonF bin;
        // The bin narrows toward the bottom; the lid and handle are drawn over its top, then two
        // ribs.
        bin << QPointF(s * 0.22, s * 0.28) << QPointF(s * 0.78, s * 0.28)
            << QPointF(s * 0.7, s * 0.92) << QPointF(s * 0.3, s * 0.92);
        p.drawPolygon(bin);
        p.setBrush(grey);
        p.drawRect(QRectF(s * 0.14, s * 0.16, s * 0.72, s * 0.1));
        p.drawRect(QRectF(s * 0.4, s * 0.08, s * 0.2, s * 0.08));
        p.setPen(QPen(grey.darker(130), 1));
        p.drawLine(QPointF(s * 0.42, s * 0.38), QPointF(s * 0.42, s * 0.82));
        p.drawLine(QPointF(s * 0.58, s * 0.38), QPointF(s * 0.58, s * 0.82));
    } else if (name == QLatin1String("TaskOpenAction")) {
        Folder(p, QRectF(1.5, s * 0.16, s * 0.86, s * 0.7), true);
    }
}

void PaintProgram(QPainter& p, qreal s)
{
    // The gradient runs over the pixmap's height, so every size gets the full range from light to
    // dark blue.
    QLinearGradient disc(0, 0, 0, s);
    disc.setColorAt(0, QColor(0x3d, 0x8b, 0xe8));
    disc.setColorAt(1, QColor(0x12, 0x4a, 0x9c));
    // Outline width grows with the size: 1 pixel up to 24, then s/24, e.g. 2 at 48.
    p.setPen(QPen(QColor(0x0d, 0x36, 0x73), qMax<qreal>(1, s / 24)));
    p.setBrush(disc);
    p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
    DownArrow(p, QRectF(s * 0.26, s * 0.16, s * 0.48, s * 0.5), Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(s * 0.26, s * 0.7, s * 0.48, s * 0.09), s * 0.03, s * 0.03);
}

}  // namespace

QIcon StatusIcon(int index)
{
    // The immediately called lambda runs once on the first call, so all seven images are painted
    // together then.
    static const std::array<QIcon, kStatusIconCount> icons = [] {
        std::array<QIcon, kStatusIconCount> made;
        for (int i = 0; i < kStatusIconCount; ++i)
            made[static_cast<size_t>(i)] =
                PaintedIcon(14, [i](QPainter& p, qreal s) { PaintStatus(p, s, i); });
        return made;
    }();
    // An out-of-range index gives a null QIcon instead of reading past the array.
    if (index < 0 || index >= kStatusIconCount)
        return {};
    return icons[static_cast<size_t>(index)];
}

QIcon ToolBarIcon(const QString& actionName)
{
    static QHash<QString, QIcon> cache;
    static const char* const kNames[] = {
        "TaskAddAction",   "EditDeleteAction", "EditCopyAction",     "EditPasteAction",
        "TaskStartAction", "TaskStopAction",   "TaskClearAllAction", "TaskOpenAction",
    };
    // An empty cache means nothing has been painted yet, since the name list is never empty.
    if (cache.isEmpty()) {
        for (const char* name : kNames) {
            const QString key = QLatin1String(name);
            cache.insert(key,
                         PaintedIcon(20, [key](QPainter& p, qreal s) { PaintToolBar(p, s, key); }));
        }
    }
    // value() gives a null QIcon for any name that is not in the list.
    return cache.value(actionName);
}

QIcon ProgramIcon()
{
    static const QIcon icon = [] {
        QIcon made;
        // Each size is painted at that size rather than scaled, and QIcon picks the nearest one
        // for each use.
        for (int size : {16, 20, 32, 48})
            made.addPixmap(Painted(size, PaintProgram));
        return made;
    }();
    return icon;
}

QIcon QueueIcon()
{
    static const QIcon icon = PaintedIcon(16, [](QPainter& p, qreal s) {
        p.setPen(QPen(QColor(0x55, 0x5b, 0x66), 1));
        p.setBrush(Qt::white);
        for (int row = 0; row < 3; ++row)
            p.drawRect(QRectF(1.5, 2.5 + row * 4.0, s * 0.5, 2.5));
        DownArrow(p, QRectF(s * 0.58, 1.5, s * 0.4, s * 0.8), kBlue);
    });
    return icon;
}

QIcon CompletedIcon()
{
    static const QIcon icon = PaintedIcon(16, [](QPainter& p, qreal s) {
        Folder(p, QRectF(0.5, s * 0.12, s * 0.9, s * 0.76), false);
        // The check is drawn after the folder, over its lower right.
        CheckMark(p, QRectF(s * 0.36, s * 0.42, s * 0.6, s * 0.5), kGreen, 2.4);
    });
    return icon;
}
