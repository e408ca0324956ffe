// The ring-buffer stream: order, wrap, the exact end, full against empty,
// overflow without a trace, and Seek.
#include "comm/LxStream.h"

#include <QTest>

#include <thread>

using Bytes = QByteArray;

namespace {
// Consecutive character codes, so a lost, repeated or swapped byte shows up in a comparison:
// Seq(3, 'c') is "cde".
Bytes Seq(int n, char from = 'a')
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b += static_cast<char>(from + i);
    return b;
}

// Cuts the result to the count Read() returned, so a short read gives a shorter array and not
// padding.
Bytes ReadN(TLxFIFOStream &f, int n)
{
    Bytes b(n, '\0');
    b.resize(f.Read(b.data(), n));
    return b;
}
} // namespace

// Runs the stream step by step against a plain byte array as its model, then checks refused
// writes, Seek() and use from two threads. Each test makes its own stream, so none depends on what
// another left behind.
class TestFifo : public QObject {
    Q_OBJECT
private slots:
    void cases_data();
    void cases();
    void overflowMessageAndNothingStored();
    void seek_data();
    void seek();
    void sharedBetweenThreads();
};

// Each row: capacity; bytes written then read first to move both positions
// (the stream is then empty with both at `shift`); then the steps: "wN" writes N
// fresh bytes, "rN" reads N and checks they are the oldest ones, "xN" expects a
// write of N to overflow; the expected unread count at the end.
void TestFifo::cases_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("shift");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("used");
    QTest::newRow("wrap: 2 at the end, 3 at the start") << 8 << 6 << QStringList{"w5", "r5"} << 0;
    QTest::newRow("wrap then more") << 8 << 6 << QStringList{"w5", "w3", "r8"} << 0;
    // A full stream has both positions at the same place, as an empty one has; x1 and r8 tell
    // whether the two states are kept apart.
    QTest::newRow("full from the middle") << 8 << 3 << QStringList{"w8", "x1", "r8", "w1"} << 1;
    // After w5 three bytes are free. w3 fits only if the refused x4 took up no room.
    QTest::newRow("5 held, 4 overflow, 3 fill it") << 8 << 0 << QStringList{"w5", "x4", "w3", "x1", "r8"} << 0;
    QTest::newRow("read ends exactly at the end") << 8 << 0 << QStringList{"w8", "r8", "w3", "r3"} << 0;
    QTest::newRow("write starts at the end") << 8 << 8 << QStringList{"w8", "r4", "w4", "r8"} << 0;
    QTest::newRow("read more than held") << 8 << 2 << QStringList{"w3", "r5"} << 0;
    QTest::newRow("zero write on a full stream") << 8 << 5 << QStringList{"w8", "w0", "r8"} << 0;
    QTest::newRow("capacity 1") << 1 << 0 << QStringList{"w1", "x1", "r1", "w1", "r1", "w1"} << 1;
}

void TestFifo::cases()
{
    QFETCH(int, capacity);
    QFETCH(int, shift);
    QFETCH(QStringList, steps);
    QFETCH(int, used);
    TLxFIFOStream f(capacity);
    // Capitals here and in the refused writes differ from the lowercase test data, so a stale or
    // refused byte can't pass for a good one.
    Bytes junk = Seq(shift, 'A');
    QCOMPARE(f.Write(junk.constData(), shift), shift);
    QCOMPARE(ReadN(f, shift), junk);

    Bytes model; // what the stream must hold, oldest first
    char next = 'a';
    for (const QString &s : steps) {
        const int n = s.mid(1).toInt();
        if (s[0] == 'w') {
            Bytes b = Seq(n, next);
            next = static_cast<char>(next + n);
            QCOMPARE(f.Write(b.constData(), n), n);
            model += b;
        } else if (s[0] == 'x') {
            Bytes b = Seq(n, 'X');
            // The model and next stay as they are: a refused write must leave nothing that a later
            // read could find.
            QVERIFY_THROWS_EXCEPTION(EBufferOverFlow, f.Write(b.constData(), n));
        } else {
            const int expect = std::min<int>(n, model.size());
            QCOMPARE(ReadN(f, n), model.left(expect));
            model.remove(0, expect);
        }
        QCOMPARE(f.Available(), int(model.size()));
    }
    QCOMPARE(f.Available(), used);
}

