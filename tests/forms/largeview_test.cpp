// The large view, and the main window's commands around it (the spread,
// settings files, the converter's command line), run for real under the
// offscreen platform.

#include "formlib.h"
#include "kgraph/gsbitmap.h"
#include "largeview.h"
#include "main_unit.h"
#include "pipeline/levels.h"
#include "support.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <deque>
#include <optional>
#include <set>

using namespace testsupport;

namespace {

// A device-size picture of varied colours, not a gradient a bug could
// reproduce by accident.
unsigned char varied(int x, int row, int channel)
{
    return static_cast<unsigned char>((x * 7 + row * 13 + channel * 71 + (x * row) % 37) % 256);
}

unsigned char darkRamp(int x, int row, int)
{
    // Intensities 20 to 60: low contrast, dark.
    return static_cast<unsigned char>(20 + (row * 160 + x) * 40 / (160 * 146 - 1));
}

unsigned char black(int, int, int)
{
    return 0;
}

// The level the lookup gives: the nearest level value, ties upward,
// with thresholds one above each value.
unsigned nearestLevel(const unsigned char (&grays)[8], float value)
{
    if (value > grays[7] + 1.0)
        return 7;
    for (int i = 6; i >= 0; --i)
        if (value > grays[i] + 1.0)
            return std::fabs(grays[i + 1] - static_cast<double>(value)) > value - grays[i] ? static_cast<unsigned>(i)
                                                                                       : static_cast<unsigned>(i + 1);
    return 0;
}

QRgb grayOf(unsigned value)
{
    return qRgb(static_cast<int>(value), static_cast<int>(value), static_cast<int>(value));
}

} // namespace

class LargeViewTest : public QObject {
    Q_OBJECT

private:
    TFrmLargeView* view = nullptr;
    kgraph::GSBitmap original;
    kgraph::GSBitmap converted;
    ucl::stl::ArrayPtr<kgraph::colortable_t> table;
    kgraph::grayfactors_t factors;
    kgraph::adjustment_t adjustment;
    bool dithering = false;

