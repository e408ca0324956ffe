// The serial component on the POSIX driver against real pseudo-terminals:
// configuration, both directions, exclusive access, closing with a batch in
// flight, a device that disappears, a path that is no serial port, and a
// path with Japanese letters.
#include "CpuTime.h"
#include "PtyPair.h"
#include "comm/SerialDevice.h"
#include "comm/async32.h"
#include "comm/posix/LineSpeed.h"
#include "comm/posix/LowLatency.h"
#include "comm/posix/SerialProbe.h"
#include "platform/text/ShiftJis.h"
#include "platform/loop/TestHooks.h"
#include "FakeTickSource.h"
#include "PortProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/stat.h>

namespace {
QByteArray ReadMaster(int fd, int want, int timeoutMs = 2000)
{
    QByteArray got;
    while (got.size() < want) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

struct Opened {
    TComm32 comm;
    QList<std::pair<int, int>> opens;
    QByteArray received;
    QList<int> counts;
    int lost = 0;
    bool offMainThread = false;
    explicit Opened(const QByteArray &dev, TBaudRate speed = cbr38400)
    {
        comm.SetDeviceName(dev);
        comm.SetBaudRate(speed);
        comm.SetMonitorEvents(EventBit(evError) | EventBit(evRxChar));
        comm.SetFlowControl(fcNone);
        comm.SetOptions(OptionBit(osIgnoreXOff));
        comm.OnOpen = [this](TCustomComm32 *, int32_t sub, int32_t err) { opens.append({sub, err}); };
        comm.OnRxChar = [this](TCustomComm32 *s, int32_t count) {
            offMainThread = offMainThread || QThread::currentThread() != QCoreApplication::instance()->thread();
            counts << count;
            QByteArray buf(count, '\0');
            int n = s->Read(buf.data(), count);
            if (n > 0)
                received.append(buf.constData(), n);
        };
        comm.OnDeviceLost = [this](TCustomComm32 *) { ++lost; };
        comm.Open();
    }
};
// Sends bytes to an owner whose handler only counts: it is told of them
// and leaves them queued. True once it was told.
bool ToldButLeftQueued(PtyPair &pty, Opened &o, const QByteArray &bytes)
{
    o.comm.OnRxChar = [&o](TCustomComm32 *, int32_t count) { o.counts << count; };
    if (::write(pty.master(), bytes.constData(), bytes.size()) != bytes.size())
        return false;
    return QTest::qWaitFor([&] { return !o.counts.isEmpty(); }, 3000);
}
// Counts the opens of one node from now on, so that a test can tell that
// a probe left a device alone.
class OpenWatch {
public:
    explicit OpenWatch(const QByteArray &path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            wd_ = ::inotify_add_watch(fd_, path.constData(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;
    bool ok() const { return fd_ >= 0 && wd_ >= 0; }
    int Opens()
    {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0)
            for (char *p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                if (reinterpret_cast<inotify_event *>(p)->mask & IN_OPEN)
                    ++opens_;
        return opens_;
    }

private:
    int fd_ = -1;
    int wd_ = -1;
    int opens_ = 0;
};
int64_t NowUs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void SleepUntilUs(int64_t us)
{
    const timespec t {time_t(us / 1000000), long(us % 1000000 * 1000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// The host side of a USB serial adapter, written to the pty's master: a
// block's bytes cross the line one after another, and the chip hands
// them on either on its latency timer (every period, whatever it holds: the
// last bytes of a block too wait for it) or in packets of 62 and the last
// few a millisecond after they crossed, as chips without such a timer do.
class AdapterModel {
public:
    AdapterModel(int fd, int64_t periodUs, bool onTimer, int64_t byteUs)
        : fd_(fd), periodUs_(periodUs), byteUs_(byteUs), onTimer_(onTimer), thread_([this] { Run(); })
    {
    }
    // From the next block on, the last bytes at once.
    void DropTimer() { onTimer_ = false; }
    ~AdapterModel()
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    // The block starts on the line a millisecond from now.
    void Send(const QByteArray &block)
    {
        std::lock_guard<std::mutex> lk(m_);
        block_ = block;
        startUs_ = NowUs() + 1000;
        cv_.notify_one();
    }
    // When the last bytes of the block before were handed on.
    int64_t LastDeliveryUs() const { return lastUs_.load(); }

private:
    static constexpr int kPacket = 62;

    void Run()
    {
        const int64_t origin = NowUs();
        for (;;) {
            QByteArray block;
            int64_t start = 0;
            {
                std::unique_lock<std::mutex> lk(m_);
                cv_.wait(lk, [this] { return stop_ || !block_.isEmpty(); });
                if (stop_)
                    return;
                block.swap(block_);
                start = startUs_;
            }
            const auto crossedBy = [&](int64_t at) {
                return int(std::clamp<int64_t>((at - start) / byteUs_, 0, block.size()));
            };
            int sent = 0;
            const auto handOn = [&](int upTo, int64_t at) {
                SleepUntilUs(at);
                if (upTo == block.size())
                    lastUs_.store(NowUs()); // before the reader can have them
                if (upTo > sent && ::write(fd_, block.constData() + sent, size_t(upTo - sent)) == upTo - sent)
                    sent = upTo;
            };
            const int64_t end = start + block.size() * byteUs_;
            if (onTimer_) {
                for (int64_t at = origin + ((start - origin) / periodUs_ + 1) * periodUs_; sent < block.size();
                     at += periodUs_)
                    handOn(crossedBy(at), at);
            } else {
                for (int upTo = kPacket; upTo < block.size(); upTo += kPacket)
                    handOn(upTo, start + upTo * byteUs_);
                handOn(int(block.size()), end + 1000);
            }
        }
    }

    const int fd_;
    const int64_t periodUs_;
    const int64_t byteUs_; // 10 bits of the line
    std::atomic<bool> onTimer_;
    std::mutex m_;
    std::condition_variable cv_;
    QByteArray block_;
    int64_t startUs_ = 0;
    bool stop_ = false;
    std::atomic<int64_t> lastUs_ {0};
    std::thread thread_;
};

long ThreadWakeUps()
{
    rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}
} // namespace

class TestCommPty : public QObject {
    Q_OBJECT
private slots:
    void opensAndConfigures();
    void bytesBothWays();
    void secondOpenIsRefused();
    void closeThenOpenAgain();
    void missingDevice();
    void closeWithABatchInFlight();
    void idleWhileOpen();
    void otherSideClosedIsToldOnceAndStaysIdle();
    void unreadInputDoesNotSpin();
    void newInputAfterAReadOutsideABatch_data();
    void newInputAfterAReadOutsideABatch();
    void everyRateIsSet_data();
    void everyRateIsSet();
    void closeDiscardsTheOutputQueue();
    void lastBytesBeforeCloseGoOut();
    void bytesWrittenBehindAPendingWrite();
    void probeSeesAPortInUse();
    void errnoReading_data();
    void errnoReading();
    void driverAndProbeTellTheSame_data();
    void driverAndProbeTellTheSame();
    void notASerialPort_data();
    void notASerialPort();
    void japaneseNamedLink_data();
    void japaneseNamedLink();
    void lowLatencyWhileOpen_data();
    void lowLatencyWhileOpen();
    void wantedBytesAreToldOnce();
    void heldBytesAreToldAfterTheHold();
    void quietIsCountedOnTheTickClock();
    void fewerWantedEndsANap();
    void takenHeldBytesLeaveTheWatcherIdle();
    void ownWaitTakesTheWantedBytes_data();
    void ownWaitTakesTheWantedBytes();
    void loneByteAfterABlockIsNotNappedThrough();
    void hangUpEndsTheOwnWait();
    void switchingReadersLosesNothing();
    void timerDeviceIsNappedThrough_data();
    void timerDeviceIsNappedThrough();
};

void TestCommPty::opensAndConfigures()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave());
    QCOMPARE(o.opens, (QList<std::pair<int, int>>{{1, 0}}));
    QVERIFY(o.comm.IsOpen());
    termios t {};
    QCOMPARE(tcgetattr(pty.master(), &t), 0);
    QCOMPARE(cfgetospeed(&t), speed_t(B38400));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(0));
    QCOMPARE(t.c_lflag & (ICANON | ECHO), tcflag_t(0));

    o.comm.SetBaudRate(cbr9600); // applied at once while open
    QCOMPARE(tcgetattr(pty.master(), &t), 0);
    QCOMPARE(cfgetospeed(&t), speed_t(B9600));
}

void TestCommPty::bytesBothWays()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave());
    QCOMPARE(o.comm.Write("stty -echo\r\n", 12), 12);
    QCOMPARE(ReadMaster(pty.master(), 12), QByteArray("stty -echo\r\n"));

    const QByteArray reply = "200 OK\r\n";
    QCOMPARE(::write(pty.master(), reply.constData(), reply.size()), ssize_t(reply.size()));
    QVERIFY(QTest::qWaitFor([&] { return o.received.size() >= reply.size(); }, 3000));
    QCOMPARE(o.received, reply);
    QCOMPARE(o.counts.first(), int(reply.size()));
    QVERIFY(!o.offMainThread);

    // A larger burst arrives whole and in order over several batches.
    QByteArray burst;
    for (int i = 0; i < 20000; ++i)
        burst += static_cast<char>(i * 7);
    o.received.clear();
    ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
    qint64 sent = 0;
    while (sent < burst.size()) {
        ssize_t n = ::write(pty.master(), burst.constData() + sent, burst.size() - sent);
        if (n > 0)
            sent += n;
        QTest::qWait(1);
    }
    QVERIFY(QTest::qWaitFor([&] { return o.received.size() >= burst.size(); }, 5000));
    QCOMPARE(o.received, burst);
}

void TestCommPty::secondOpenIsRefused()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened first(pty.slave());
    Opened second(pty.slave());
    QCOMPARE(second.opens, (QList<std::pair<int, int>>{{0, 5}}));
    QVERIFY(!second.comm.IsOpen());
    QVERIFY(first.comm.IsOpen());
}

void TestCommPty::closeThenOpenAgain()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave());
    o.comm.Close();
    QVERIFY(!o.comm.IsOpen());
    Opened other(pty.slave()); // the lock went with the close
    QCOMPARE(other.opens.first().second, 0);
    other.comm.Close();
    o.comm.Open();
    QCOMPARE(o.opens.last().second, 0);
    ::write(pty.master(), "x", 1);
    QVERIFY(QTest::qWaitFor([&] { return o.received == "x"; }, 3000));
    QCOMPARE(o.comm.Write("y", 1), 1);
    QCOMPARE(ReadMaster(pty.master(), 1), QByteArray("y"));
}

