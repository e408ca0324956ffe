// The capsule main window: outline, hit test, dragging, the buttons, and the
// active and inactive colours.
#include "app/ProgramIcon.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "platform/store/Paths.h"
#include "platform/ui/SpeedButton.h"
#include "platform/store/TestHooks.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

// Drives the capsule main window and the free functions behind its shape, colours, icon and
// language. Almost every test builds its own form, so position, palette and visibility don't carry
// over from one test to the next. What they do share is process-wide: the path overrides, which
// initTestCase sets and cleanupTestCase clears, and the installed translators. Geometry is checked
// twice, as plain answers from the hit test and the regions, and then through real mouse events
// and grabbed pixels. The point tables rest on one layout, a capsule 180 by 120 with a caption
// zone in its top 32 rows, so a change of layout means changing them together.
class TestMenuForm : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these slots in the order declared here, initTestCase first and cleanupTestCase
    // last. A slot with the suffix _data isn't a test itself: it fills the rows for the slot of
    // the same name, which then runs once a row.
    void initTestCase();
    void cleanupTestCase();
    void hitTest_data();
    void hitTest();
    void capsuleOutline_data();
    void capsuleOutline();
    void frameIsOnePixelInside();
    void pressesReachTheRightPlace();
    void captionZoneDragsTheWindow();
    void coloursFollowActivation();
    void contrastRatio_data();
    void contrastRatio();
    void inactiveCaptionIsLegible_data();
    void inactiveCaptionIsLegible();
    void miniBtnMinimisesEveryWindow();
    void programIconIsTheCapsule_data();
    void programIconIsTheCapsule();
    void qtOwnButtonsSpeakJapanese();
    void captionFitsItsBand_data();
    void captionFitsItsBand();

private:
    // Lives as long as the test object, so the directory still exists when cleanupTestCase drops
    // the paths into it, and is removed only afterwards.
    QTemporaryDir dir_;
};

void TestMenuForm::initTestCase()
{
    // Both overrides must be set before the first form is made, so that paths derived from the
    // program's place or the user's settings lead into the temporary directory.
    SetExecutablePathForTesting(dir_.filePath("pelnor"));
    SetUserConfigDirForTesting(dir_.path());
}

void TestMenuForm::cleanupTestCase()
{
    SetExecutablePathForTesting({});
    SetUserConfigDirForTesting({});
}

void TestMenuForm::hitTest_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("hit");
    // The buttons are holes in the caption zone. The rows for CloseBtn pin its edges: x 136 and y
    // 12 still belong to it, x 151 and y 26 are caption again.
    QTest::newRow("on CloseBtn") << QPoint(140, 20) << HTCLIENT;
    QTest::newRow("just right of CloseBtn") << QPoint(151, 20) << HTCAPTION;
    QTest::newRow("CloseBtn top-left corner") << QPoint(136, 12) << HTCLIENT;
    QTest::newRow("below CloseBtn") << QPoint(140, 26) << HTCAPTION;
    QTest::newRow("on MiniBtn") << QPoint(120, 12) << HTCLIENT;
    QTest::newRow("between the buttons") << QPoint(135, 20) << HTCAPTION;
    QTest::newRow("on the label") << QPoint(40, 15) << HTCAPTION;
    QTest::newRow("last caption row") << QPoint(90, 31) << HTCAPTION;
    QTest::newRow("first row below") << QPoint(90, 32) << HTCLIENT;
    // The point lies outside the outline as well, yet counts as caption: the zone has no upper
    // limit and takes precedence over the outline. Only below the zone does the outline decide.
    QTest::newRow("above the window") << QPoint(90, -3) << HTCAPTION;
    QTest::newRow("on UpBtn") << QPoint(90, 50) << HTCLIENT;
    // Measured from the centre of the left end, about (60, 60), the point is 57 across and 40
    // down: 3249 + 1600 = 4849, more than 60 squared = 3600.
    QTest::newRow("outside the outline, below the band") << QPoint(3, 100) << HTNOWHERE;
}

