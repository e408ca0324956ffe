// The ranking page in a real browser: Debian's chromium, headless, loads it
// from a running server. Its document has a table per game, linked from
// the list of games, rows best first, hostile text as text; a screenshot
// at a phone's width is kept for a look (ranking-page.png beside the test).
#include "RankingServerProcess.h"
#include "ranking/RankingRequest.h"

#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

using Bytes = QByteArray;

namespace {
Bytes Post(int game, int score, const Bytes &name, const Bytes &comment)
{
    return RankingRequest({"127.0.0.1", 80}, RankingBody({game, "", score, ""}, name, "", comment));
}
} // namespace

class TestRankingPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void documentInABrowser();
    void screenshotAtAPhonesWidth();

private:
    // Runs chromium on the page with `options`; its standard output.
    Bytes Chromium(const QStringList &options);

    QString exe_;
    QTemporaryDir dir_;
    std::unique_ptr<RankingServerProcess> server_;
    int profiles_ = 0;
};

void TestRankingPage::initTestCase()
{
    exe_ = QStandardPaths::findExecutable("chromium");
    if (exe_.isEmpty())
        QSKIP("chromium is not installed (scripts/setup installs it)");
    server_ = std::make_unique<RankingServerProcess>(dir_.filePath("ranking.db"), dir_.filePath("requests.raw"));
    QVERIFY(server_->port() != 0);
    // 花子 with a Japanese comment, a name that is markup, a long word.
    const Bytes posts[] = {
        Post(3, 300, "\x89\xd4\x8e\x71", "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x52\x83\x81\x83\x93\x83\x67"),
        Post(3, 100, "<script>document.title='owned'</script>", "<img src=x onerror=alert(2)>"),
        Post(3, 200, "Taro", "& more"),
        Post(12, 5000, "Jiro", Bytes(80, 'a')),
    };
    for (const Bytes &p : posts)
        QVERIFY(server_->exchange(p).contains("<TITLE>SUCCESS</TITLE>"));
}

Bytes TestRankingPage::Chromium(const QStringList &options)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir_.path());
    p.setProcessEnvironment(env);
    QStringList args{"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + dir_.filePath(QString("profile%1").arg(++profiles_))};
    if (geteuid() == 0)
        args << "--no-sandbox"; // chromium's sandbox refuses root
    p.start(exe_, args + options + QStringList{QString("http://127.0.0.1:%1/").arg(server_->port())});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return p.readAllStandardOutput();
}

void TestRankingPage::documentInABrowser()
{
    // A browser that prefers Japanese, as the page's texts below are.
    const QString dom = QString::fromUtf8(Chromium({"--dump-dom", "--accept-lang=ja,en;q=0.5"}));
    QVERIFY2(dom.contains("<title>RANKING</title>"), qPrintable(dom.left(500)));
    QVERIFY(dom.contains("<html lang=\"ja\">"));
    // The list of games links to their tables.
    QVERIFY(dom.contains(QStringLiteral("<nav><ul><li><a href=\"#game-3\">ゲーム 3</a></li>"
                                        "<li><a href=\"#game-12\">ゲーム 12</a></li></ul></nav>")));
    QVERIFY(dom.contains("<section id=\"game-3\">"));
    QVERIFY(dom.contains("<section id=\"game-12\">"));
    // Rows best first, each with its rank; the hostile ones only text.
    const QRegularExpression row("<tr><td>(\\d+)</td><td>(.*?)</td><td>(-?\\d+)</td><td>(.*?)</td><td>[^<]*</td></tr>");
    QStringList rows;
    for (const QRegularExpressionMatch &m : row.globalMatch(dom))
        rows << m.captured(1) + "|" + m.captured(2) + "|" + m.captured(3) + "|" + m.captured(4);
    QCOMPARE(rows, (QStringList{QStringLiteral("1|花子|300|日本語のコメント"), "2|Taro|200|&amp; more",
                                "3|&lt;script&gt;document.title='owned'&lt;/script&gt;|100|&lt;img src=x "
                                "onerror=alert(2)&gt;",
                                "1|Jiro|5000|" + QString(80, 'a')}));
    QVERIFY(!dom.contains("<script"));
    QVERIFY(!dom.contains("<img"));
    QVERIFY(!dom.contains("owned</title>"));
    // One that prefers English gets the page in English.
    const QString english = QString::fromUtf8(Chromium({"--dump-dom", "--accept-lang=en-US,en,ja;q=0.5"}));
    QVERIFY(english.contains("<html lang=\"en\">"));
    QVERIFY(english.contains("<a href=\"#game-3\">Game 3</a>"));
}

void TestRankingPage::screenshotAtAPhonesWidth()
{
    const QString shot = QDir::current().filePath("ranking-page.png");
    QFile::remove(shot);
    Chromium({"--window-size=390,844", "--hide-scrollbars", "--screenshot=" + shot});
    const QImage image(shot);
    QCOMPARE(image.size(), QSize(390, 844));
    // Something is drawn, and nothing past the right edge: the last column
    // of pixels is the page's background.
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    QVERIFY2(dark > 2000, qPrintable(QString::number(dark)));
    for (int y = 0; y < image.height(); ++y)
        QVERIFY2(qGray(image.pixel(image.width() - 1, y)) > 200, qPrintable(QString("row %1").arg(y)));
}

QTEST_MAIN(TestRankingPage)
#include "tst_ranking_page.moc"
