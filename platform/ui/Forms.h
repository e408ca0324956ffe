#pragma once
// What the windows share: modal results, the dialog base whose close box and
// Escape give mrCancel, and the Japanese fonts.
#include <QDialog>
#include <QFont>

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3 };

// A modal window: ShowModal returns the modal result it ended with.
class TForm : public QDialog {
    Q_OBJECT
public:
    explicit TForm(QWidget *parent = nullptr);

    virtual int ShowModal();
    // A nonzero result ends a modal showing with that value.
    void SetModalResult(int result);

public slots:
    void reject() override; // close box and Escape: mrCancel
};

// "ＭＳ Ｐゴシック" (proportional) or "ＭＳ ゴシック", then their IPA stand-ins,
// at a pixel height.
QFont JapaneseFont(bool proportional, int pixelHeight, bool bold = false);

// Centres w over anchor, or over the screen when anchor is null. The client
// area is placed, not the frame, so a window lands in the same place before
// its frame is known (first showing) and after.
void CentreOver(QWidget *w, const QWidget *anchor);
// Puts w beside keep (below, above, right or left of it, the first that
// fits on keep's screen) so that keep stays in view; centres it over anchor
// when none fits. Where the platform places windows itself, this is a wish.
void PlaceClearOf(QWidget *w, const QWidget *keep, const QWidget *anchor);