void TestMenuForm::hitTest()
{
    QFETCH(QPoint, point);
    QFETCH(int, hit);
    // The message carries a point on the screen.
    TMenuForm m;
    // Away from the screen's origin, screen and form coordinates differ, so a hit test that forgot
    // to map the point back would fail here.
    m.move(200, 150);
    QCOMPARE(m.WMNCHitTest(m.mapToGlobal(point)), hit);
}

void TestMenuForm::capsuleOutline_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("inside");
    QTest::newRow("top edge middle") << QPoint(90, 0) << true;
    QTest::newRow("top straight edge starts") << QPoint(60, 0) << true;
    QTest::newRow("top straight edge ends") << QPoint(119, 0) << true;
    QTest::newRow("top-left corner cut") << QPoint(0, 0) << false;
    QTest::newRow("top-right corner cut") << QPoint(179, 0) << false;
    QTest::newRow("left end") << QPoint(0, 60) << true;
    QTest::newRow("right end") << QPoint(179, 60) << true;
    QTest::newRow("outside right") << QPoint(180, 60) << false;
    QTest::newRow("bottom edge") << QPoint(90, 119) << true;
    QTest::newRow("below") << QPoint(90, 120) << false;
    // With ends of radius 60 centred near (60, 60), this point is 40 away on each axis: 1600 +
    // 1600 = 3200, within 3600. The point (15, 15) below gives 2025 + 2025 = 4050 and falls
    // outside.
    QTest::newRow("corner of the band") << QPoint(20, 20) << true;
    QTest::newRow("outside the corner arc") << QPoint(15, 15) << false;
}

void TestMenuForm::capsuleOutline()
{
    QFETCH(QPoint, point);
    QFETCH(bool, inside);
    QCOMPARE(CapsuleRegion().contains(point), inside);
    // Symmetric left to right and top to bottom.
    QCOMPARE(CapsuleRegion().contains(QPoint(179 - point.x(), 119 - point.y())), inside);
}

void TestMenuForm::frameIsOnePixelInside()
{
    const QRegion capsule = CapsuleRegion();
    const QRegion frame = FrameOf(capsule);
    QVERIFY(frame.contains(QPoint(90, 0)));
    QVERIFY(!frame.contains(QPoint(90, 1)));
    QVERIFY(frame.contains(QPoint(0, 60)));
    QVERIFY(!frame.contains(QPoint(1, 60)));
    QVERIFY(frame.contains(QPoint(90, 119)));
    // Nothing remains when the capsule is taken from the frame, so the frame lies wholly within
    // the outline and no part of it would be clipped.
    QCOMPARE(frame - capsule, QRegion());
}

void TestMenuForm::pressesReachTheRightPlace()
{
    TMenuForm m;
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    QSignalSpy close(m.CloseBtn, &QAbstractButton::clicked);
    QSignalSpy up(m.UpBtn, &QAbstractButton::clicked);
    QSignalSpy opt(m.OptBtn, &QAbstractButton::clicked);
    // Sent to the native window and not to a widget, so Qt itself has to find the button under the
    // point. A click sent straight to a button would pass even if something covered it.
    QTest::mouseClick(m.windowHandle(), Qt::LeftButton, {}, QPoint(90, 50));
    QTest::mouseClick(m.windowHandle(), Qt::LeftButton, {}, QPoint(90, 85));
    QCOMPARE(up.count(), 1);
    QCOMPARE(opt.count(), 1);
    QCOMPARE(close.count(), 0);
    // One pixel right of CloseBtn. This starts and ends a press in the caption zone, which must
    // neither close the form nor be given to the button.
    QTest::mouseClick(m.windowHandle(), Qt::LeftButton, {}, QPoint(151, 20));
    QCOMPARE(close.count(), 0);
    // CloseBtn comes last because it hides the form, after which no other press could be tried.
    QTest::mouseClick(m.windowHandle(), Qt::LeftButton, {}, QPoint(140, 20));
    QCOMPARE(close.count(), 1);
    QVERIFY(!m.isVisible());
}

