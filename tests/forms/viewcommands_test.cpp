// The main window's commands around the large view: F2, the spread over
// the levels, settings files and the converter's command line, run for real
// under the offscreen platform.

#include "formlib.h"
#include "largeview.h"
#include "main_unit.h"
#include "pipeline/levels.h"
#include "support.h"
#include "viewtestsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <set>

using namespace testsupport;
using namespace viewtestsupport;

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
        main->tones = {30, 200, 180};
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
    void initTestCase() { isolateSettings(); }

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
        // The black and white points spread it; contrast and brightness stay.
        QCOMPARE(main->EdtContrast->text(), QString("100"));
        QCOMPARE(main->EdtBrightness->text(), QString("0"));
        const kgraph::tones_t spread = main->tones;
        QVERIFY(spread.black >= 20 && spread.white <= 60);
        const auto used = levelsUsed(pipeline::levelCounts(main->grayscaledBitmap));
        QVERIFY(used.count(0));
        QVERIFY(used.count(7));
        QCOMPARE(used.size(), std::size_t(8));

        // Reset undoes the spread, and the large view's button does the
        // same as the main window's.
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QVERIFY(main->tones == kgraph::tones_t{});
        main->ActLargeView->trigger();
        main->largeView()->BtnSpreadLevels->click();
        QVERIFY(main->tones == spread);
        QCOMPARE(levelsUsed(main->largeView()->counts()).size(), std::size_t(8));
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

QTEST_MAIN(MainWindowViewTest)
#include "viewcommands_test.moc"
