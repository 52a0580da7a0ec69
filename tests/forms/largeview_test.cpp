// The large view, run for real under the offscreen platform.

#include "kgraph/gsbitmap.h"
#include "largeview.h"
#include "pipeline/levels.h"
#include "pipeline/pipeline.h"
#include "support.h"
#include "viewtestsupport.h"

#include <QApplication>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>

using namespace testsupport;
using namespace viewtestsupport;

namespace {

// Gives zero for each channel at each position, so a picture made from it converts to one single
// level, which the crushed-shadows case needs.
unsigned char black(int, int, int)
{
    return 0;
}

// A 256 x 256 landscape for the screenshot: a sky bright enough to crush
// the highlights, a sun, hills and a field, rows bottom-up.
unsigned char landscape(int x, int row, int channel)
{
    // Bitmap rows run bottom-up, but the shapes below are worked out from the top. Row 255 becomes
    // y 0, in the sky, and row 0 becomes y 255, in the field.
    const int y = 255 - row;
    const double hill = 150 + 18 * std::sin(x / 23.0) + 9 * std::sin(x / 7.0 + 1);
    const int dx = x - 180, dy = y - 70;
    int red, green, blue;
    // The sun is tested before the sky because its disc lies inside the sky's range. It reaches
    // down to y 96, while the hill line never rises above y 123 (150 - 18 - 9), so the two cannot
    // overlap.
    if (dx * dx + dy * dy < 26 * 26) {
        red = 255, green = 250, blue = 225;
    } else if (y < hill) {
        red = 252 - y / 8, green = 252 - y / 9, blue = 255 - y / 12;
    } else if (y < 200) {
        red = 70 + (x * 3 + y) % 40, green = 100 + (y - 150), blue = 50;
    } else {
        red = 120 + ((x / 6 + y / 3) % 2) * 50, green = 110 + (x % 9) * 4, blue = 40 + (y % 5) * 6;
    }
    // The channels are numbered in the byte order of a bitmap pixel: 0 blue, 1 green, 2 red.
    const int value = channel == 0 ? blue : channel == 1 ? green : red;
    return static_cast<unsigned char>(std::clamp(value, 0, 255));
}

// The level the lookup gives: the nearest level value, ties upward,
// with thresholds one above each value.
unsigned nearestLevel(const unsigned char (&grays)[8], float value)
{
    // A value above the last threshold has no upper neighbour to compare with, so it is settled
    // before the loop, which reads grays[i + 1].
    if (value > grays[7] + 1.0)
        return 7;
    // Searches downward for the highest threshold passed, then picks the nearer of that level and
    // the next. With grays 0, 40, 70, a value of 55 passes 41 but not 71; it is 15 from both 40
    // and 70, so the strict comparison fails and level 2 wins. The fabs matters because a value
    // may lie up to one above grays[i + 1]: 70.5 does not pass 71, yet still has to give level 2.
    for (int i = 6; i >= 0; --i)
        if (value > grays[i] + 1.0)
            return std::fabs(grays[i + 1] - static_cast<double>(value)) > value - grays[i] ? static_cast<unsigned>(i)
                                                                                       : static_cast<unsigned>(i + 1);
    // Reached by values up to one above the lowest gray, negative ones included.
    return 0;
}

QRgb grayOf(unsigned value)
{
    return qRgb(static_cast<int>(value), static_cast<int>(value), static_cast<int>(value));
}

} // namespace

// Converts a picture with the library itself, hands both bitmaps to the view, and compares what
// the view draws and reports with values worked out here from the same bitmaps. Qt Test uses one
// object for all the tests, so the bitmaps outlive a test while init() renews the view, table and
// settings; a test therefore loads its own picture before it looks at one.
class LargeViewTest : public QObject {
    Q_OBJECT

private:
    TFrmLargeView* view = nullptr;
    kgraph::GSBitmap original;
    kgraph::GSBitmap converted;
    ucl::stl::ArrayPtr<kgraph::colortable_t> table;
    kgraph::grayfactors_t factors;
    kgraph::adjustment_t adjustment;
    // Read by convert() like factors and adjustment: changing one of them has no effect on the
    // view until convert() runs again.
    bool dithering = false;