    void load(unsigned char (*value)(int, int, int))
    {
        makeColourPicture(original, kpv::pictureWidth, kpv::pictureHeight, value);
        convert();
    }
    void convert()
    {
        converted.assign(original);
        converted.convertToGrayscale(*table.get(), factors, adjustment, dithering);
        view->showPictures(original, converted, factors, adjustment);
    }
    // The colour the picture has at device pixel (x, y), top row 0.
    QRgb resultColour(int x, int y) const
    {
        const unsigned level = converted.pixels.get()[(kpv::pictureHeight - 1 - y) * kpv::pictureWidth + x];
        return grayOf(kgraph::colortableEntries(*table.get())[level].rgbBlue);
    }
    QRgb originalColour(int x, int y) const
    {
        const auto bgr = pixelAt(original, x, kpv::pictureHeight - 1 - y);
        return qRgb(static_cast<int>(bgr[2]), static_cast<int>(bgr[1]), static_cast<int>(bgr[0]));
    }
    // Every zoom x zoom square of the drawn picture is its pixel's colour.
    bool drawnAs(QRgb (LargeViewTest::*colour)(int, int) const, QString& fault) const
    {
        const QImage& image = view->drawnImage();
        const int zoom = view->zoom();
        if (image.size() != QSize(160 * zoom, 146 * zoom)) {
            fault = QStringLiteral("size %1 x %2 at zoom %3").arg(image.width()).arg(image.height()).arg(zoom);
            return false;
        }
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) | 0xFF000000u) != (this->*colour)(x / zoom, y / zoom)) {
                    fault = QStringLiteral("pixel %1, %2 at zoom %3").arg(x).arg(y).arg(zoom);
                    return false;
                }
        return true;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setOrganizationName("Shadeport tests");
        QApplication::setApplicationName("largeview_tests");
    }

    void init()
    {
        QSettings().clear();
        table = kgraph::resetColortable(kgraph::createColortable(8));
        factors = {};
        adjustment = {};
        dithering = false;
        view = new TFrmLargeView(nullptr);
        view->resize(900, 700);
        view->show();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view));
    }

    void cleanup()
    {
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
        QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 5);
        QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 4);

        QWidget* viewport = view->ScbPicture->viewport();
        const QPoint middle = viewport->rect().center();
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
        QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(50, 30)),
                         QPointF(view->ImgPicture->mapToGlobal(start - QPoint(50, 30))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view->ImgPicture, &move);
        QTest::mouseRelease(view->ImgPicture, Qt::LeftButton, Qt::NoModifier, start - QPoint(50, 30));
        QCOMPARE(horizontal->value(), 350);
        QCOMPARE(vertical->value(), 330);

        view->CmbZoom->setCurrentIndex(1);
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
        view->setFit();
        view->resize(windowSize);
        QTest::qWait(20);
        const QSize room = view->ScbPicture->maximumViewportSize();
        int expected = 1;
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
        factors = {0.25f, 0.5f, 0.25f};
        adjustment = {130, -12};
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
        QCOMPARE(total, std::size_t(23360));
        std::vector<std::size_t> expected(8, 0);
        for (std::size_t i = 0; i < kpv::picturePixels; ++i)
            ++expected[converted.pixels.get()[i]];
        QCOMPARE(counts, expected);
        QVERIFY(!view->crushing().shadows);
        QVERIFY(!view->crushing().highlights);

        load(black);
        QCOMPARE(view->counts()[0], std::size_t(23360));
        QVERIFY(view->crushing().shadows);
        adjustment = {0, 100}; // every pixel at level 3
        dithering = false;
        convert();
        QCOMPARE(view->counts()[3], std::size_t(23360));
        QVERIFY(!view->crushing().shadows);
    }

    void liveUpdateRedrawsTheResult()
    {
        load(darkRamp);
        view->setZoom(2);
        const QImage before = view->drawnImage();
        adjustment = {400, -50};
        convert();
        QVERIFY(view->drawnImage() != before);
        QString fault;
        QVERIFY2(drawnAs(&LargeViewTest::resultColour, fault), qPrintable(fault));
    }

    void sizePositionAndZoomAreRemembered()
    {
        view->setZoom(5);
        view->setGeometry(120, 90, 640, 480);
        const QRect placed = view->geometry();
        view->close();
        delete view;
        view = new TFrmLargeView(nullptr);
        QCOMPARE(view->geometry().size(), placed.size());
        QCOMPARE(view->geometry().topLeft(), placed.topLeft());
        QCOMPARE(view->zoom(), 5);
        QVERIFY(!view->isFitting());
    }
};

namespace {

// Answers the main window's modal showings: file dialogs from a queue,
// questions with yes, messages recorded.
class ScriptedModals : public formlib::Modals {
public:
    std::deque<QString> fileAnswers;
    QStringList messages;

    void message(QWidget*, const QString&, const QString& text, QMessageBox::Icon) override { messages << text; }
    bool ask(QWidget*, const QString&, const QString&) override { return true; }
    bool chooseFile(QWidget*, formlib::FileDialog& dialog) override
    {
        if (fileAnswers.empty())
            return false;
        dialog.fileName = fileAnswers.front();
        fileAnswers.pop_front();
        return true;
    }
    void showModal(QDialog& dialog) override { dialog.close(); }
};

std::set<unsigned> levelsUsed(const std::vector<std::size_t>& counts)
{
    std::set<unsigned> used;
    for (unsigned level = 0; level < counts.size(); ++level)
        if (counts[level])
            used.insert(level);
    return used;
}

} // namespace

class MainWindowViewTest : public QObject {
    Q_OBJECT

private:
    ScriptedModals* modals = nullptr;
    TFrmMain* main = nullptr;
    TempDir* dir = nullptr;