void TestCommPty::missingDevice()
{
    Opened o("/dev/pelnor-no-such-port");
    QCOMPARE(o.opens, (QList<std::pair<int, int>>{{0, 2}}));
    QVERIFY(!o.comm.IsOpen());
}

void TestCommPty::closeWithABatchInFlight()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave());
    ::write(pty.master(), "data", 4);
    // Let the watcher see the bytes and hand the batch over, but run no
    // event: the watcher is now blocked waiting for the main thread.
    QThread::msleep(100);
    QCOMPARE(o.counts.size(), 0);
    o.comm.Close(); // must not wait for that batch
    QVERIFY(!o.comm.IsOpen());
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(o.counts.size(), 0);
}

void TestCommPty::idleWhileOpen()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave());
    const double before = CpuSeconds();
    QTest::qWait(500);
    const double used = CpuSeconds() - before;
    QVERIFY2(used < 0.05, qPrintable(QString("CPU %1 s while idle").arg(used)));
}

void TestCommPty::otherSideClosedIsToldOnceAndStaysIdle()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave());
    QVERIFY(!o.comm.DeviceGone());
    pty.closeMaster();
    // Known at once, before the watcher's report has run.
    QVERIFY(o.comm.DeviceGone());
    QVERIFY(QTest::qWaitFor([&] { return o.lost > 0; }, 3000));
    const double before = CpuSeconds();
    QTest::qWait(1000);
    const double used = CpuSeconds() - before;
    QCOMPARE(o.lost, 1);
    QVERIFY2(used < 0.05, qPrintable(QString("CPU %1 s after the device went").arg(used)));
    o.comm.Close();
    QVERIFY(!o.comm.IsOpen());
}

