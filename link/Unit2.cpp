// The upload window itself: its controls, the log and the status bar, and
// the serial port's error and device-lost events.
#include "link/Unit2.h"

#include "app/Globals.h"
#include "platform/loop/MessagePump.h"
#include "platform/text/ShiftJis.h"
#include "platform/text/Sjis.h"
#include "platform/ui/StdCtrls.h"
#include "platform/text/SysUtils.h"
#include "platform/loop/TickCount.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleOption>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {
constexpr int kStatusBarHeight = 19;
// A panel's text keeps this far from its edges: the sunken frame, two
// pixels of border, and two more on each side.
constexpr int kPanelTextMargin = 6;

// A byte count with its thousands marked, as the window shows it. The
// progress shows one ten times a second: the locale is made once.
QString ByteCount(int64_t n)
{
    static const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    return japanese.toString(n);
}
} // namespace

// ---- status bar -------------------------------------------------------------

TStatusBar::TStatusBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(kStatusBarHeight);
}

int TStatusBar::DrawnWidth(int i) const
{
    const Panel &panel = Panels[i];
    if (!panel.FitsText)
        return panel.Width;
    int others = 0;
    for (int j = 0; j < Panels.size(); ++j)
        if (j != i)
            others += Panels[j].Width;
    const int wanted = fontMetrics().horizontalAdvance(panel.Text) + kPanelTextMargin + 1;
    return std::max(panel.Width, std::min(wanted, width() - others));
}

QString TStatusBar::DrawnText(int i) const
{
    const Panel &panel = Panels[i];
    const int room = DrawnWidth(i) - kPanelTextMargin;
    // A device path keeps its distinctive end; other texts their start.
    return panel.Text.startsWith(QLatin1Char('/')) ? ElidePath(panel.Text, fontMetrics(), room)
                                                   : fontMetrics().elidedText(panel.Text, Qt::ElideRight, room);
}

void TStatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    int x = 0;
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    for (int i = 0; i < Panels.size(); ++i) {
        const Panel &panel = Panels[i];
        const int width = DrawnWidth(i);
        // A sunken panel two pixels below the bar's top edge, as Windows
        // draws a status bar's panels.
        const QRect r(x, 2, width - 2, height() - 2);
        p.setPen(shadow);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(light);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        p.setPen(palette().color(QPalette::WindowText));
        const QRect textRect = r.adjusted(2, 0, -2, 0);
        p.drawText(textRect, int(panel.Alignment | Qt::AlignVCenter), DrawnText(i));
        x += width;
    }
}

// ---- the window -------------------------------------------------------------