void TestMenuForm::captionZoneDragsTheWindow()
{
    TMenuForm m;
    m.move(200, 200);
    m.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    // Read back after showing, since the window system may have placed the form elsewhere than
    // asked. The drag is then judged by its distance alone.
    const QPoint start = m.pos();
    QSignalSpy close(m.CloseBtn, &QAbstractButton::clicked);
    QTest::mousePress(&m, Qt::LeftButton, {}, QPoint(151, 20));
    QTest::mouseMove(&m, QPoint(181, 30));
    // The point is in form coordinates, and the form has already moved by (30, 10). On the screen
    // the release is therefore further along than the move, and a form that followed it too would
    // end at (60, 20).
    QTest::mouseRelease(&m, Qt::LeftButton, {}, QPoint(181, 30));
    QCOMPARE(close.count(), 0);
    QCOMPARE(m.pos(), start + QPoint(30, 10));

    // Below the caption zone a press does not drag.
    QTest::mousePress(&m, Qt::LeftButton, {}, QPoint(10, 60));
    QTest::mouseMove(&m, QPoint(40, 80));
    QTest::mouseRelease(&m, Qt::LeftButton, {}, QPoint(40, 80));
    QCOMPARE(m.pos(), start + QPoint(30, 10));
}

void TestMenuForm::coloursFollowActivation()
{
    TMenuForm m;
    QPalette pal = m.palette();
    // Each role gets its own colour, so a mix-up of roles shows. The inactive text, 192 on 64, has
    // a contrast of about 5.7:1, above the 4.5:1 that inactive captions must reach, so these tones
    // are expected unchanged.
    pal.setColor(QPalette::Active, QPalette::Highlight, QColor(0, 0, 128));
    pal.setColor(QPalette::Active, QPalette::HighlightedText, QColor(255, 255, 255));
    pal.setColor(QPalette::Active, QPalette::Dark, QColor(10, 20, 30));
    pal.setColor(QPalette::Inactive, QPalette::Dark, QColor(64, 64, 64));
    pal.setColor(QPalette::Inactive, QPalette::Mid, QColor(128, 128, 128));
    pal.setColor(QPalette::Inactive, QPalette::Light, QColor(192, 192, 192));
    pal.setColor(QPalette::Button, QColor(212, 208, 200));
    m.setPalette(pal);

    struct Case {
        bool active;
        QColor band, border, text;
    };
    // Active comes round a second time to show that deactivation leaves nothing behind. The
    // handlers are called directly, so the result doesn't depend on which window has the focus.
    for (const Case &c : {Case{true, QColor(0, 0, 128), QColor(10, 20, 30), QColor(255, 255, 255)},
                          Case{false, QColor(64, 64, 64), QColor(128, 128, 128), QColor(192, 192, 192)},
                          Case{true, QColor(0, 0, 128), QColor(10, 20, 30), QColor(255, 255, 255)}}) {
        if (c.active)
            m.ApplicationEvents1Activate();
        else
            m.ApplicationEvents1Deactivate();
        // Grabbing renders the form without showing it. The fixed points below equal form
        // coordinates as long as the image has one pixel for each form unit.
        const QImage img = m.grab().toImage();
        QCOMPARE(QColor(img.pixel(90, 10)), c.band);   // inside the band
        // The painted band ends at row 30, while the caption zone of the hit test includes row 31.
        // The two limits differ by one row on purpose of these expectations, so don't derive one
        // from the other.
        QCOMPARE(QColor(img.pixel(90, 30)), c.band);   // its last row
        QCOMPARE(QColor(img.pixel(90, 31)), QColor(212, 208, 200)); // below it: button face
        QCOMPARE(QColor(img.pixel(0, 60)), c.border);  // the frame at the left end
        QCOMPARE(QColor(img.pixel(90, 119)), c.border); // and at the bottom
        QCOMPARE(m.CapLabel->palette().color(QPalette::WindowText), c.text);
        // The caption is drawn in that colour (text edges are blended, so
        // near enough counts), and the band shows around it.
        auto drawnIn = [&img](QRect r, QColor col) {
            // QRect's right and bottom are the last pixels inside, hence <=. The three channel
            // differences are summed: a grey off by 7 in each gives 21 and matches, off by 8 gives
            // 24 and doesn't.
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    QColor p(img.pixel(x, y));
                    if (std::abs(p.red() - col.red()) + std::abs(p.green() - col.green()) +
                            std::abs(p.blue() - col.blue()) < 24)
                        return true;
                }
            return false;
        };
        QVERIFY(drawnIn(m.CapLabel->geometry(), c.text));
        QVERIFY(drawnIn(m.CloseBtn->geometry(), c.text));
        // Finding the band's colour inside the label as well proves that the label doesn't paint a
        // background of its own over it.
        QVERIFY(drawnIn(m.CapLabel->geometry(), c.band));
        QCOMPARE(m.MiniBtn->FontColor(), c.text);
        QCOMPARE(m.CloseBtn->FontColor(), c.text);
    }
}