void TestCommPty::unreadInputDoesNotSpin()
{
    // An owner that leaves bytes queued gets no storm of batches for them.
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave());
    QVERIFY(ToldButLeftQueued(pty, o, "abc"));
    const double before = CpuSeconds();
    QTest::qWait(300);
    QCOMPARE(o.counts.size(), 1);
    QVERIFY(CpuSeconds() - before < 0.05);
    ::write(pty.master(), "d", 1); // a new byte is news again
    QVERIFY(QTest::qWaitFor([&] { return o.counts.size() == 2; }, 3000));
    QCOMPARE(o.counts.last(), 4);
}

void TestCommPty::newInputAfterAReadOutsideABatch_data()
{
    QTest::addColumn<QByteArray>("later");
    QTest::newRow("fewer than were left") << QByteArray("d");
    QTest::newRow("as many as were left") << QByteArray("def");
}

void TestCommPty::newInputAfterAReadOutsideABatch()
{
    // The owner leaves a batch's bytes queued and reads them later, outside
    // any handler (as a reply-line reader does); bytes arriving after that
    // are news, however few.
    QFETCH(QByteArray, later);
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave());
    QVERIFY(ToldButLeftQueued(pty, o, "abc"));
    QTest::qWait(60); // the watcher is back waiting, the bytes still queued
    char buf[8];
    QCOMPARE(o.comm.Read(buf, sizeof buf), 3);
    QCOMPARE(::write(pty.master(), later.constData(), later.size()), ssize_t(later.size()));
    QVERIFY2(QTest::qWaitFor([&] { return o.counts.size() == 2; }, 1000), "no OnRxChar for the new bytes");
    QCOMPARE(o.counts.last(), int(later.size()));
    QCOMPARE(o.comm.Read(buf, sizeof buf), int(later.size()));
    QCOMPARE(QByteArray(buf, later.size()), later);
}

void TestCommPty::everyRateIsSet_data()
{
    QTest::addColumn<int>("rate");
    for (int r = cbr110; r <= cbr256000; ++r)
        QTest::addRow("%u", BaudRateTable[r]) << r;
}

void TestCommPty::everyRateIsSet()
{
    // A pseudo-terminal keeps the speed it is given, so it can be read back.
    QFETCH(int, rate);
    const auto r = static_cast<TBaudRate>(rate);
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave(), r);
    QCOMPARE(o.opens, (QList<std::pair<int, int>>{{1, 0}}));
    QCOMPARE(GetLineSpeed(pty.master()), BaudRateTable[r]);
    TDCB dcb = o.comm.CommState();
    QCOMPARE(dcb.BaudRate, BaudRateTable[r]);

    // And while open, from another rate.
    o.comm.SetBaudRate(r == cbr14400 ? cbr115200 : cbr14400);
    QCOMPARE(GetLineSpeed(pty.master()), r == cbr14400 ? 115200u : 14400u);
    o.comm.SetBaudRate(r);
    QCOMPARE(GetLineSpeed(pty.master()), BaudRateTable[r]);
}

void TestCommPty::closeDiscardsTheOutputQueue()
{
    // Nobody reads the other side: what the kernel still holds for it when
    // the port closes is dropped, not left to go out (a real UART held off
    // by flow control would make close wait for it).
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave());
    const QByteArray chunk(512, 'x');
    qint64 taken = 0;
    for (int i = 0; i < 1000; ++i) {
        const int32_t n = o.comm.Write(chunk.constData(), int32_t(chunk.size()));
        if (n <= 0)
            break;
        taken += n;
    }
    QVERIFY(taken > 0);
    o.comm.Close();
    ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
    qint64 arrived = 0;
    char buf[4096];
    for (ssize_t n; (n = ::read(pty.master(), buf, sizeof buf)) > 0;)
        arrived += n;
    QVERIFY2(arrived < taken, qPrintable(QString("%1 of %2 bytes still went out").arg(arrived).arg(taken)));
}

void TestCommPty::lastBytesBeforeCloseGoOut()
{
    // A cancel written just before the close must reach the other side even
    // when it has not read yet: only output that is held back is dropped.
    int lost = 0;
    for (int round = 0; round < 200; ++round) {
        PtyPair pty;
        QVERIFY(pty.ok());
        Opened o(pty.slave());
        QCOMPARE(o.comm.Write("\x18\x18", 2), 2);
        o.comm.Close();
        lost += ReadMaster(pty.master(), 2, 200) != QByteArray("\x18\x18");
    }
    QCOMPARE(lost, 0);
}