TUploadForm::TUploadForm(QWidget *parent)
    : TForm(parent),
      Lines(TLineLink {
          [this](uint8_t *b, int32_t n) { return RxFifo->Read(b, n); },
          [this] { return RxFifo->Available(); },
          [this](uint64_t untilMs) { WaitForEvents(untilMs); },
          [this] { return Comm->IsOpen(); },
          [this] { return Stopping(); },
          [this](const AnsiString &line) { Log(line); },
      }),
      Xmodem(TXmodemLink {
          [this](uint8_t *b, int32_t n) {
              // What the driver holds back for a wait that wanted more is
              // input too: nothing is judged silent while it waits there.
              int32_t got = RxFifo->Read(b, n);
              if (got == 0 && Comm->IsOpen()) {
                  ReadInput(INT32_MAX);
                  got = RxFifo->Read(b, n);
              }
              return got;
          },
          [this](uint8_t b) { SendRaw(&b, 1); },
          [this](uint64_t untilMs, int32_t bytesWanted, uint64_t holdMs) {
              ShowProgress(false);
              WaitForEvents(untilMs, bytesWanted, holdMs);
          },
          [this] { return Comm->IsOpen(); },
          [this](uint8_t *b, int32_t n) { return RxFifo->Peek(b, n); },
          [this] { return Stopping(); },
          [this] { return Comm->RxQuietMs(); },
          [this](const uint8_t *b, int32_t n) {
              // Ahead of what waits: this thread is the FIFO's only reader
              // and writer. A FIFO without room for them keeps what it has.
              const int32_t waiting = RxFifo->Available();
              if (waiting + n > kRxFifoSize)
                  return;
              std::vector<uint8_t> rest(static_cast<size_t>(waiting));
              RxFifo->Read(rest.data(), waiting);
              RxFifo->Write(b, n);
              RxFifo->Write(rest.data(), waiting);
          },
          [this] { return Comm->RxDeliveryUs(); },
          [this] {
              const int32_t before = RxFifo->Available();
              if (Comm->OwnInput() && Comm->IsOpen())
                  Comm->WaitInput(0);
              if (Comm->IsOpen())
                  ReadInput(INT32_MAX);
              return RxFifo->Available() > before;
          },
      })
{
    setWindowTitle(LinkText::WindowTitle());
    // A tool window with a small caption and only the close box.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(JapaneseFont(true, 12));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    // The client area of a 400 x 150 tool window with a sizeable border.
    resize(392, 123);

    Comm = new TComm32(this);
    Comm->SetDeviceName("COM2");
    Comm->SetBaudRate(cbr38400);
    Comm->SetMonitorEvents(EventBit(evError) | EventBit(evRxChar));
    Comm->SetFlowControl(fcNone);
    Comm->SetOptions(OptionBit(osIgnoreXOff));
    Comm->OnOpen = [this](TCustomComm32 *s, int32_t sub, int32_t err) { CommOpen(s, sub, err); };
    Comm->OnError = [this](TCustomComm32 *s, int32_t errors) { CommError(s, errors); };
    Comm->OnRxChar = [this](TCustomComm32 *s, int32_t count) { CommRxChar(s, count); };
    Comm->OnDeviceLost = [this](TCustomComm32 *s) { CommDeviceLost(s); };

    LogV = new QPlainTextEdit(this);
    LogV->setReadOnly(true);
    LogV->setFocusPolicy(Qt::ClickFocus);
    LogV->setFont(JapaneseFont(false, 12));
    LogV->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogV->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    LogV->setUndoRedoEnabled(false);
    LogV->setMaximumBlockCount(kMaxLogLines);
    QPalette lp = LogV->palette();
    lp.setColor(QPalette::Base, lp.color(QPalette::Button));
    LogV->setPalette(lp);

    ProgressLabel = new QLabel(this);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    ProgressLabel->setFixedHeight(16);
    ProgressLabel->setContentsMargins(4, 0, 4, 0);

    StatusBar = new TStatusBar(this);
    StatusBar->Panels = {
        {50, Qt::AlignHCenter, LinkText::NoDevice(), true},
        {50, Qt::AlignHCenter, LinkText::FirstSpeed()},
        {45, Qt::AlignHCenter, LinkText::FirstLineFormat()},
        {150, Qt::AlignLeft, LinkText::Disconnected()},
    };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(LogV, 1);
    layout->addWidget(ProgressLabel);
    layout->addWidget(StatusBar);

    FormCreate();
}

TUploadForm::~TUploadForm()
{
    // The port closes before the FIFO its handler writes to goes away.
    Comm->Close();
    FormDestroy();
}

void TUploadForm::FormCreate()
{
    RxFifo = std::make_unique<TLxFIFOStream>(kRxFifoSize);
    ScoreFiles.clear();
}

void TUploadForm::FormDestroy()
{
    RxFifo.reset();
    ScoreFiles.clear();
}

