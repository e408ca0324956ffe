#pragma once
// The main window: a borderless capsule that is dragged by its top band,
// with two small buttons (minimise, close) and two large ones (upload,
// settings). It owns the program's settings; their store is in
// SettingsStore.cpp.
#include "app/Globals.h"

#include <QPoint>
#include <QRegion>
#include <QWidget>

class QLabel;
class TSpeedButton;

// Answers of the hit test.
inline constexpr int HTNOWHERE = 0;
inline constexpr int HTCLIENT = 1;
inline constexpr int HTCAPTION = 2;

// Outline of CreateRoundRectRgn(0, 0, 180, 120, 120, 120): a capsule whose
// ends are half circles of radius 60.
QRegion CapsuleRegion();

// The pixels along the inside of region: one pixel wide vertically, one
// high horizontally.
QRegion FrameOf(const QRegion &region);

// The six system colours the window paints with, from the palette.
struct CaptionColors {
    QColor caption, border, captionText;
};
CaptionColors CaptionColorsFor(const QPalette &palette, bool active);

// The contrast ratio of two colours as the web's accessibility guidelines
// define it: from 1 (the same) to 21 (black and white).
double ContrastRatio(const QColor &a, const QColor &b);

class TMenuForm : public QWidget {
    Q_OBJECT
public:
    explicit TMenuForm(QWidget *parent = nullptr);
    ~TMenuForm() override;

    // The hit test for a point on the screen: the two small buttons get
    // their clicks (HTCLIENT), the rest of the rows above 32 drags the
    // window (HTCAPTION), and the rest answers as an ordinary window does
    // (HTCLIENT inside the outline, HTNOWHERE outside).
    int WMNCHitTest(QPoint screenPos) const;

    TSpeedButton *CloseBtn = nullptr;
    TSpeedButton *UpBtn = nullptr;
    TSpeedButton *MiniBtn = nullptr;
    QLabel *CapLabel = nullptr;
    TSpeedButton *OptBtn = nullptr;
    bool AppActive = false;
    QRegion FrameRegion;
    TConfig Config;

    // The settings store (SettingsStore.cpp).
    // Fills Config from the INI file beside the program when it exists,
    // else from the per-user store. Throws EIniFileError when a store
    // cannot be read; Config keeps what was read before.
    void LoadConfig();
    // Writes the six stored settings to the store that Config.SaveToIni
    // names, and RankingServer and Language each when it is set or the store has its key,
    // replacing its file once; a new INI file is readable by its owner
    // only. Throws EIniFileError when the store cannot be written, or when
    // the INI file is to be created where IniCreateError refuses it; the
    // file then keeps its old content.
    void SaveConfig();
    // The stored language alone, read before any window exists (the
    // windows take their texts when they are made); empty when the store
    // names none or cannot be read.
    static AnsiString StoredLanguage();

    // Full path of the INI file beside the program.
    static QString IniPath();
    // Why the INI file beside the program cannot be created: 0 when it
    // exists or can be, EACCES when the folder is not this user's own
    // (IsOwnFolder), else the errno of the folder's refusal.
    static int IniCreateError();
    // Full path of the per-user store's file.
    static QString UserStorePath();
    // The name RenameIniAside would give the INI file now; when every
    // one is taken, the first, which the rename then reports as taken.
    static QString IniAsideName();
    // Renames the INI file to its name with ".bak" added (".bak.1" and so
    // on when taken), so that the next start reads the per-user store.
    // False, with the errno in err, when it stays.
    static bool RenameIniAside(int &err);

public slots:
    void ApplicationEvents1Activate();
    void ApplicationEvents1Deactivate();
    void MiniBtnClick();
    void CloseBtnClick();
    void UpBtnClick();
    void OptBtnClick();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void FormCreate();
    void FormPaint();
    // Caption colours of the label and the two small buttons for AppActive.
    void UpdateCaptionColours();

    QPoint dragOffset_;
    bool dragging_ = false;
};
