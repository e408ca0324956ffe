// The buttons' pictures, drawn with a painter on a key colour that
// TransparentBottomLeft then makes transparent.
#include "platform/ui/Glyphs.h"
#include "platform/ui/SpeedButton.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPolygon>

// Two dark-blue arrows chasing each other round a circle, normal and
// greyed, side by side in one 36 x 18 picture.
QPixmap ChasingArrowsGlyph()
{
    QImage img(36, 18, QImage::Format_RGB32);
    const QColor key(0x80, 0x80, 0x00);
    img.fill(key);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    auto arrows = [&](int dx, const QColor &c) {
        QPen pen(c, 2);
        p.setPen(pen);
        const QRectF circle(dx + 3, 3, 12, 12);
        // Angles in 1/16 degree, counter-clockwise from three o'clock.
        p.drawArc(circle, 20 * 16, 140 * 16);
        p.drawArc(circle, 200 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Heads at the ends of the two arcs, pointing along the circle.
        p.drawPolygon(QPolygonF({QPointF(dx + 1, 7), QPointF(dx + 6, 7), QPointF(dx + 3.5, 11)}));
        p.drawPolygon(QPolygonF({QPointF(dx + 17, 11), QPointF(dx + 12, 11), QPointF(dx + 14.5, 7)}));
        p.setBrush(Qt::NoBrush);
    };
    arrows(0, QColor(0x00, 0x00, 0x80));
    arrows(18 + 1, QColor(0xFF, 0xFF, 0xFF)); // emboss highlight of the greyed half
    arrows(18, QColor(0x80, 0x80, 0x80));
    return TransparentBottomLeft(img);
}

// A ticked check box with a pencil, 18 x 18.
QPixmap TickAndPencilGlyph()
{
    QImage img(18, 18, QImage::Format_RGB32);
    const QColor key(0x80, 0x80, 0x00);
    img.fill(key);
    QPainter p(&img);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(1, 5, 11, 11);
    p.setPen(QPen(Qt::black, 2));
    p.drawPolyline(QPolygon({QPoint(3, 10), QPoint(6, 13), QPoint(10, 7)}));
    // Pencil from the upper right down towards the box.
    p.setPen(QPen(QColor(0x80, 0x00, 0x00), 1));
    p.setBrush(QColor(0xFF, 0xFF, 0x00));
    p.drawPolygon(QPolygon({QPoint(16, 1), QPoint(17, 2), QPoint(10, 9), QPoint(9, 8)}));
    p.setPen(Qt::black);
    p.drawPoint(8, 10);
    p.drawPoint(9, 10);
    return TransparentBottomLeft(img);
}

// A red diamond lettered OK, 18 x 18.
QPixmap OkDiamondGlyph()
{
    QImage img(18, 18, QImage::Format_RGB32);
    img.fill(QColor(0x00, 0x80, 0x80));
    QPainter p(&img);
    p.setPen(QColor(0x80, 0x00, 0x00));
    p.setBrush(QColor(0xFF, 0x00, 0x00));
    p.drawPolygon(QPolygon({QPoint(9, 0), QPoint(17, 9), QPoint(9, 17), QPoint(1, 9)}));
    QFont f;
    f.setFamily(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(7);
    f.setBold(true);
    f.setStyleStrategy(QFont::NoAntialias);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(1, 5, 17, 8), Qt::AlignCenter, QStringLiteral("OK"));
    return TransparentBottomLeft(img);
}

// A red prohibition sign, normal and greyed, 36 x 18.
QPixmap ProhibitionSignGlyph()
{
    QImage img(36, 18, QImage::Format_RGB32);
    img.fill(QColor(0x00, 0x80, 0x80));
    QPainter p(&img);
    auto sign = [&p](int dx, const QColor &c) {
        p.setPen(QPen(c, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRect(dx + 2, 2, 13, 13));
        p.drawLine(dx + 5, 5, dx + 12, 12);
    };
    sign(0, QColor(0xFF, 0x00, 0x00));
    sign(19, QColor(0xFF, 0xFF, 0xFF));
    sign(18, QColor(0x80, 0x80, 0x80));
    return TransparentBottomLeft(img);
}