void TestMenuForm::contrastRatio_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance, here 1.05 / 0.05 =
    // 21. The next row swaps the colours: the order of the arguments must not matter.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("same") << QColor(0x30, 0x8c, 0xc6) << QColor(0x30, 0x8c, 0xc6) << 1.0;
    QTest::newRow("grey 767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("classic inactive caption") << QColor(0xc0, 0xc0, 0xc0) << QColor(0x80, 0x80, 0x80) << 2.17;
    QTest::newRow("pure red on black") << QColor(Qt::red) << QColor(Qt::black) << 5.25;
}

void TestMenuForm::contrastRatio()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    // The expected values are rounded to two decimals, so the tolerance of 0.01 covers the
    // rounding: 767676 on white is 1.05 / 0.2312, about 4.54.
    QVERIFY2(std::abs(ContrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(ContrastRatio(a, b))));
}

void TestMenuForm::inactiveCaptionIsLegible_data()
{
    // The caption is 12-pixel text: it needs 4.5:1 against its band.
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<QColor>("band"); // when valid, the band must stay this
    QTest::addColumn<QColor>("text");
    // An invalid band colour means that only the contrast is checked, as the exact tones are left
    // to CaptionColorsFor.
    QTest::newRow("default") << QApplication::palette() << QColor() << QColor();
    QTest::newRow("dark") << QPalette(QColor(53, 53, 53)) << QColor() << QColor();
    QTest::newRow("black and white") << QPalette(Qt::black, Qt::black, Qt::white, Qt::black, Qt::white, Qt::white,
                                                 Qt::white, Qt::white, Qt::black)
                                     << QColor() << QColor();
    QPalette legible;
    legible.setColor(QPalette::Inactive, QPalette::Dark, QColor(64, 64, 64));
    legible.setColor(QPalette::Inactive, QPalette::Light, QColor(192, 192, 192));
    QTest::newRow("already legible stays") << legible << QColor(64, 64, 64) << QColor(192, 192, 192);
    QPalette inverted; // light tone darker than the dark one
    inverted.setColor(QPalette::Inactive, QPalette::Dark, QColor(200, 200, 200));
    inverted.setColor(QPalette::Inactive, QPalette::Light, QColor(150, 150, 150));
    // 150 on 200 gives only about 1.8:1, so these tones can't be used as they are, and the text
    // starts out on the dark side of its band.
    QTest::newRow("inverted tones") << inverted << QColor() << QColor();
}

void TestMenuForm::inactiveCaptionIsLegible()
{
    QFETCH(QPalette, palette);
    QFETCH(QColor, band);
    QFETCH(QColor, text);
    const CaptionColors c = CaptionColorsFor(palette, false);
    QVERIFY2(ContrastRatio(c.caption, c.captionText) >= 4.5,
             qPrintable(QString("%1 on %2: %3:1").arg(c.captionText.name(), c.caption.name())
                            .arg(ContrastRatio(c.caption, c.captionText))));
    // Tones that already reach the ratio must come back untouched, so a correction that always
    // adjusts would fail here.
    if (band.isValid()) {
        QCOMPARE(c.caption, band);
        QCOMPARE(c.captionText, text);
    }
    // Inactive looks different from active.
    QVERIFY(c.caption != CaptionColorsFor(palette, true).caption);
}