void TestCommPty::bytesWrittenBehindAPendingWrite()
{
    // Nobody reads the other side until the terminal is full and a write
    // goes on in the background: an ACK or a cancel written meanwhile must
    // follow it out, and what no queue may hold is refused, never dropped
    // in silence.
    PtyPair pty;
    QVERIFY(pty.ok());
    Opened o(pty.slave());
    const QByteArray chunk(512, 'x');
    QByteArray want;
    // The terminal moves what it holds to its reader's side for a moment
    // after it fills, and takes a little more: fill it twice.
    for (int round = 0; round < 2; ++round) {
        int32_t n = 0;
        for (int i = 0; i < 1000 && (n = o.comm.Write(chunk.constData(), int32_t(chunk.size()))) > 0; ++i)
            want += chunk;
        QCOMPARE(n, 0);
        want += chunk;
        QTest::qWait(100);
    }
    QCOMPARE(o.comm.Write("\x06", 1), 0);
    QCOMPARE(o.comm.Write("\x18\x18", 2), 0);
    want += "\x06\x18\x18";
    const QByteArray flood(kMaxWriteBehind, 'f');
    QCOMPARE(o.comm.Write(flood.constData(), int32_t(flood.size())), -1);
    const QByteArray got = ReadMaster(pty.master(), int(want.size()));
    QCOMPARE(got.size(), want.size());
    QVERIFY(got == want);
    // Once it is all out, writes go straight through again.
    QCOMPARE(o.comm.Write("y", 1), 1);
    QCOMPARE(ReadMaster(pty.master(), 1), QByteArray("y"));
}

void TestCommPty::probeSeesAPortInUse()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    QVERIFY(CanOpenSerialDevice(pty.slave()));
    {
        Opened o(pty.slave());
        QVERIFY(o.comm.IsOpen());
        QVERIFY(!CanOpenSerialDevice(pty.slave()));
        QVERIFY(o.comm.IsOpen()); // the probe took nothing from the holder
        ::write(pty.master(), "x", 1);
        QVERIFY(QTest::qWaitFor([&] { return o.received == "x"; }, 3000));
    }
    QVERIFY(CanOpenSerialDevice(pty.slave()));
    QVERIFY(!CanOpenSerialDevice("/dev/pelnor-no-such-port"));
}

void TestCommPty::errnoReading_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<uint>("error");
    QTest::addColumn<SerialDeviceState>("state");
    QTest::newRow("missing") << ENOENT << ERROR_FILE_NOT_FOUND << SerialDeviceState::Missing;
    QTest::newRow("no device behind the node") << ENXIO << ERROR_FILE_NOT_FOUND << SerialDeviceState::Missing;
    QTest::newRow("locked") << EBUSY << ERROR_ACCESS_DENIED << SerialDeviceState::Busy;
    QTest::newRow("lock would block") << EWOULDBLOCK << ERROR_ACCESS_DENIED << SerialDeviceState::Busy;
    QTest::newRow("no right") << EACCES << ERROR_PRIVILEGE_NOT_HELD << SerialDeviceState::Refused;
    QTest::newRow("not permitted") << EPERM << ERROR_PRIVILEGE_NOT_HELD << SerialDeviceState::Refused;
    QTest::newRow("no terminal") << ENOTTY << ERROR_INVALID_FUNCTION << SerialDeviceState::NotSerial;
    QTest::newRow("i/o error") << EIO << ERROR_IO_DEVICE << SerialDeviceState::Missing;
    QTest::newRow("anything else") << EXDEV << ERROR_GEN_FAILURE << SerialDeviceState::Missing;
}

// One reading of an errno: the number the port reports and the state the
// probe tells follow from it.
void TestCommPty::errnoReading()
{
    QFETCH(int, err);
    QFETCH(uint, error);
    QFETCH(SerialDeviceState, state);
    QCOMPARE(ErrorFromErrno(err), error);
    QCOMPARE(SerialDeviceStateOf(ErrorFromErrno(err)), state);
}

void TestCommPty::driverAndProbeTellTheSame_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<SerialDeviceState>("state");
    QTest::newRow("free") << "free" << SerialDeviceState::Free;
    QTest::newRow("held") << "held" << SerialDeviceState::Busy;
    QTest::newRow("missing") << "missing" << SerialDeviceState::Missing;
    QTest::newRow("a file") << "file" << SerialDeviceState::NotSerial;
    if (::geteuid() != 0) // root may open anything
        QTest::newRow("no right") << "refused" << SerialDeviceState::Refused;
}

// The port's open and the probe read the same device alike.
void TestCommPty::driverAndProbeTellTheSame()
{
    QFETCH(QString, kind);
    QFETCH(SerialDeviceState, state);
    QTemporaryDir dir;
    PtyPair pty;
    QVERIFY(pty.ok());
    QByteArray path = pty.slave();
    std::unique_ptr<Opened> holder;
    if (kind == "held") {
        holder = std::make_unique<Opened>(path);
        QVERIFY(holder->comm.IsOpen());
    } else if (kind == "missing") {
        path = QFile::encodeName(dir.filePath("port"));
    } else if (kind == "file") {
        path = QFile::encodeName(dir.filePath("port"));
        QFile f(dir.filePath("port"));
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "refused") {
        QCOMPARE(::chmod(path.constData(), 0), 0);
    }
    const SerialDeviceState probed = ProbeSerialDevice(path);
    const std::unique_ptr<SerialDriver> driver = MakeSystemSerialDriver();
    const uint32_t error = driver->Open(path);
    driver->Close();
    QCOMPARE(probed, state);
    QCOMPARE(SerialDeviceStateOf(error), state);
}