    void load(unsigned char (*value)(int, int, int))
    {
        makeColourPicture(original, kpv::pictureWidth, kpv::pictureHeight, value);
        convert();
    }
    void convert()
    {
        // The conversion works in place, so it starts from a new copy each time. Converting the
        // previous result again would treat level numbers as colours, and the original must stay
        // in colour for the before view.
        converted.assign(original);
        converted.convertToGrayscale(*table.get(), factors, adjustment, dithering);
        view->showPictures(original, converted, factors, adjustment);
    }
    // The colour the picture has at device pixel (x, y), top row 0.
    QRgb resultColour(int x, int y) const
    {
        // The converted bitmap holds one level number per pixel, rows bottom-up. Device row 0 is
        // therefore stored row 145, and its first pixel has index 145 * 160 = 23200.
        const unsigned level = converted.pixels.get()[(kpv::pictureHeight - 1 - y) * kpv::pictureWidth + x];
        // One channel is enough because the table's entries are expected to be gray; grayOf
        // repeats it for all three.
        return grayOf(kgraph::colortableEntries(*table.get())[level].rgbBlue);
    }
    QRgb originalColour(int x, int y) const
    {
        const auto bgr = pixelAt(original, x, kpv::pictureHeight - 1 - y);
        // The bytes come as blue, green, red, while qRgb takes red first.
        return qRgb(static_cast<int>(bgr[2]), static_cast<int>(bgr[1]), static_cast<int>(bgr[0]));
    }
    // Every zoom x zoom square of the drawn picture is its pixel's colour.
    bool drawnAs(QRgb (LargeViewTest::*colour)(int, int) const, QString& fault) const
    {
        const QImage& image = view->drawnImage();
        const int zoom = view->zoom();
        // The size is checked first because the loops divide image coordinates by the zoom: a
        // larger image would lead to pixels outside the 160 x 146 picture.
        if (image.size() != QSize(160 * zoom, 146 * zoom)) {
            fault = QStringLiteral("size %1 x %2 at zoom %3").arg(image.width()).arg(image.height()).arg(zoom);
            return false;
        }
        // Integer division maps a drawn pixel back to its source: at zoom 3, columns 6, 7 and 8
        // all belong to picture column 2. The alpha bits are forced on since qRgb gives opaque
        // colours and the image may leave alpha unset.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) | 0xFF000000u) != (this->*colour)(x / zoom, y / zoom)) {
                    fault = QStringLiteral("pixel %1, %2 at zoom %3").arg(x).arg(y).arg(zoom);
                    return false;
                }
        return true;
    }

