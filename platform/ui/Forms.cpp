// The dialog base's modal loop and results, the Japanese fonts, and where
// a window lands on the screen.
#include "platform/ui/Forms.h"

#include <QApplication>
#include <QScreen>

#include <algorithm>

// Gives dialogs a modal result that callers can tell apart, and works out fonts and window
// positions. ShowModal blocks in the dialog's event loop until done is called, through
// SetModalResult or reject, and returns the value passed there. PlaceClearOf tries the four sides
// of a window in turn and falls back to CentreOver. Both read the screen's available area, and
// both position the client area, so frame margins have to be added where a frame position was
// computed.
TForm::TForm(QWidget *parent) : QDialog(parent) {}

int TForm::ShowModal()
{
    setResult(mrNone);
    return exec();
}

void TForm::SetModalResult(int result)
{
    // mrNone is 0 and leaves the dialog open.
    if (result != mrNone)
        done(result);
}

// QDialog's own reject would end with 0, the same as mrNone; done(mrCancel) returns 2.
void TForm::reject() { done(mrCancel); }

QFont JapaneseFont(bool proportional, int pixelHeight, bool bold)
{
    QFont f;
    if (proportional)
        f.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                       QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    else
        f.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                       QStringLiteral("IPAGothic")});
    f.setPixelSize(pixelHeight);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferMatch);
    return f;
}

namespace {

QRect ScreenArea(const QWidget *w)
{
    return w->screen() ? w->screen()->availableGeometry() : QRect(0, 0, 800, 600);
}

// The frame around w's client area; nothing before the window manager has
// framed it.
QMargins FrameOf(const QWidget *w)
{
    const QRect f = w->frameGeometry();
    const QRect g = w->geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

} // namespace

void CentreOver(QWidget *w, const QWidget *anchor)
{
    // A hidden anchor counts as none, so w goes to the middle of its screen.
    const QRect area = (anchor && anchor->isVisible()) ? anchor->frameGeometry() : ScreenArea(w);
    const QSize s = w->size();
    w->setGeometry(QRect(area.center() - QPoint(s.width() / 2, s.height() / 2), s));
}

void PlaceClearOf(QWidget *w, const QWidget *keep, const QWidget *anchor)
{
    constexpr int gap = 4;
    const QRect k = keep->frameGeometry();
    const QRect area = ScreenArea(keep);
    // Before its first showing w has no frame yet: keep's is the best guess.
    QMargins m = FrameOf(w);
    if (m.isNull())
        m = FrameOf(keep);
    const QSize fs = w->size().grownBy(m);
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
    // requires. On an area 0 to 799, a frame 300 wide may start at 0 to 500; one 900 wide would
    // give -100, so it starts at 0.
    const auto clampX = [&](int x) { return std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - fs.width())); };
    const auto clampY = [&](int y) { return std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - fs.height())); };
    const int cx = k.center().x() - fs.width() / 2;
    const int cy = k.center().y() - fs.height() / 2;
    // Only the coordinate along keep's side is clamped. The other stays as computed, so a side
    // without room fails the contains test below.
    const QPoint candidates[] = {
        {clampX(cx), k.bottom() + 1 + gap},
        {clampX(cx), k.top() - gap - fs.height()},
        {k.right() + 1 + gap, clampY(cy)},
        {k.left() - gap - fs.width(), clampY(cy)},
    };
    for (const QPoint &at : candidates) {
        const QRect frame(at, fs);
        if (area.contains(frame) && !frame.intersects(k)) {
            // The candidate is the frame's corner, while setGeometry takes the client area's,
            // hence the margins.
            w->setGeometry(QRect(at + QPoint(m.left(), m.top()), w->size()));
            return;
        }
    }
    CentreOver(w, anchor);
}