void TestCommPty::notASerialPort_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("watched"); // else other programs open it too
    QTest::newRow("a file") << "file" << true;
    QTest::newRow("a folder") << "folder" << true;
    QTest::newRow("a FIFO") << "fifo" << true;
    QTest::newRow("/dev/null") << "/dev/null" << false;
    QTest::newRow("/dev/zero") << "/dev/zero" << false;
    // Stands in for a watchdog, which acts on open: a character device
    // that no listed tty driver serves.
    QTest::newRow("a device no tty driver serves") << "unlisted" << true;
}

// Anything but a serial port is told as such, by the probe and by the
// port's open, and is never opened to find out.
void TestCommPty::notASerialPort()
{
    QFETCH(QString, kind);
    QFETCH(bool, watched);
    QTemporaryDir dir;
    PtyPair pty;
    QVERIFY(pty.ok());
    QByteArray path = QFile::encodeName(dir.filePath("port"));
    if (kind == "file") {
        QFile f(dir.filePath("port"));
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "folder") {
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == "unlisted") {
        QFile drivers(dir.filePath("drivers"));
        QVERIFY(drivers.open(QIODevice::WriteOnly));
        drivers.write("/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                      "serial               /dev/ttyS       4 64-111 serial\n"
                      "pty_master           /dev/ptm      128 0-1048575 pty:master\n");
        drivers.close();
        SetTtyDriversFileForTesting(drivers.fileName());
        path = pty.slave();
    } else {
        path = kind.toLatin1();
    }
    OpenWatch watch(path);
    QVERIFY(watch.ok());
    const SerialDeviceState probed = ProbeSerialDevice(path);
    Opened o(path);
    SetTtyDriversFileForTesting({});
    QCOMPARE(probed, SerialDeviceState::NotSerial);
    QCOMPARE(o.opens, (QList<std::pair<int, int>>{{0, 1}}));
    QVERIFY(!o.comm.IsOpen());
    if (watched) {
        QCOMPARE(watch.Opens(), 0);
        ::close(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY)); // the watch sees an open
        QCOMPARE(watch.Opens(), 1);
    }
}

void TestCommPty::japaneseNamedLink_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inSjis"); // else in the file system's bytes
    QTest::newRow("stored in Shift-JIS") << "ハンドヘルド" << true;
    // An adapter's name as the port list once gave it, UTF-8 and all.
    QTest::newRow("stored in the file system's bytes") << "usb-日本製_変換器-if00-port0" << false;
}

// A stored path is Shift-JIS; the file system names the link in UTF-8,
// whatever the locale (this test runs under LANG=C as well).
void TestCommPty::japaneseNamedLink()
{
    QFETCH(QString, name);
    QFETCH(bool, inSjis);
    PtyPair pty;
    QVERIFY(pty.ok());
    QTemporaryDir dir;
    const QString link = dir.filePath(name);
    QCOMPARE(::symlink(pty.slave().constData(), link.toUtf8().constData()), 0);
    const AnsiString stored = inSjis ? QStringToSjis(link) : link.toUtf8();
    QVERIFY(FileNameOfSjis(stored) != stored);
    QCOMPARE(ProbeSerialDevice(stored), SerialDeviceState::Free);
    QVERIFY(SerialDeviceAccessOf(stored).has_value());
    if (inSjis)
        QCOMPARE(ShortDeviceName(stored), QStringToSjis(name));
    Opened o(stored);
    QCOMPARE(o.opens, (QList<std::pair<int, int>>{{1, 0}}));
    QCOMPARE(o.comm.Write("x", 1), 1);
    QCOMPARE(ReadMaster(pty.master(), 1), QByteArray("x"));
    QCOMPARE(ProbeSerialDevice(stored), SerialDeviceState::Busy);
    bool held = false;
    for (const SerialDeviceHolder &h : SerialDeviceHoldersOf(stored))
        held = held || h.pid == int(QCoreApplication::applicationPid());
    QVERIFY(held);
}

namespace {
// A USB adapter's driver struct behind the seam: what the port asks for and
// what it puts back.
struct FakeAdapter {
    serial_struct s {};
    int getError = 0, setError = 0;
    QList<serial_struct> sets;
    FakeAdapter()
    {
        s.type = PORT_16550A;
        s.line = 3;
        s.flags = ASYNC_SKIP_TEST; // another flag, which must survive
        s.baud_base = 24000000;
        s.custom_divisor = 7;
        SetSerialStructCallsForTesting({
            [this](int, serial_struct &out) {
                out = s;
                return getError;
            },
            [this](int, const serial_struct &in) {
                if (setError)
                    return setError;
                sets << in;
                s = in;
                return 0;
            },
        });
    }
    ~FakeAdapter() { SetSerialStructCallsForTesting({}); }
};
} // namespace

void TestCommPty::lowLatencyWhileOpen_data()
{
    QTest::addColumn<int>("startFlags");
    QTest::addColumn<int>("getError");
    QTest::addColumn<int>("setError");
    QTest::addColumn<int>("setsAtOpen");
    QTest::addColumn<uint>("refused");
    QTest::newRow("an FTDI-type adapter") << int(ASYNC_SKIP_TEST) << 0 << 0 << 1 << 0u;
    QTest::newRow("already low latency: left as it is") << int(ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY) << 0 << 0 << 0 << 0u;
    QTest::newRow("a device without the flags (ENOTTY)") << 0 << ENOTTY << 0 << 0 << 0u;
    QTest::newRow("a device without the flags (EINVAL)") << 0 << EINVAL << 0 << 0 << 0u;
    QTest::newRow("refused") << int(ASYNC_SKIP_TEST) << 0 << EPERM << 0 << uint(ERROR_PRIVILEGE_NOT_HELD);
}

