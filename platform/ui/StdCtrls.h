#pragma once
// Standard controls that draw as the program's windows were laid out for:
// a group box framed the Windows way, and a drop-down list of device paths
// that keeps the end of a long path in view.
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>

#include <memory>

class QFontMetrics;

// A group box whose frame's top line runs through the middle of the
// caption, the caption at 8 pixels from the left on the box's background,
// as Windows draws it: controls placed at fixed positions from the box's
// top-left corner sit inside the frame. Not checkable.
class TGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TGroupBox(const QString &title, QWidget *parent = nullptr);

    // The outer edge of the etched frame, in the box's coordinates.
    QRect FrameRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
};

// path as it fits in width pixels: unchanged when it fits, else an ellipsis
// and as much of its end as fits, after the first folder ("/home/") when
// the last name still fits whole behind that.
QString ElidePath(const QString &path, const QFontMetrics &fm, int width);

// A box of device paths, chosen from its list or typed, that shows a long
// path shortened by ElidePath while it is not being edited; the text itself
// stays whole.
class TPathComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPathComboBox(QWidget *parent = nullptr);
};