void TUploadForm::Log(const AnsiString &S)
{
    logLines_.append(S);
    if (logLines_.size() > kMaxLogLines)
        logLines_.remove(0, logLines_.size() - kMaxLogLines);
    // One block per line: appending stays cheap however long the log grows.
    LogV->appendPlainText(SjisToQString(S));
    QScrollBar *bar = LogV->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TUploadForm::LogFmt(const AnsiString &Fmt, std::initializer_list<FormatArg> Args)
{
    Log(Format(Fmt, Args));
}

void TUploadForm::SetStatus(const AnsiString &S)
{
    StatusText = S;
    Log(S);
    UpdateStatusBar();
}

void TUploadForm::SetStatusLog(const AnsiString &Status, const AnsiString &LogText)
{
    StatusText = Status;
    Log(LogText);
    UpdateStatusBar();
}

void TUploadForm::UpdateStatusBar()
{
    auto &p = StatusBar->Panels;
    if (Comm->IsOpen()) {
        // The panel is narrow: the device's short name, the whole path in
        // the tooltip.
        p[0].Text = SjisToQString(ShortDeviceName(Comm->DeviceName()));
        p[1].Text = SjisToQString(BaudRateText(Comm->BaudRate()));
        p[2].Text = SjisToQString(LineFormatText(Comm->Parity(), Comm->Databits(), Comm->Stopbits()));
        p[3].Text = SjisToQString(StatusText);
    } else {
        p[0].Text = LinkText::NoDevice();
        p[1].Text = LinkText::NoSpeed();
        p[2].Text = LinkText::NoLineFormat();
        p[3].Text = LinkText::Disconnected();
    }
    StatusBar->setToolTip(Comm->IsOpen() ? SjisToQString(Comm->DeviceName()) : p[0].Text);
    StatusBar->update();
}

void TUploadForm::CommError(TCustomComm32 *, int32_t Errors)
{
    Log(LinkText::CommunicationError(Errors));
    // Bytes the device or the driver had no room for are gone: a listing
    // or a file of this session may lack them.
    if (Errors & (CE_OVERRUN | CE_RXOVER))
        ++inputLosses_;
}

void TUploadForm::CommDeviceLost(TCustomComm32 *)
{
    Log(LinkText::DeviceLost(Comm->DeviceName()));
    Comm->Close();
    EndOfSequence();
    UpdateStatusBar();
    // Between steps the session ends here; a step that runs counts its file
    // first and then gives the summary.
    if (summaryDue_ && !StepRunning())
        LogSummary();
}

void TUploadForm::WaitForEvents(uint64_t untilMs, int32_t bytesWanted, uint64_t holdMs)
{
    if (Comm->IsOpen()) {
        // Arrivals of fewer bytes than the caller needs are held back until
        // the rest is there or the line has been quiet for holdMs.
        Comm->SetRxWanted(bytesWanted, static_cast<uint32_t>(std::min(holdMs, kMaxHoldMs)));
        // The driver announces only new arrivals: what it kept while the
        // FIFO was full, or held back for an earlier wait that wanted more,
        // is fetched here.
        const int32_t before = RxFifo->Available();
        ReadInput(INT32_MAX);
        if (RxFifo->Available() > before)
            return;
    }
    const uint64_t now = GetTickCount();
    // Any event ends the wait sooner; the bound only lets the caller test
    // its deadline on time.
    const uint64_t left = untilMs > now ? untilMs - now : 0;
    const int bound = static_cast<int>(std::clamp<uint64_t>(left, 1, kWaitStepMs));
    if (Comm->OwnInput() && Comm->IsOpen()) {
        ProcessMessages(bound, [this](int ms) {
            const SerialDriver::InputResult r = Comm->WaitInput(ms);
            // A device that has gone is told by the watcher's event: the
            // waits from here on are the event loop's, which brings it.
            if (r == SerialDriver::InputResult::Gone)
                Comm->EndOwnInput();
            if (Comm->IsOpen())
                ReadInput(INT32_MAX);
            return r != SerialDriver::InputResult::TimedOut;
        });
        return;
    }
    ProcessMessages(bound);
}

bool TUploadForm::ReceiveXmodem(TMemoryStream &Stream)
{
    Xmodem.SetLineSpeed(BaudRateTable[Comm->BaudRate()]);
    progressStream_ = &Stream;
    // Converted once: the progress shows it ten times a second.
    progressTitle_ = SjisToQString(progressName_);
    ShowProgress(true);
    // The transfer waits for its blocks itself, where the driver can.
    Comm->BeginOwnInput();
    const bool ok = Xmodem.ReceiveXmodem(Stream);
    Comm->EndOwnInput();
    const QString bytes = ByteCount(Stream.Size());
    ProgressLabel->setText(ok ? LinkText::ReceivedBytes(progressTitle_, bytes)
                              : LinkText::ReceiveStopped(progressTitle_, bytes));
    progressStream_ = nullptr;
    return ok;
}

void TUploadForm::ShowProgress(bool now)
{
    if (!progressStream_)
        return;
    const uint64_t t = GetTickCount();
    if (!now && t - progressShownAt_ < kProgressEveryMs)
        return;
    progressShownAt_ = t;
    ProgressLabel->setText(LinkText::Receiving(progressTitle_, ByteCount(progressStream_->Size())));
}