void TestCommPty::lowLatencyWhileOpen()
{
    QFETCH(int, startFlags);
    QFETCH(int, getError);
    QFETCH(int, setError);
    QFETCH(int, setsAtOpen);
    QFETCH(uint, refused);
    PtyPair pty;
    QVERIFY(pty.ok());
    FakeAdapter adapter;
    adapter.s.flags = startFlags;
    adapter.getError = getError;
    adapter.setError = setError;
    const serial_struct before = adapter.s;
    {
        Opened o(pty.slave());
        // The port opens whatever the device says.
        QVERIFY(o.comm.IsOpen());
        QCOMPARE(o.comm.LowLatencyRefused(), refused);
        QCOMPARE(int(adapter.sets.size()), setsAtOpen);
        if (setsAtOpen) {
            // Only the flag changed, every other field as the driver gave it.
            serial_struct want = before;
            want.flags |= ASYNC_LOW_LATENCY;
            QCOMPARE(std::memcmp(&adapter.sets[0], &want, sizeof want), 0);
        }
        o.comm.Close();
    }
    // The old setting is back after the close; nothing was touched where
    // nothing had been set.
    QCOMPARE(int(adapter.sets.size()), setsAtOpen * 2);
    QCOMPARE(std::memcmp(&adapter.s, &before, sizeof before), 0);
}


// Input in two parts while ten bytes are wanted: told once, of all ten.
// (Had the first part been told, the handler would have seen it alone.)
void TestCommPty::wantedBytesAreToldOnce()
{
    PtyPair pty;
    Opened o(pty.slave());
    QVERIFY(o.comm.IsOpen());
    o.comm.SetRxWanted(10, 60000);
    QCOMPARE(::write(pty.master(), "abcd", 4), 4);
    QTest::qWait(100);
    QVERIFY(o.counts.isEmpty());
    QCOMPARE(::write(pty.master(), "efghij", 6), 6);
    QVERIFY(QTest::qWaitFor([&] { return !o.counts.isEmpty(); }, 3000));
    QCOMPARE(o.counts, QList<int> {10});
    QCOMPARE(o.received, QByteArray("abcdefghij"));
}

