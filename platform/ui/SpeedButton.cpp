// The flat speed button's glyph halves, hover and painting, and the key
// colour made transparent.
#include "platform/ui/SpeedButton.h"

#include <QPainter>
#include <QStyleOption>

// Paints a flat button whose look follows its enabled, hovered and pressed or checked state.
// SetGlyph splits a double picture into the two pixmaps that paintEvent chooses between, and the
// enter and leave handlers keep the hover flag that decides whether an idle button gets a border.
// The caption colour lives in the widget's palette rather than in a field. TransparentBottomLeft
// stands apart from the class and prepares pictures with a key colour.
TSpeedButton::TSpeedButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

void TSpeedButton::SetGlyph(const QPixmap &glyphs, int numGlyphs)
{
    if (numGlyphs == 2) {
        // Integer division: a picture 37 wide gives two halves of 18, and the last column is
        // dropped.
        int w = glyphs.width() / 2;
        normal_ = glyphs.copy(0, 0, w, glyphs.height());
        greyed_ = glyphs.copy(w, 0, w, glyphs.height());
    } else {
        normal_ = glyphs;
        // Drops a greyed half left from an earlier call; a null one makes paintEvent draw normal_
        // when disabled.
        greyed_ = QPixmap();
    }
    update();
}

QColor TSpeedButton::FontColor() const { return palette().color(QPalette::ButtonText); }

void TSpeedButton::SetFontColor(const QColor &c)
{
    if (FontColor() == c)
        return;
    QPalette p = palette();
    // Without a colour group this sets all of them, so the disabled caption takes the colour too.
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::WindowText, c);
    setPalette(p);
}

void TSpeedButton::enterEvent(QEnterEvent *)
{
    hot_ = true;
    update();
}

void TSpeedButton::leaveEvent(QEvent *)
{
    hot_ = false;
    update();
}

void TSpeedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect();
    const bool down = isDown() || isChecked();
    if (isEnabled() && (hot_ || down)) {
        const QColor light = palette().color(QPalette::Light);
        const QColor dark = palette().color(QPalette::Dark);
        // Swapping light and dark turns the raised edge into a sunken one.
        p.setPen(down ? dark : light);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(down ? light : dark);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    }
    const QPixmap &glyph = (!isEnabled() && !greyed_.isNull()) ? greyed_ : normal_;
    p.setFont(font());
    const QFontMetrics fm(font());
    const QString caption = text();
    const int textW = caption.isEmpty() ? 0 : fm.horizontalAdvance(caption);
    const int spacing = (glyph.isNull() || caption.isEmpty()) ? 0 : 4;
    const int total = glyph.width() + spacing + textW;
    // In a button 100 wide, a glyph of 18, the spacing of 4 and a caption of 40 total 62, so the
    // glyph starts at 19 and the caption at 41; pressed, both move one pixel right and down.
    int x = (r.width() - total) / 2 + (down ? 1 : 0);
    const int shift = down ? 1 : 0;
    if (!glyph.isNull()) {
        p.drawPixmap(x, (r.height() - glyph.height()) / 2 + shift, glyph);
        x += glyph.width() + spacing;
    }
    if (!caption.isEmpty()) {
        p.setPen(isEnabled() ? FontColor() : palette().color(QPalette::Disabled, QPalette::ButtonText));
        QRect tr(x, shift, textW + 1, r.height());
        p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, caption);
    }
}

QPixmap TransparentBottomLeft(const QImage &image)
{
    // ARGB32 gives one 32-bit word per pixel, which the QRgb cast below relies on, and an alpha
    // channel to clear.
    QImage img = image.convertToFormat(QImage::Format_ARGB32);
    // Read before the loop, which clears this pixel too. Matching pixels turn transparent wherever
    // they lie, even inside the drawing.
    const QRgb key = img.pixel(0, img.height() - 1);
    for (int y = 0; y < img.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (line[x] == key)
                line[x] = 0;
    }
    return QPixmap::fromImage(img);
}
