// The group box's Windows frame, and the device-path drop-down that elides
// the start of a long path.
#include "platform/ui/StdCtrls.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace {
constexpr int kCaptionLeft = 8;
const QChar kEllipsis(0x2026);
} // namespace

TGroupBox::TGroupBox(const QString &title, QWidget *parent) : QGroupBox(title, parent) {}

QRect TGroupBox::FrameRect() const
{
    // The caption's cell height decides where the line runs.
    const int h = fontMetrics().height();
    return QRect(QPoint(0, h / 2 - 1), QPoint(width() - 1, height() - 1));
}

void TGroupBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette &pal = palette();
    const QRect outer = FrameRect();
    // Etched: a highlight rectangle one pixel down and right, the shadow
    // rectangle over it. drawRect's outline reaches one pixel beyond the
    // rectangle's right and bottom edges.
    p.setBrush(Qt::NoBrush);
    p.setPen(pal.color(QPalette::Light));
    p.drawRect(outer.adjusted(1, 1, -1, -1)); // (1, 1) to the outer corner
    p.setPen(pal.color(QPalette::Dark));
    p.drawRect(outer.adjusted(0, 0, -2, -2)); // (0, 0) to one short of it
    if (title().isEmpty())
        return;
    // The caption on the box's own background, breaking the line behind it.
    const QFontMetrics fm = fontMetrics();
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic;
    const QRect text = fm.boundingRect(QRect(kCaptionLeft, 0, width(), fm.height()), flags, title());
    p.fillRect(text, pal.brush(backgroundRole()));
    p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(text, flags, title());
}

QString ElidePath(const QString &path, const QFontMetrics &fm, int width)
{
    if (fm.horizontalAdvance(path) <= width)
        return path;
    // The first folder with its slashes ("/home/" of "/home/taro/sim/ttyV0")
    // stays only when the device's whole name still fits after it: two
    // adapters differ at the end of their names (serial number, interface).
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype slash = path.indexOf(QLatin1Char('/'), path.startsWith(QLatin1Char('/')) ? 1 : 0);
    QString head(kEllipsis);
    if (slash > 0 && slash + 1 < nameStart) {
        const QString folder = path.left(slash + 1) + kEllipsis;
        if (fm.horizontalAdvance(folder + path.mid(nameStart)) <= width)
            head = folder;
    }
    // The longest end that still fits after the head; at least one
    // character of the middle goes.
    const qsizetype maxKeep = path.size() - (head.size() - 1) - 1;
    qsizetype keep = 0;
    while (keep < maxKeep && fm.horizontalAdvance(head + path.right(keep + 1)) <= width)
        ++keep;
    return head + path.right(keep);
}

namespace {
// The edit field of TPathComboBox. Unfocused, it shows the shortened path
// as an ordinary field showing that text would: a stand-in field that is
// never on screen draws it.
class TPathLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QStyleOptionFrame opt;
        initStyleOption(&opt);
        const QRect room = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).marginsRemoved(textMargins());
        // QLineEdit keeps two pixels free on each side of its text.
        const QString shown = hasFocus() ? text() : ElidePath(text(), fontMetrics(), room.width() - 4);
        if (shown == text()) {
            QLineEdit::paintEvent(e);
            return;
        }
        if (!standIn_) {
            // A hidden child: the field's font, palette and style, never drawn
            // by itself.
            standIn_ = new QLineEdit(this);
            standIn_->hide();
        }
        standIn_->setFrame(hasFrame());
        standIn_->resize(size());
        standIn_->setText(shown);
        // Through a picture of its own: rendered straight into this paint,
        // it would land shifted by the offsets of an enclosing render.
        QPixmap picture(size() * devicePixelRatio());
        picture.setDevicePixelRatio(devicePixelRatio());
        picture.fill(Qt::transparent);
        standIn_->render(&picture);
        QPainter(this).drawPixmap(0, 0, picture);
    }

private:
    QLineEdit *standIn_ = nullptr;
};
} // namespace

TPathComboBox::TPathComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setLineEdit(new TPathLineEdit(this));
    // A typed path is taken as it is, not added to the list.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    // Where the open list is no wider than the box, its entries keep their
    // ends too.
    view()->setTextElideMode(Qt::ElideMiddle);
}
