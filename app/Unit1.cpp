// The main window: its capsule outline and band, the caption colours that
// keep their contrast, dragging by the band, and its four buttons.
#include "app/Unit1.h"
#include "app/Globals.h"
#include "app/Unit3.h"
#include "link/Unit2.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Glyphs.h"
#include "platform/store/IniFile.h"
#include "platform/text/ShiftJis.h"
#include "platform/ui/SpeedButton.h"

#include <QFontMetrics>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <cmath>

namespace {

constexpr int kWidth = 180;
constexpr int kHeight = 120;
constexpr int kBandBottom = 31;   // the band covers rows 0 to 30
constexpr int kCaptionBelow = 32; // the drag zone rows 0 to 31
constexpr double kCaptionContrast = 4.5; // what text of this size needs

// Relative luminance of an sRGB colour, 0 for black to 1 for white.
double RelativeLuminance(const QColor &c)
{
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// c moved towards black or white, away from other, just far enough for
// the ratio, or as far as it goes.
QColor AwayFrom(const QColor &c, const QColor &other, double ratio)
{
    if (ContrastRatio(c, other) >= ratio)
        return c;
    const int end = RelativeLuminance(c) <= RelativeLuminance(other) ? 0 : 255;
    auto mix = [&](double t) {
        auto channel = [&](int v) { return qRound(v + (end - v) * t); };
        return QColor(channel(c.red()), channel(c.green()), channel(c.blue()));
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 20; ++i) {
        const double mid = (lo + hi) / 2;
        (ContrastRatio(mix(mid), other) >= ratio ? hi : lo) = mid;
    }
    return mix(hi);
}

} // namespace

QRegion CapsuleRegion()
{
    // Row by row: the ends are half circles of radius 60 around (60, 60)
    // and (120, 60); a pixel belongs when its centre lies inside.
    QRegion r;
    const double radius = kHeight / 2.0;
    for (int y = 0; y < kHeight; ++y) {
        double dy = y + 0.5 - radius;
        double half = std::sqrt(std::max(0.0, radius * radius - dy * dy));
        int left = static_cast<int>(std::ceil(radius - half - 0.5));
        int right = static_cast<int>(std::floor(kWidth - radius + half - 0.5)); // last pixel
        if (right >= left)
            r += QRect(left, y, right - left + 1, 1);
    }
    return r;
}

QRegion FrameOf(const QRegion &region)
{
    QRegion inner = region & region.translated(1, 0) & region.translated(-1, 0) &
                    region.translated(0, 1) & region.translated(0, -1);
    return region - inner;
}

double ContrastRatio(const QColor &a, const QColor &b)
{
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

CaptionColors CaptionColorsFor(const QPalette &pal, bool active)
{
    // The palette has no caption roles. Active: the band takes the
    // highlight, the frame the dark tone, the captions the highlighted
    // text. Inactive, after Windows' classic scheme (a dark grey band with
    // light grey text): the band the dark tone, the frame the mid tone, the
    // captions the light tone; band and then text are pushed apart until
    // the 12-pixel caption reads at 4.5:1.
    if (active)
        return {pal.color(QPalette::Active, QPalette::Highlight),
                pal.color(QPalette::Active, QPalette::Dark),
                pal.color(QPalette::Active, QPalette::HighlightedText)};
    const QColor band = AwayFrom(pal.color(QPalette::Inactive, QPalette::Dark),
                                 pal.color(QPalette::Inactive, QPalette::Light), kCaptionContrast);
    const QColor text = AwayFrom(pal.color(QPalette::Inactive, QPalette::Light), band, kCaptionContrast);
    return {band, pal.color(QPalette::Inactive, QPalette::Mid), text};
}

TMenuForm::TMenuForm(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setWindowTitle(tr("ランキング登録"));
    setFixedSize(kWidth, kHeight);
    setFont(JapaneseFont(true, 12));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    CloseBtn = new TSpeedButton(this);
    CloseBtn->setGeometry(136, 12, 15, 14);
    CloseBtn->setText(QStringLiteral("×"));
    CloseBtn->setToolTip(tr("閉じる"));
    QFont closeFont = JapaneseFont(false, 12);
    closeFont.setStyleStrategy(QFont::NoAntialias); // thin strokes stay solid at this size
    CloseBtn->setFont(closeFont);

    UpBtn = new TSpeedButton(this);
    UpBtn->setGeometry(24, 40, 132, 33);
    UpBtn->setText(tr("アップロード"));
    UpBtn->setFont(JapaneseFont(false, 12));
    UpBtn->SetGlyph(ChasingArrowsGlyph(), 2);

    MiniBtn = new TSpeedButton(this);
    MiniBtn->setGeometry(120, 12, 15, 14);
    MiniBtn->setText(QStringLiteral("＿"));
    MiniBtn->setToolTip(tr("最小化"));
    QFont miniFont = JapaneseFont(false, 8);
    miniFont.setStyleStrategy(QFont::NoAntialias);
    MiniBtn->setFont(miniFont);

    CapLabel = new QLabel(tr("ランキング登録"), this);
    CapLabel->setGeometry(31, 12, 84, 12);
    // The band is fixed (the capsule never grows): a translated caption
    // wider than it in this system's font is drawn smaller, not cut.
    QFont capFont = JapaneseFont(true, 12, true);
    while (capFont.pixelSize() > 9 &&
           QFontMetrics(capFont).horizontalAdvance(CapLabel->text()) > CapLabel->width())
        capFont.setPixelSize(capFont.pixelSize() - 1);
    CapLabel->setFont(capFont);
    CapLabel->setAttribute(Qt::WA_TransparentForMouseEvents); // the band under it drags
    CapLabel->setAutoFillBackground(false);
    CapLabel->setForegroundRole(QPalette::WindowText); // not the ButtonText the face implies

    OptBtn = new TSpeedButton(this);
    OptBtn->setGeometry(24, 76, 132, 22);
    OptBtn->setText(tr("設定変更　　"));
    OptBtn->setFont(JapaneseFont(false, 12));
    OptBtn->SetGlyph(TickAndPencilGlyph(), 1);

    // Colours are set when the activation or the scheme changes; the paint
    // sets them too, changing them only when they differ (a child's colour
    // set during the parent's paint would show only at the next paint).

    connect(MiniBtn, &QAbstractButton::clicked, this, &TMenuForm::MiniBtnClick);
    connect(CloseBtn, &QAbstractButton::clicked, this, &TMenuForm::CloseBtnClick);
    connect(UpBtn, &QAbstractButton::clicked, this, &TMenuForm::UpBtnClick);
    connect(OptBtn, &QAbstractButton::clicked, this, &TMenuForm::OptBtnClick);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive)
            ApplicationEvents1Activate();
        else
            ApplicationEvents1Deactivate();
    });

    FormCreate();
    UpdateCaptionColours();
}

