/*
 * Runs modal dialogs that hand back mr codes, and supplies font and window-centring helpers.
 * ShowModal blocks in exec until done closes the form with the result its caller gets.
 */
#include "platform/Forms.h"

#include <QApplication>
#include <QScreen>

TForm::TForm(QWidget *parent) : QDialog(parent) {}

int TForm::ShowModal()
{
    setResult(mrNone);
    return exec();
}

void TForm::SetModalResult(int result)
{
    // Setting mrNone leaves the dialog open.
    if (result != mrNone)
        done(result);
}

// Escape and the window's close button also arrive here, so ShowModal then returns mrCancel.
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

void CentreOver(QWidget *w, const QWidget *anchor)
{
    QRect area = (anchor && anchor->isVisible()) ? anchor->frameGeometry()
                        : (w->screen() ? w->screen()->availableGeometry() : QRect(0, 0, 800, 600));
    QSize s = w->frameGeometry().size();
    // With the 800 by 600 fallback the centre is (399, 299), so a 200 by 100 frame goes to (299,
    // 249).
    w->move(area.center() - QPoint(s.width() / 2, s.height() / 2));
}