void TestFifo::overflowMessageAndNothingStored()
{
    TLxFIFOStream f(8);
    QCOMPARE(f.Write("abcde", 5), 5);
    try {
        // 5 held and 4 more make 9, one over the capacity of 8; the 12 below make 17, nine over.
        // The message counts the excess, not the size of the write.
        f.Write("1234", 4);
        QFAIL("no overflow");
    } catch (const EBufferOverFlow &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("FIFO buffer overflow [overwrite 1 bytes]"));
    }
    try {
        f.Write("123456789012", 12);
        QFAIL("no overflow");
    } catch (const EBufferOverFlow &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("FIFO buffer overflow [overwrite 9 bytes]"));
    }
    QCOMPARE(f.Available(), 5);
    QCOMPARE(ReadN(f, 8), Bytes("abcde"));
    // Negative counts return 0 and don't throw.
    QCOMPARE(f.Read(nullptr, -1), 0);
    QCOMPARE(f.Write("x", -3), 0);
}

void TestFifo::seek_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("origin");
    QTest::addColumn<int>("result");
    QTest::addColumn<Bytes>("left");
    // The stream holds "abcde" (capacity 8, read position 6, so it wraps).
    QTest::newRow("skip 3") << 3 << 1 << 0 << Bytes("de");
    QTest::newRow("skip all of 5") << 5 << 1 << 0 << Bytes("");
    QTest::newRow("skip more than held") << 9 << 1 << 0 << Bytes("");
    QTest::newRow("position") << 0 << 1 << 0 << Bytes("abcde");
    // Origin 0 skips nothing and gives the remainder by the capacity, with the sign of the offset:
    // 11 % 8 = 3, and -11 % 8 = -3 in the next row.
    QTest::newRow("from the beginning") << 11 << 0 << 3 << Bytes("abcde");
    QTest::newRow("negative from the beginning") << -11 << 0 << -3 << Bytes("abcde");
    QTest::newRow("size") << 0 << 2 << 8 << Bytes("abcde");
    // Origin 2 counts back from the capacity, 8 - 3 = 5, and leaves the unread bytes alone.
    QTest::newRow("from the end") << 3 << 2 << 5 << Bytes("abcde");
    QTest::newRow("other origin") << 0 << 7 << 5 << Bytes("abcde");
}

void TestFifo::seek()
{
    QFETCH(int, offset);
    QFETCH(int, origin);
    QFETCH(int, result);
    QFETCH(Bytes, left);
    TLxFIFOStream f(8);
    // Moves both positions to 6, so "abcde" lies in two pieces: two bytes at the end and three at
    // the start.
    f.Write("123456", 6);
    ReadN(f, 6);
    f.Write("abcde", 5);
    QCOMPARE(f.Seek(offset, static_cast<uint16_t>(origin)), result);
    QCOMPARE(ReadN(f, 8), left);
}

void TestFifo::sharedBetweenThreads()
{
    // One writer thread, one reader: every byte arrives once, in order.
    TLxFIFOStream f(64);
    constexpr int total = 200000;
    std::thread writer([&f] {
        int sent = 0;
        while (sent < total) {
            char chunk[7];
            int n = std::min(7, total - sent);
            // The values repeat after 128 bytes, twice the capacity, so a slip by up to a whole
            // buffer still shows.
            for (int i = 0; i < n; ++i)
                chunk[i] = static_cast<char>((sent + i) & 0x7F);
            // A refused write stores nothing and sent doesn't move, so the same chunk is tried
            // again once the reader has made room.
            try {
                f.Write(chunk, n);
                sent += n;
            } catch (const EBufferOverFlow &) {
                std::this_thread::yield();
            }
        }
    });
    int got = 0;
    // Collected in a flag because a failing QVERIFY would return from the test, and destroying a
    // thread that wasn't joined ends the program.
    bool inOrder = true;
    while (got < total) {
        char c;
        if (f.Read(&c, 1) == 1) {
            inOrder = inOrder && c == static_cast<char>(got & 0x7F);
            ++got;
        } else {
            std::this_thread::yield();
        }
    }
    writer.join();
    QVERIFY(inOrder);
    QCOMPARE(f.Available(), 0);
}

QTEST_APPLESS_MAIN(TestFifo)
#include "tst_fifo.moc"