private slots:
    void initTestCase() { isolateSettings(); }

    void init()
    {
        // Has to come before the view is built, since a new view takes up the remembered geometry
        // and zoom, and one test would otherwise influence the next.
        clearSettings();
        table = kgraph::resetColortable(kgraph::createColortable(8));
        factors = {};
        adjustment = {};
        dithering = false;
        view = new TFrmLargeView(nullptr);
        view->resize(900, 700);
        view->show();
        view->activateWindow();
        // Qt matches window shortcuts only in the active window, so keys must not be sent before
        // this wait ends.
        QVERIFY(QTest::qWaitForWindowActive(view));
    }

    void cleanup()
    {
        // Deletes whichever view the member holds now; the test of the remembered geometry
        // replaces it on the way.
        delete view;
        view = nullptr;
    }

    void zoomStepsDrawEveryPixelAsASquare()
    {
        load(varied);
        QString fault;
        for (int zoom = 1; zoom <= 8; ++zoom) {
            view->setZoom(zoom);
            QCOMPARE(view->zoom(), zoom);
            QVERIFY(!view->isFitting());
            QCOMPARE(view->CmbZoom->currentText(), QStringLiteral("%1x").arg(zoom));
            QVERIFY2(drawnAs(&LargeViewTest::resultColour, fault), qPrintable(fault));
        }
        // The loop left the zoom at 8, so this asks for a ninth step and must be held at the upper
        // limit; the lower limit is tried the same way.
        view->zoomIn();
        QCOMPARE(view->zoom(), 8);
        view->setZoom(1);
        view->zoomOut();
        QCOMPARE(view->zoom(), 1);
    }

    void zoomByKeysWheelAndChoice()
    {
        load(varied);
        view->setZoom(3);
        QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 4);
        // Plus often shares a key with the equals sign, so Ctrl with the unshifted key has to zoom
        // in as well.
        QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 5);
        QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 4);

        QWidget* viewport = view->ScbPicture->viewport();
        const QPoint middle = viewport->rect().center();
        // Qt gives wheel turns in eighths of a degree, so 120 is one notch of 15 degrees, and
        // positive means away from the user. The event goes to the viewport, where a scroll area
        // receives its wheel events.
        auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
            QWheelEvent event(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, delta), Qt::NoButton,
                              modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &event);
        };
        wheel(120, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 5);
        wheel(-120, Qt::ControlModifier);
        wheel(-120, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 3);
        // Without Ctrl the wheel scrolls.
        view->setZoom(8);
        QScrollBar* vertical = view->ScbPicture->verticalScrollBar();
        // At zoom 8 the picture is 1280 x 1168, larger than the 900 x 700 window, so there is room
        // to scroll both here and in the drag below.
        vertical->setValue(0);
        wheel(-120, Qt::NoModifier);
        QCOMPARE(view->zoom(), 8);
        QVERIFY(vertical->value() > 0);

        // Dragging the picture scrolls it the other way.
        QScrollBar* horizontal = view->ScbPicture->horizontalScrollBar();
        horizontal->setValue(300);
        vertical->setValue(300);
        const QPoint start(400, 400);
        QTest::mousePress(view->ImgPicture, Qt::LeftButton, Qt::NoModifier, start);
        // Built by hand so that the move reports the left button as held. The pointer goes 50 left
        // and 30 up, so the scroll bars must grow by as much: 300 to 350 and 300 to 330.
        QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(50, 30)),
                         QPointF(view->ImgPicture->mapToGlobal(start - QPoint(50, 30))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view->ImgPicture, &move);
        QTest::mouseRelease(view->ImgPicture, Qt::LeftButton, Qt::NoModifier, start - QPoint(50, 30));
        QCOMPARE(horizontal->value(), 350);
        QCOMPARE(vertical->value(), 330);

        view->CmbZoom->setCurrentIndex(1);
        // Setting the index from code does not emit activated, which Qt keeps for a user's choice,
        // so the test emits it. Index 1 stands for 2x, and index 8, after the eight zooms, for the
        // fit.
        emit view->CmbZoom->activated(1);
        QCOMPARE(view->zoom(), 2);
        view->CmbZoom->setCurrentIndex(8);
        emit view->CmbZoom->activated(8);
        QVERIFY(view->isFitting());
    }

    void fitPicksTheLargestZoomThatFits_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::newRow("small") << QSize(420, 300);
        QTest::newRow("medium") << QSize(900, 700);
        QTest::newRow("wide but low") << QSize(1500, 560);
        QTest::newRow("huge") << QSize(2000, 1600);
    }
    void fitPicksTheLargestZoomThatFits()
    {
        QFETCH(QSize, windowSize);
        load(varied);
        // Fitting is switched on before the resize, so the zoom has to follow the new window size
        // and not just the size at the call.
        view->setFit();
        view->resize(windowSize);
        // Runs the event loop for a moment so that the resize reaches the scroll area before its
        // room is measured.
        QTest::qWait(20);
        // This is the viewport's size as if no scroll bars were shown, so a bar left from the
        // earlier size cannot make the expected zoom too small.
        const QSize room = view->ScbPicture->maximumViewportSize();
        int expected = 1;
        // Both directions must fit. A room of 880 x 650 gives 4, for 640 x 584 fits while zoom 5
        // would need 800 x 730. The count starts at 1, so a room too small even for that still
        // expects zoom 1.
        while (expected < 8 && 160 * (expected + 1) <= room.width() && 146 * (expected + 1) <= room.height())
            ++expected;
        QVERIFY(view->isFitting());
        QCOMPARE(view->zoom(), expected);
        QCOMPARE(view->CmbZoom->currentText(), QStringLiteral("Fit (%1x)").arg(expected));
        // At that zoom the whole picture is in sight: no scroll bar moves.
        if (160 * expected <= room.width() && 146 * expected <= room.height()) {
            QCOMPARE(view->ScbPicture->horizontalScrollBar()->maximum(), 0);
            QCOMPARE(view->ScbPicture->verticalScrollBar()->maximum(), 0);
        }
    }

    void beforeShowsTheStretchedOriginalAtTheSameZoom()
    {
        load(varied);
        view->setZoom(3);
        QString fault;
        view->BtnBefore->click();
        QVERIFY(view->showsBefore());
        QVERIFY2(drawnAs(&LargeViewTest::originalColour, fault), qPrintable(fault));
        view->BtnBefore->click();
        QVERIFY(!view->showsBefore());
        QVERIFY2(drawnAs(&LargeViewTest::resultColour, fault), qPrintable(fault));

        // Held key: the original while B is down.
        QTest::keyPress(view, Qt::Key_B);
        QVERIFY(view->showsBefore());
        QVERIFY2(drawnAs(&LargeViewTest::originalColour, fault), qPrintable(fault));
        QTest::keyRelease(view, Qt::Key_B);
        QVERIFY(!view->showsBefore());
        QVERIFY2(drawnAs(&LargeViewTest::resultColour, fault), qPrintable(fault));

        // A new conversion while the original is shown keeps showing it.
        view->BtnBefore->click();
        // The changed contrast alters the result only, so the drawn picture must still match the
        // original's colours.
        adjustment.contrast = 40;
        convert();
        QVERIFY2(drawnAs(&LargeViewTest::originalColour, fault), qPrintable(fault));
    }

    void inspectorReportsThePixelUnderThePointer_data()
    {
        QTest::addColumn<QPoint>("pixel");
        QTest::newRow("top left") << QPoint(0, 0);
        QTest::newRow("middle") << QPoint(83, 71);
        QTest::newRow("bottom right") << QPoint(159, 145);
    }
    void inspectorReportsThePixelUnderThePointer()
    {
        QFETCH(QPoint, pixel);
        // These factors are exact in binary, so the expected intensity gathers no rounding error
        // from them.
        factors = {0.25f, 0.5f, 0.25f};
        adjustment = {130, -12};
        // The table is changed before load(), because the conversion picks its levels from it.
        const unsigned char grays[8] = {0, 40, 70, 100, 130, 170, 210, 250};
        for (int i = 0; i < 8; ++i)
            kgraph::colortableEntries(*table.get())[i] = RGBQUAD{grays[i], grays[i], grays[i], 0};
        load(varied);
        view->setZoom(1);
        view->setZoom(2);

        // The pixel's bytes straight from the generator; the intensity and
        // level as the conversion's description forms them.
        const int row = 145 - pixel.y();
        const unsigned blue = varied(pixel.x(), row, 0), green = varied(pixel.x(), row, 1),
                       red = varied(pixel.x(), row, 2);
        const auto intensity = static_cast<float>((static_cast<long double>(blue) * 0.25L + green * 0.5L) + red * 0.25L);
        // Contrast is a percentage and brightness is added after it: an intensity of 100 becomes
        // about 100 * 1.3 - 12 = 118. That is 18 above gray 100 and 12 below gray 130, so level 4
        // is expected.
        const auto value = static_cast<float>(static_cast<long double>(intensity) * 1.3f - 12);
        const unsigned level = nearestLevel(grays, value);
        const QString expected = QStringLiteral("Position: x %1, y %2\nOriginal: blue %3, green %4, red %5\n"
                                                "Adjusted intensity: %6\nLevel %7, gray %8")
                                     .arg(pixel.x())
                                     .arg(pixel.y())
                                     .arg(blue)
                                     .arg(green)
                                     .arg(red)
                                     .arg(QString::number(static_cast<double>(value), 'f', 2))
                                     .arg(level)
                                     .arg(grays[level]);

        view->ScbPicture->ensureVisible(pixel.x() * 2 + 1, pixel.y() * 2 + 1);
        // Doubling and adding one stays inside the pixel's 2 x 2 square: column 83 covers 166 and
        // 167, and 167 / 2 is 83 again.
        QTest::mouseMove(view->ImgPicture, QPoint(pixel.x() * 2 + 1, pixel.y() * 2 + 1));
        QCOMPARE(view->LblInspector->text(), expected);
        // Leaving the picture clears the report.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(view->ImgPicture, &leave);
        QVERIFY(!view->LblInspector->text().contains("Position"));
    }

    void histogramCountsEveryPixelAndMarksCrushedLevels()
    {
        dithering = true;
        load(varied);
        const auto& counts = view->counts();
        QCOMPARE(counts.size(), std::size_t(8));
        std::size_t total = 0;
        for (std::size_t count : counts)
            total += count;
        // 160 x 146 pixels, so none is missed or counted twice.
        QCOMPARE(total, std::size_t(23360));
        std::vector<std::size_t> expected(8, 0);
        // Counted again from the converted bytes, independently of the view. Each byte serves as
        // an index, so it must be below 8.
        for (std::size_t i = 0; i < kpv::picturePixels; ++i)
            ++expected[converted.pixels.get()[i]];
        QCOMPARE(counts, expected);
        QVERIFY(!view->crushing().shadows);
        QVERIFY(!view->crushing().highlights);
        QCOMPARE(view->LblCrushed->text(), QString());

        load(black);
        QCOMPARE(view->counts()[0], std::size_t(23360));
        QVERIFY(view->crushing().shadows);
        QCOMPARE(view->LblCrushed->text(), QString("\u26A0 Crushed shadows: more than 25 % at level 0"));
        // With contrast 0 the picture drops out of the sum and each pixel gets the value 100.
        // Dithering is turned off next, as it would carry the rounding error to neighbours and
        // could spread them over several levels.
        adjustment = {0, 100}; // every pixel at level 3
        dithering = false;
        convert();
        QCOMPARE(view->counts()[3], std::size_t(23360));
        // All pixels share one level, but a middle one: the warning concerns the two ends of the
        // scale, not crowding as such.
        QVERIFY(!view->crushing().shadows);
        QCOMPARE(view->LblCrushed->text(), QString());
        // The black picture must go first: ten times zero plus 100 is still 100, the level 3 case
        // above. With the new settings an intensity of 16 already gives 260.
        load(varied);
        adjustment = {1000, 100}; // everything above the last level
        convert();
        QCOMPARE(view->counts()[7], std::size_t(23360));
        QCOMPARE(view->LblCrushed->text(), QString("\u26A0 Crushed highlights: more than 25 % at level 7"));
    }

    void liveUpdateRedrawsTheResult()
    {
        load(darkRamp);
        view->setZoom(2);
        // A QImage copy shares its data until one side is written to, so this keeps the old
        // drawing for the comparison.
        const QImage before = view->drawnImage();
        adjustment = {400, -50};
        convert();
        QVERIFY(view->drawnImage() != before);
        QString fault;
        QVERIFY2(drawnAs(&LargeViewTest::resultColour, fault), qPrintable(fault));
    }

    // Renders the large view at 4x for the manual:
    // cmake --build build --target largeview-screenshot
    void screenshot()
    {
        const QByteArray target = qgetenv("SHADEPORT_LARGEVIEW_SCREENSHOT");
        if (target.isEmpty())
            QSKIP("set SHADEPORT_LARGEVIEW_SCREENSHOT to render the large view");
        TempDir files;
        writeBitmap(files.path("landscape.bmp"), 256, 256, landscape);
        // Fills the original from the file directly, so convert() is called here in place of
        // load().
        pipeline::openBitmap(files.path("landscape.bmp"), original);
        dithering = true;
        convert();
        view->resize(1010, 650);
        view->setZoom(4);
        view->ScbPicture->horizontalScrollBar()->setValue(0);
        view->ScbPicture->verticalScrollBar()->setValue(0);
        // Fills in the inspector's report without a pointer over the picture.
        view->inspect(120, 60);
        QVERIFY(view->grab().save(QString::fromLocal8Bit(target)));
    }

    void sizePositionAndZoomAreRemembered()
    {
        view->setZoom(5);
        view->setGeometry(120, 90, 640, 480);
        // Read back from the window, not taken from the numbers above, so the comparison uses the
        // geometry it really had.
        const QRect placed = view->geometry();
        // The view is closed and deleted before its successor is built, so size, place and zoom
        // can reach the new one only through the stored settings.
        view->close();
        delete view;
        view = new TFrmLargeView(nullptr);
        QCOMPARE(view->geometry().size(), placed.size());
        QCOMPARE(view->geometry().topLeft(), placed.topLeft());
        QCOMPARE(view->zoom(), 5);
        QVERIFY(!view->isFitting());
    }
};

// Supplies main() with a QApplication and runs the private slots: initTestCase() once, then init()
// and cleanup() around each test and each data row.
QTEST_MAIN(LargeViewTest)
#include "largeview_test.moc"