void TestMenuForm::miniBtnMinimisesEveryWindow()
{
    TMenuForm m;
    // Has no parent and no tie to the form, so it's minimised only if the button reaches all the
    // program's windows and not just its own.
    QWidget other;
    m.show();
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    QTest::mouseClick(m.MiniBtn, Qt::LeftButton);
    QVERIFY(m.isMinimized());
    QVERIFY(other.isMinimized());
}

void TestMenuForm::programIconIsTheCapsule_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("menu") << 16;
    QTest::newRow("task bar") << 48;
    QTest::newRow("large") << 256;
}

// The window's icon comes from the installed picture, built into the
// program: empty where the capsule's ends are round, the face inside, the
// arrows dark blue on it.
void TestMenuForm::programIconIsTheCapsule()
{
    QFETCH(int, size);
    const QIcon icon = ProgramIcon();
    QVERIFY(!icon.isNull());
    // The plain ARGB format gives colours not multiplied by alpha, which the colour comparison
    // below needs.
    const QImage img = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    // QIcon may return a smaller picture than asked for, and the scaled points below would then
    // miss their places.
    QCOMPARE(img.size(), QSize(size, size));
    // Points are given on a grid of 128 and scaled down, fractions cut: at size 16, (64, 54) reads
    // pixel (8, 6), from 8 and 6.75. fromRgba keeps the alpha, which QColor's plain constructor
    // from a pixel drops.
    auto at = [&](double x, double y) { return QColor::fromRgba(img.pixel(int(x * size / 128), int(y * size / 128))); };
    QCOMPARE(at(1, 1).alpha(), 0);       // outside the capsule
    QCOMPARE(at(8, 28).alpha(), 0);      // the round corner
    QCOMPARE(at(64, 95).alpha(), 255);   // the face
    const QColor arrow = at(64, 54);     // top of the upper arc
    QVERIFY2(arrow.blue() - arrow.red() > 40 && arrow.blue() - arrow.green() > 40, qPrintable(arrow.name()));
}

void TestMenuForm::qtOwnButtonsSpeakJapanese()
{
    // The close question's buttons are Qt's: Japanese whatever the locale.
    QVERIFY(InstallQtJapanese());
    // Made only after the translator is installed, because the box asks for its button texts when
    // it creates the buttons.
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("はい(&Y)"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("いいえ(&N)"));
}

// Makes the QApplication that widgets and palettes need. Tests defined below it still run, since
// they are found through the slots declared in the class.
QTEST_MAIN(TestMenuForm)
#include "tst_menuform.moc"

void TestMenuForm::captionFitsItsBand_data()
{
    QTest::addColumn<bool>("english");
    QTest::newRow("Japanese") << false;
    QTest::newRow("English") << true;
}

// The capsule never grows: the caption must fit its band in the font this
// system has, which is wider for the English caption on some systems.
void TestMenuForm::captionFitsItsBand()
{
    QFETCH(bool, english);
    // Qt's own Japanese texts may be missing here; the caption is ours.
    const bool installed = InstallLanguage(english ? TLanguage::English : TLanguage::Japanese);
    // Only the English row insists on a successful installation.
    QVERIFY(installed || !english);
    {
        // Built after the language is installed, so that the caption is set and fitted in that
        // language. The inner block destroys the form before the translators go.
        TMenuForm form;
        const QLabel *cap = form.CapLabel;
        const int wide = cap->fontMetrics().horizontalAdvance(cap->text());
        QVERIFY2(wide <= cap->contentsRect().width(),
                 qPrintable(QString("%1: %2 px in %3").arg(cap->text()).arg(wide).arg(cap->contentsRect().width())));
        // The font may shrink to make the caption fit, but not below 9 pixels. A font sized in
        // points would report -1 here and fail as well.
        QVERIFY(cap->font().pixelSize() >= 9);
        if (!english)
            QCOMPARE(cap->font().pixelSize(), 12); // the Japanese caption as it always was
    }
    // Deleting a QTranslator also removes it from the application, so the next row starts without
    // this one's language.
    qDeleteAll(QCoreApplication::instance()->findChildren<QTranslator *>());
}