TMenuForm::~TMenuForm() = default;

void TMenuForm::FormCreate()
{
    setMask(CapsuleRegion());
    FrameRegion = FrameOf(CapsuleRegion());
    try {
        LoadConfig();
    } catch (const EIniFileError &e) {
        QMessageBox::warning(nullptr, tr("ランキング登録"),
                             tr("設定を読み込めませんでした。\n%1").arg(e.ShownText()));
    }
}

void TMenuForm::paintEvent(QPaintEvent *) { FormPaint(); }

void TMenuForm::FormPaint()
{
    const CaptionColors c = CaptionColorsFor(palette(), AppActive);
    {
        QPainter p(this);
        p.fillRect(QRect(0, 0, kWidth, kBandBottom), c.caption);
        p.setClipRegion(FrameRegion);
        p.fillRect(rect(), c.border);
    }
    UpdateCaptionColours();
}

void TMenuForm::UpdateCaptionColours()
{
    const QColor text = CaptionColorsFor(palette(), AppActive).captionText;
    QPalette lp = CapLabel->palette();
    if (lp.color(QPalette::WindowText) != text) {
        lp.setColor(QPalette::WindowText, text);
        CapLabel->setPalette(lp);
    }
    MiniBtn->SetFontColor(text);
    CloseBtn->SetFontColor(text);
}

void TMenuForm::changeEvent(QEvent *e)
{
    // A new colour scheme reaches the captions before the next paint.
    if (e->type() == QEvent::PaletteChange && CapLabel)
        UpdateCaptionColours();
    QWidget::changeEvent(e);
}

int TMenuForm::WMNCHitTest(QPoint screenPos) const
{
    const QPoint client = mapFromGlobal(screenPos);
    // Bounds contain their left and top edges, not their right and bottom.
    auto in = [client](int l, int t, int r, int b) {
        return client.x() >= l && client.x() < r && client.y() >= t && client.y() < b;
    };
    if (in(136, 12, 151, 26) || in(120, 12, 135, 26))
        return HTCLIENT;
    if (client.y() < kCaptionBelow)
        return HTCAPTION;
    return mask().contains(client) ? HTCLIENT : HTNOWHERE;
}

void TMenuForm::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton ||
        WMNCHitTest(e->globalPosition().toPoint()) != HTCAPTION) {
        QWidget::mousePressEvent(e);
        return;
    }
    // Let the window manager move the window; where it cannot, follow the
    // mouse ourselves.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    dragging_ = true;
    dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TMenuForm::mouseMoveEvent(QMouseEvent *e)
{
    if (dragging_)
        move(e->globalPosition().toPoint() - dragOffset_);
    else
        QWidget::mouseMoveEvent(e);
}

void TMenuForm::mouseReleaseEvent(QMouseEvent *e)
{
    dragging_ = false;
    QWidget::mouseReleaseEvent(e);
}

void TMenuForm::ApplicationEvents1Activate()
{
    AppActive = true;
    UpdateCaptionColours();
    update();
}

void TMenuForm::ApplicationEvents1Deactivate()
{
    AppActive = false;
    UpdateCaptionColours();
    update();
}

void TMenuForm::MiniBtnClick()
{
    // The whole application: every window of it goes down with the main one.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->showMinimized();
}

void TMenuForm::CloseBtnClick() { close(); }

void TMenuForm::UpBtnClick()
{
    if (UploadForm)
        UploadForm->ShowModal();
}

void TMenuForm::OptBtnClick()
{
    if (SetupForm)
        SetupForm->ShowModal();
}