    QString file(const QString& name) const { return QString::fromStdString(dir->path(name.toStdString())); }
    QString writePicture(const QString& name, unsigned char (*value)(int, int, int))
    {
        writeBitmap(file(name).toStdString(), 120, 120, value);
        return file(name);
    }
    void open(const QString& picture)
    {
        modals->fileAnswers.push_back(picture);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QCOMPARE(main->EdtFileName->text(), picture);
    }
    void setField(QLineEdit* field, const QString& text)
    {
        field->selectAll();
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    // Settings unlike the defaults in every value.
    void tune()
    {
        setField(main->EdtContrast, "145");
        setField(main->EdtBrightness, "12");
        main->ChkFloydSteinberg->setChecked(false);
        main->grayFactors = {0.2f, 0.5f, 0.3f};
        const unsigned char grays[8] = {10, 40, 70, 100, 130, 160, 200, 240};
        pipeline::setColortableGrays(*main->colorTable.get(), grays);
        main->UpdateGrayscaledFile();
    }
    QByteArray savedDeviceFile(const QString& name)
    {
        modals->fileAnswers.push_back(file(name));
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        QFile saved(file(name));
        return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setOrganizationName("Shadeport tests");
        QApplication::setApplicationName("largeview_tests");
    }

    void init()
    {
        QSettings().clear();
        modals = new ScriptedModals;
        formlib::Modals::install(modals);
        dir = new TempDir;
        main = FrmMain = new TFrmMain(nullptr);
        main->show();
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));
    }

    void cleanup()
    {
        delete main;
        main = FrmMain = nullptr;
        formlib::Modals::install(nullptr);
        delete modals;
        delete dir;
    }

    void f2OpensTheLargeViewWhichFollowsEveryChange()
    {
        open(writePicture("photo.bmp", varied));
        QTest::keyClick(main, Qt::Key_F2);
        TFrmLargeView* view = main->largeView();
        QVERIFY(view->isVisible());
        QCOMPARE(view->counts(), pipeline::levelCounts(main->grayscaledBitmap));
        std::size_t total = 0;
        for (std::size_t count : view->counts())
            total += count;
        QCOMPARE(total, std::size_t(23360));

        setField(main->EdtContrast, "250");
        QCOMPARE(view->counts(), pipeline::levelCounts(main->grayscaledBitmap));
        const QImage drawn = view->drawnImage();
        const int zoom = view->zoom();
        for (const QPoint& at : {QPoint(0, 0), QPoint(80, 70), QPoint(159, 145)}) {
            const QRgb shown = main->ImgGrayscale->image().pixel(at) | 0xFF000000u;
            QCOMPARE(drawn.pixel(at * zoom) | 0xFF000000u, shown);
            QCOMPARE(drawn.pixel(at * zoom + QPoint(zoom - 1, zoom - 1)) | 0xFF000000u, shown);
        }
        QVERIFY(modals->messages.isEmpty());
    }

    void spreadButtonUsesEveryLevelOfALowContrastPicture()
    {
        open(writePicture("dull.bmp", darkRamp));
        QVERIFY(levelsUsed(pipeline::levelCounts(main->grayscaledBitmap)).size() <= 3);
        QTest::mouseClick(main->BtnSpreadLevels, Qt::LeftButton);
        QVERIFY(main->EdtContrast->text() != "100");
        const int contrast = main->EdtContrast->text().toInt();
        const int brightness = main->EdtBrightness->text().toInt();
        QVERIFY(contrast >= 0 && contrast <= 1000);
        QVERIFY(brightness >= -100 && brightness <= 100);
        const auto used = levelsUsed(pipeline::levelCounts(main->grayscaledBitmap));
        QVERIFY(used.count(0));
        QVERIFY(used.count(7));
        QVERIFY(used.size() >= 6);

        // The fields changed as typed: Reset undoes the spread, and the
        // large view's button does the same as the main window's.
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QCOMPARE(main->EdtContrast->text(), QString("100"));
        main->ActLargeView->trigger();
        main->largeView()->BtnSpreadLevels->click();
        QCOMPARE(main->EdtContrast->text().toInt(), contrast);
        QCOMPARE(main->EdtBrightness->text().toInt(), brightness);
        QVERIFY(levelsUsed(main->largeView()->counts()).size() >= 6);
    }

    void settingsSaveAndLoadRoundTrip()
    {
        open(writePicture("photo.bmp", varied));
        tune();
        const pipeline::ConversionSettings tuned = main->conversionSettings();
        const QByteArray tunedResult = savedDeviceFile("tuned.kgs");
        modals->fileAnswers.push_back(file("tuned")); // the extension is added
        main->ActSaveSettings->trigger();
        QVERIFY(QFileInfo::exists(file("tuned.ini")));

        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QVERIFY(main->conversionSettings() != tuned);
        const int conversions = main->conversionCount();
        modals->fileAnswers.push_back(file("tuned.ini"));
        main->ActLoadSettings->trigger();
        QVERIFY(modals->messages.isEmpty());
        QCOMPARE(main->conversionCount(), conversions + 1);
        QVERIFY(main->conversionSettings() == tuned);
        QCOMPARE(main->EdtContrast->text(), QString("145"));
        QCOMPARE(main->EdtBrightness->text(), QString("12"));
        QVERIFY(!main->ChkFloydSteinberg->isChecked());
        QCOMPARE(savedDeviceFile("again.kgs"), tunedResult);
    }

    void damagedSettingsFileIsRefusedAndChangesNothing()
    {
        open(writePicture("photo.bmp", varied));
        tune();
        const pipeline::ConversionSettings before = main->conversionSettings();
        const QByteArray result = savedDeviceFile("before.kgs");
        const int conversions = main->conversionCount();
        QFile bad(file("bad.ini"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("contrast=300\nbrightness=-20\ndithering=on\ngrays=0,36,73,109,146,182,219,999\n");
        bad.close();
        modals->fileAnswers.push_back(file("bad.ini"));
        main->ActLoadSettings->trigger();
        QCOMPARE(modals->messages,
                 QStringList{"Settings file, line 4: grays: '999' is not a whole number from 0 to 255."});
        QVERIFY(main->conversionSettings() == before);
        QCOMPARE(main->conversionCount(), conversions);
        QCOMPARE(savedDeviceFile("after.kgs"), result);
    }

    void converterWithTheSettingsFileWritesTheProgramsBytes()
    {
#ifndef SHADEPORT_CONVERT
        QSKIP("the batch converter is not built");
#else
        const QString picture = writePicture("photo.bmp", varied);
        open(picture);
        tune();
        main->EdtPVFileName->setText("Tuned");
        const QByteArray program = savedDeviceFile("program.kgs");
        QVERIFY(!program.isEmpty());
        modals->fileAnswers.push_back(file("tuned.ini"));
        main->ActSaveSettings->trigger();

        QProcess converter;
        converter.start(SHADEPORT_CONVERT,
                        {"--settings", file("tuned.ini"), "-n", "Tuned", "-o", file("batch.kgs"), picture});
        QVERIFY(converter.waitForFinished(30000));
        QCOMPARE(converter.exitCode(), 0);
        QFile batch(file("batch.kgs"));
        QVERIFY(batch.open(QIODevice::ReadOnly));
        QCOMPARE(batch.readAll(), program);

        // The copied command line, run by the shell, gives the same bytes.
        main->ActCopyCommandLine->trigger();
        const QString command = QGuiApplication::clipboard()->text();
        QVERIFY2(command.startsWith("shadeport-convert --contrast 145 --brightness 12 --no-dither --factors "),
                 qPrintable(command));
        QVERIFY(command.endsWith(" -n Tuned " + picture));
        QProcess shell;
        shell.start("/bin/sh", {"-c", QString(command).replace(0, 17, SHADEPORT_CONVERT) + " -o "
                                          + file("copied.kgs")});
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.exitCode(), 0);
        QFile copied(file("copied.kgs"));
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), program);
#endif
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    LargeViewTest view;
    MainWindowViewTest mainWindow;
    return QTest::qExec(&view, argc, argv) | QTest::qExec(&mainWindow, argc, argv);
}

#include "largeview_test.moc"