// Fewer bytes than wanted are told once the line has been quiet for the
// hold, counted from the newest byte: a line still delivering is a block
// still coming in.
void TestCommPty::heldBytesAreToldAfterTheHold()
{
    PtyPair pty;
    Opened o(pty.slave());
    QVERIFY(o.comm.IsOpen());
    o.comm.SetRxWanted(100, 150);
    QElapsedTimer t;
    t.start();
    QCOMPARE(::write(pty.master(), "xy", 2), 2);
    QTest::qWait(100);
    QCOMPARE(::write(pty.master(), "z", 1), 1);
    QVERIFY(QTest::qWaitFor([&] { return !o.counts.isEmpty(); }, 3000));
    QVERIFY2(t.elapsed() >= 240, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(o.received, QByteArray("xyz"));
    QVERIFY(o.comm.RxQuietMs() < 1000);
    QTest::qWait(50);
    QVERIFY(o.comm.RxQuietMs() >= 50);
}

// The quiet since the newest byte is told on the clock the owner's
// deadlines run on: the receiver subtracts it from a deadline of that clock.
void TestCommPty::quietIsCountedOnTheTickClock()
{
    FakeTickSource clock;
    SetTickSourceForTesting(&clock);
    {
        PtyPair pty;
        Opened o(pty.slave());
        QVERIFY(o.comm.IsOpen());
        QCOMPARE(::write(pty.master(), "q", 1), 1);
        QVERIFY(QTest::qWaitFor([&] { return !o.received.isEmpty(); }, 3000));
        QCOMPARE(o.comm.RxQuietMs(), uint64_t(0));
        clock.Advance(5000);
        QCOMPARE(o.comm.RxQuietMs(), uint64_t(5000));
    }
    SetTickSourceForTesting(nullptr);
}

// A watcher that stopped looking at the device because thousands of bytes
// were wanted (at 9600 bps they need seconds) looks again at once when the
// owner wants fewer: otherwise bytes that came meanwhile would wait in the
// kernel, and a line that is busy would look quiet.
void TestCommPty::fewerWantedEndsANap()
{
    PtyPair pty;
    Opened o(pty.slave(), cbr9600);
    QVERIFY(o.comm.IsOpen());
    o.comm.SetRxWanted(4000, 60000);
    QCOMPARE(::write(pty.master(), "pq", 2), 2);
    QTest::qWait(100); // the watcher reads them and naps
    QCOMPARE(::write(pty.master(), "r", 1), 1);
    QTest::qWait(50);
    QVERIFY(o.counts.isEmpty());
    QElapsedTimer t;
    t.start();
    o.comm.SetRxWanted(1, 0);
    // Without the nap's end the last byte would stay in the kernel for the
    // rest of a nap of about four seconds.
    QVERIFY(QTest::qWaitFor([&] { return o.received == "pqr"; }, 10000));
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
}

// A byte held for a wait that wanted a whole block, taken by its owner
// before the hold ran out (an owner takes what waits before it waits
// again): no hold is kept for it, so the watcher sleeps instead of waking
// at once, again and again, for a hold that has ended.
void TestCommPty::takenHeldBytesLeaveTheWatcherIdle()
{
    PtyPair pty;
    Opened o(pty.slave());
    QVERIFY(o.comm.IsOpen());
    o.comm.OnRxChar = [&o](TCustomComm32 *, int32_t count) { o.counts << count; };
    o.comm.SetRxWanted(132, 100);
    QCOMPARE(::write(pty.master(), "\x04", 1), 1);
    char b = 0;
    QVERIFY(QTest::qWaitFor([&] { return o.comm.Read(&b, 1) == 1; }, 3000));
    o.comm.SetRxWanted(1, 0);
    const double cpu = CpuSeconds();
    QTest::qWait(400);
    const double used = CpuSeconds() - cpu;
    QVERIFY2(used < 0.1, qPrintable(QString::number(used)));
}

void TestCommPty::ownWaitTakesTheWantedBytes_data()
{
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<int>("result");
    QTest::newRow("a block at once") << 132 << 60000 << QByteArrayList {QByteArray(132, 'b')}
                                     << int(SerialDriver::InputResult::Ready);
    QTest::newRow("a block in pieces")
        << 132 << 60000 << QByteArrayList {QByteArray(16, 'p'), QByteArray(100, 'q'), QByteArray(16, 'r')}
        << int(SerialDriver::InputResult::Ready);
    QTest::newRow("a lone byte, after the hold") << 132 << 30 << QByteArrayList {"\x04"}
                                                 << int(SerialDriver::InputResult::Ready);
    QTest::newRow("nothing") << 132 << 30 << QByteArrayList {} << int(SerialDriver::InputResult::TimedOut);
}

// While the owner waits for its input itself, the wait ends once the wanted
// bytes are there, or once the line was quiet for the hold after some, and
// the watcher tells of none of them; afterwards the watcher does again.
void TestCommPty::ownWaitTakesTheWantedBytes()
{
    QFETCH(int, wanted);
    QFETCH(int, holdMs);
    QFETCH(QByteArrayList, writes);
    QFETCH(int, result);
    PtyPair pty;
    Opened o(pty.slave());
    QVERIFY(o.comm.IsOpen());
    QVERIFY(o.comm.BeginOwnInput());
    o.comm.SetRxWanted(wanted, uint32_t(holdMs));
    for (const QByteArray &w : writes)
        QCOMPARE(::write(pty.master(), w.constData(), size_t(w.size())), ssize_t(w.size()));
    const int bound = writes.isEmpty() ? 100 : 5000;
    SerialDriver::InputResult r = o.comm.WaitInput(bound);
    QCOMPARE(int(r), result);
    QByteArray got(4096, '\0');
    const int32_t n = o.comm.Read(got.data(), int32_t(got.size()));
    QCOMPARE(got.left(n), writes.join());
    QTest::qWait(50);
    QVERIFY(o.counts.isEmpty());
    o.comm.EndOwnInput();
    QVERIFY(!o.comm.OwnInput());
    o.comm.SetRxWanted(1, 0);
    QCOMPARE(::write(pty.master(), "z", 1), 1);
    QVERIFY(QTest::qWaitFor([&] { return o.received == "z"; }, 3000));
}

// After a block, the wait for the next one does not nap before anything has
// come: the sender may answer with a lone EOT (a file whose size is a
// multiple of a block ends so, without padding), which is told once the line
// has been quiet for the hold, not after the next block's line time (here,
// at 110 bps, twelve seconds).
void TestCommPty::loneByteAfterABlockIsNotNappedThrough()
{
    PtyPair pty;
    Opened o(pty.slave(), cbr110);
    QVERIFY(o.comm.IsOpen());
    QVERIFY(o.comm.BeginOwnInput());
    o.comm.SetRxWanted(132, 30);
    const QByteArray block(132, 'k');
    QCOMPARE(::write(pty.master(), block.constData(), size_t(block.size())), ssize_t(block.size()));
    QCOMPARE(int(o.comm.WaitInput(5000)), int(SerialDriver::InputResult::Ready));
    char buf[256];
    QCOMPARE(o.comm.Read(buf, sizeof buf), 132);
    o.comm.SetRxWanted(132, 30);
    QCOMPARE(::write(pty.master(), "\x04", 1), 1);
    QElapsedTimer t;
    t.start();
    QCOMPARE(int(o.comm.WaitInput(20000)), int(SerialDriver::InputResult::Ready));
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(o.comm.Read(buf, sizeof buf), 1);
    QCOMPARE(buf[0], '\x04');
}

// The other end closing ends the owner's wait at once, and the watcher,
// which still watches the device, tells of the loss.
void TestCommPty::hangUpEndsTheOwnWait()
{
    PtyPair pty;
    Opened o(pty.slave());
    QVERIFY(o.comm.IsOpen());
    QVERIFY(o.comm.BeginOwnInput());
    o.comm.SetRxWanted(132, 60000);
    pty.closeMaster();
    QElapsedTimer t;
    t.start();
    QCOMPARE(int(o.comm.WaitInput(5000)), int(SerialDriver::InputResult::Gone));
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(QTest::qWaitFor([&] { return o.lost == 1; }, 3000));
}

// Bytes that stream in while the reading passes from the watcher to the
// owner and back, again and again, all arrive, once each and in order.
void TestCommPty::switchingReadersLosesNothing()
{
    PtyPair pty;
    Opened o(pty.slave());
    QVERIFY(o.comm.IsOpen());
    QByteArray sent;
    for (int i = 0; i < 24000; ++i)
        sent.append(char(i % 251));
    std::atomic<bool> done {false};
    std::thread writer([&] {
        for (qsizetype at = 0; at < sent.size(); at += 16) {
            const QByteArray piece = sent.mid(at, 16);
            qsizetype off = 0;
            while (off < piece.size()) {
                const ssize_t w = ::write(pty.master(), piece.constData() + off, size_t(piece.size() - off));
                if (w > 0)
                    off += w;
                else
                    QThread::usleep(100);
            }
            QThread::usleep(100);
        }
        done = true;
    });
    // Blocks for either reader, so that the watcher tells of them as a
    // transfer's, not of each arrival.
    o.comm.SetRxWanted(132, 5);
    QElapsedTimer t;
    t.start();
    for (int round = 0; o.received.size() < sent.size() && t.elapsed() < 20000; ++round) {
        if (round % 2 == 0) {
            QVERIFY(o.comm.BeginOwnInput());
            for (int i = 0; i < 5; ++i) {
                o.comm.WaitInput(10);
                char buf[4096];
                const int32_t n = o.comm.Read(buf, sizeof buf);
                QVERIFY(n >= 0);
                o.received.append(buf, n);
            }
            o.comm.EndOwnInput();
        } else {
            QTest::qWait(15);
        }
    }
    writer.join();
    QTest::qWait(50);
    QCOMPARE(o.received.size(), sent.size());
    QVERIFY(o.received == sent);
}

void TestCommPty::timerDeviceIsNappedThrough_data()
{
    QTest::addColumn<int>("bps");
    QTest::addColumn<bool>("onTimer");
    QTest::addColumn<bool>("dropsTimer");
    QTest::addColumn<double>("mostWakeUps");
    QTest::newRow("latency timer") << 38400 << true << false << 2.0;
    // A block takes 138 ms: one more wake-up ends the test's wait of 100 ms.
    QTest::newRow("latency timer, 9600 bps") << 9600 << true << false << 3.0;
    QTest::newRow("last bytes at once") << 38400 << false << false << 3.0;
    QTest::newRow("timer, then last bytes at once") << 38400 << true << true << 3.0;
}

// Through an adapter that holds what it receives to its 16 ms latency timer,
// a block comes in deliveries a period apart (three at 38400 bps, nine at
// 9600), the last one a whole period after the one before however few bytes
// it brings. Once the wait has seen that, it naps from a block's first
// delivery through to the one that completes it: two wake-ups a block at
// 38400, not three, and the block is told soon after its last bytes came. A device that hands on a block's last bytes at once is
// not napped past them, also when it was taken for one on a timer before
// (its first delivery is then off the timer's beat).
void TestCommPty::timerDeviceIsNappedThrough()
{
    QFETCH(int, bps);
    QFETCH(bool, onTimer);
    QFETCH(bool, dropsTimer);
    QFETCH(double, mostWakeUps);
    PtyPair pty;
    Opened o(pty.slave(), bps == 9600 ? cbr9600 : cbr38400);
    QVERIFY(o.comm.IsOpen());
    AdapterModel adapter(pty.master(), 16000, onTimer, 10000000 / bps);
    QVERIFY(o.comm.BeginOwnInput());
    // Nothing seen yet: the quiet waits allow for the slowest adapter.
    QCOMPARE(o.comm.RxDeliveryUs(), uint64_t(0));
    std::vector<double> wakeUps, lateMs;
    for (int i = 0; i < 40; ++i) {
        if (dropsTimer && i == 12)
            adapter.DropTimer();
        QByteArray block(132, '\0');
        for (qsizetype k = 0; k < block.size(); ++k)
            block[k] = char((i * 131 + k) % 251);
        adapter.Send(block);
        o.comm.SetRxWanted(132, 30);
        const long before = ThreadWakeUps();
        SerialDriver::InputResult r = SerialDriver::InputResult::TimedOut;
        for (int tries = 0; tries < 20 && r == SerialDriver::InputResult::TimedOut; ++tries)
            r = o.comm.WaitInput(100);
        const int64_t told = NowUs();
        QCOMPARE(int(r), int(SerialDriver::InputResult::Ready));
        char buf[256];
        QCOMPARE(o.comm.Read(buf, sizeof buf), 132);
        QCOMPARE(QByteArray(buf, 132), block);
        // The first blocks are how the wait learns the device, and how it
        // unlearns it after a change.
        if (i >= (dropsTimer ? 24 : 4)) {
            wakeUps.push_back(double(ThreadWakeUps() - before));
            lateMs.push_back((told - adapter.LastDeliveryUs()) / 1000.0);
        }
    }
    std::sort(wakeUps.begin(), wakeUps.end());
    std::sort(lateMs.begin(), lateMs.end());
    const double medianWakeUps = wakeUps[wakeUps.size() / 2], medianLate = lateMs[lateMs.size() / 2];
    QVERIFY2(medianWakeUps <= mostWakeUps, qPrintable(QString::number(medianWakeUps)));
    QVERIFY2(medianLate < 3, qPrintable(QString::number(medianLate)));
    // The longest the device keeps bytes back while a block streams in is
    // told, never less: its 16 ms period, or its 62-byte packet's line
    // time (16.1 ms at 38400), also once the timer has gone.
    QVERIFY2(o.comm.RxDeliveryUs() >= 14000, qPrintable(QString::number(o.comm.RxDeliveryUs())));
    o.comm.EndOwnInput();
    QCOMPARE(o.comm.RxDeliveryUs(), uint64_t(0));
}

QTEST_GUILESS_MAIN(TestCommPty)
#include "tst_comm_pty.moc"
