#pragma once
// A flat speed button: no border until the mouse is over it, a picture
// (normal and greyed halves of one bitmap) to the left of its caption, the
// two centred together, and a caption colour of its own.
#include <QAbstractButton>
#include <QPixmap>

class TSpeedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget *parent = nullptr);

    // glyphs: one picture, or normal and greyed side by side (numGlyphs 2).
    void SetGlyph(const QPixmap &glyphs, int numGlyphs);

    QColor FontColor() const;
    // Changes the caption colour only when it differs, so a paint that sets
    // it does not cause another paint.
    void SetFontColor(const QColor &c);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QPixmap normal_, greyed_;
    bool hot_ = false;
};

// Turns the colour of the bottom-left pixel transparent, as a bitmap's
// transparent colour is chosen.
QPixmap TransparentBottomLeft(const QImage &image);
