#pragma once
// Standard controls that draw as the program's windows were laid out for:
// a group box framed the Windows way, and a drop-down list of device paths
// that keeps the end of a long path in view.
#include <QComboBox>
#include <QGroupBox>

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

// A drop-down list of device paths that shows the chosen one shortened by
// ElidePath; the entries themselves stay whole.
class TPathComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPathComboBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};
