// The main window's commands around the large view: F2, the spread over
// the levels, settings files and the converter's command line, run for real
// under the offscreen platform.

#include "choosesquare_unit.h"
#include "formlib.h"
#include "largeview.h"
#include "main_unit.h"
#include "pipeline/levels.h"
#include "pipeline/settingsfile.h"
#include "support.h"
#include "grayscalefactors_unit.h"
#include "viewtestsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <set>

using namespace testsupport;
using namespace viewtestsupport;

// Drives a real main window that starts with no picture, so most tests first write one and open
// it. File dialogs take their answers from modals->fileAnswers in the order queued, other dialogs
// run the functions in modals->scripts, and modals->messages collects what the program would have
// shown. The recurring proof is one of bytes: a device file saved by the window is compared with a
// later save, or with what the converter writes from a settings file or a copied command.
class MainWindowViewTest : public QObject, private MainWindowFixture {
    Q_OBJECT

private:
    // The path isolateSettings() returned. Tests open this file directly to see what the program
    // stored, and one test hands it back to formlib after looking at the default place.
    QString settingsFile;

    // Writes a square picture of 120 x 120, so the handling of non-square pictures stays out of
    // the tests that use it. The function gives the value for a position and channel; a lambda
    // without captures can be passed as well.
    QString writePicture(const QString& name, unsigned char (*value)(int, int, int))
    {
        writeBitmap(file(name).toStdString(), 120, 120, value);
        return file(name);
    }
    void open(const QString& picture)
    {
        // Queued before the click, because the file dialog asks for its answer while the click is
        // still being handled.
        modals->fileAnswers.push_back(picture);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QCOMPARE(main->EdtFileName->text(), picture);
    }
    void setField(QLineEdit* field, const QString& text)
    {
        // With the old text selected, the first key replaces it and the others follow. Keys go
        // through the field as a user's typing does, so the program sees each intermediate text:
        // "145" arrives as 1, 14 and 145.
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
        // Taken after the fields and the checkbox were changed, so the copy already holds contrast
        // 145, brightness 12 and dithering off. Applying it then adds the factors, grays and tones
        // without losing those.
        pipeline::ConversionSettings settings = main->conversionSettings();
        settings.factors = {0.2f, 0.5f, 0.3f};
        const unsigned char grays[8] = {10, 40, 70, 100, 130, 160, 200, 240};
        std::copy(std::begin(grays), std::end(grays), settings.grays);
        settings.tones = {30, 200, 180};
        main->applyConversionSettings(settings);
    }
    // Saves through the window and reads the file back. An empty array means that no such file
    // could be opened, which is how a refused save shows. The file also becomes the one saved
    // last, and a command copied afterwards names it as its output.
    QByteArray savedDeviceFile(const QString& name)
    {
        modals->fileAnswers.push_back(file(name));
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        QFile saved(file(name));
        return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
    }

private slots:
    // Runs once, before the first init(), so that clearSettings() and the window work on the
    // isolated settings from the start.
    void initTestCase() { settingsFile = isolateSettings(); }

    void init()
    {
        // Done before the window starts, so that no setting stored by an earlier test is there to
        // be read.
        clearSettings();
        QVERIFY(startMainWindow());
    }

    void cleanup()
    {
        stopMainWindow();
    }

    void f2OpensTheLargeViewWhichFollowsEveryChange()
    {
        open(writePicture("photo.bmp", varied));
        QTest::keyClick(main, Qt::Key_F2);
        TFrmLargeView* view = main->largeView();
        QVERIFY(view->isVisible());
        QCOMPARE(view->counts(), pipeline::levelCounts(main->grayscaledBitmap()));
        std::size_t total = 0;
        for (std::size_t count : view->counts())
            total += count;
        // The converted picture is 160 x 146 pixels, and 160 * 146 = 23360, so each pixel is
        // counted in exactly one level.
        QCOMPARE(total, std::size_t(23360));

        setField(main->EdtContrast, "250");
        QCOMPARE(view->counts(), pipeline::levelCounts(main->grayscaledBitmap()));
        const QImage drawn = view->drawnImage();
        // The view draws a picture pixel as a block of zoom x zoom. Checking the block's first and
        // last corner catches both a shift and a wrong scale: at zoom 3, pixel (159, 145) covers
        // (477, 435) to (479, 437).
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
        // The starting point: at most three of the eight levels are in use, so reaching eight
        // afterwards is the work of the spread.
        QVERIFY(levelsUsed(pipeline::levelCounts(main->grayscaledBitmap())).size() <= 3);
        QTest::mouseClick(main->BtnSpreadLevels, Qt::LeftButton);
        // The black and white points spread it; contrast and brightness stay.
        QCOMPARE(main->EdtContrast->text(), QString("100"));
        QCOMPARE(main->EdtBrightness->text(), QString("0"));
        const kgraph::tones_t spread = main->tones();
        // Both points have moved into the narrow range of the dark picture. The white point in
        // particular has to come down to 60 or below for the lightest level to be reached.
        QVERIFY(spread.black >= 20 && spread.white <= 60);
        const auto used = levelsUsed(pipeline::levelCounts(main->grayscaledBitmap()));
        QVERIFY(used.count(0));
        QVERIFY(used.count(7));
        QCOMPARE(used.size(), std::size_t(8));

        // Reset undoes the spread, and the large view's button does the
        // same as the main window's.
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QVERIFY(main->tones() == kgraph::tones_t{});
        main->ActLargeView->trigger();
        main->largeView()->BtnSpreadLevels->click();
        QVERIFY(main->tones() == spread);
        QCOMPARE(levelsUsed(main->largeView()->counts()).size(), std::size_t(8));
    }

    void settingsSaveAndLoadRoundTrip()
    {
        open(writePicture("photo.bmp", varied));
        tune();
        const pipeline::ConversionSettings tuned = main->conversionSettings();
        // The bytes the tuned settings give, taken before Reset. Comparing them at the end shows
        // that the loaded settings act as before, which equal values in the fields alone would not
        // prove.
        const QByteArray tunedResult = savedDeviceFile("tuned.kgs");
        modals->fileAnswers.push_back(file("tuned")); // the extension is added
        main->ActSaveSettings->trigger();
        QVERIFY(QFileInfo::exists(file("tuned.ini")));

        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        // Without this check, a load that does nothing would pass if Reset had left the tuned
        // settings in place.
        QVERIFY(main->conversionSettings() != tuned);
        const int conversions = main->conversionCount();
        modals->fileAnswers.push_back(file("tuned.ini"));
        main->ActLoadSettings->trigger();
        QVERIFY(modals->messages.isEmpty());
        // The file changes many settings, but they are applied together: one conversion for the
        // load, not one for each line.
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
        // An unchanged count shows more than unchanged settings do: the refused file was not even
        // tried and then taken back.
        QCOMPARE(main->conversionCount(), conversions);
        QCOMPARE(savedDeviceFile("after.kgs"), result);
    }

    void converterWithTheSettingsFileWritesTheProgramsBytes()
    {
#ifndef SHADEPORT_CONVERT
        // The path of the converter is a macro set when the tests are built. Without it the test
        // is reported as skipped, not as passed.
        QSKIP("the batch converter is not built");
#else
        const QString picture = writePicture("photo.bmp", varied);
        open(picture);
        tune();
        // The name is set in the window here and given to the converter with -n below. Both sides
        // need the same one for their files to be compared byte for byte.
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
        // It writes where the picture was saved last.
        QVERIFY2(command.endsWith(" -n Tuned -o " + file("program.kgs") + " -- " + picture), qPrintable(command));
        // Removed first, so that the bytes read below can come from nowhere but the command's own
        // run.
        QVERIFY(QFile::remove(file("program.kgs")));
        QProcess shell;
        // The first 17 characters are the word "shadeport-convert"; they are replaced by the path
        // of the built converter, so the shell does not have to find it. The rest, with its
        // quoting, runs as copied.
        shell.start("/bin/sh", {"-c", QString(command).replace(0, 17, SHADEPORT_CONVERT)});
        QVERIFY(shell.waitForFinished(30000));
        QCOMPARE(shell.exitCode(), 0);
        QFile copied(file("program.kgs"));
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), program);
#endif
    }

    // A 3:2 picture cropped, padded and cut to a square chosen off its
    // centre: the saved settings and the copied command carry the choice,
    // and both give the program's bytes; loading the settings fits the open
    // picture again as they say.
    // After refused changes of every kind, the saved file, the settings
    // file and the copied command still agree: the converter writes the
    // saved bytes from either. A name of blanks only is refused as the
    // converter refuses it.
    void afterRefusedChangesTheSaveTheSettingsAndTheCommandAgree()
    {
#ifndef SHADEPORT_CONVERT
        QSKIP("the batch converter is not built");
#else
        const QString picture = writePicture("photo.bmp", varied);
        open(picture);
        setField(main->EdtContrast, "130");
        // The dialog is assigned to the global pointer and owned by the unique_ptr, which deletes
        // it when the test ends. The global is set back to null before that.
        const std::unique_ptr<TFrmGrayscaleFactors> factorsDialog(FrmGrayscaleFactors = new TFrmGrayscaleFactors(main));
        // Factors that add up to 0, refused in their dialog, which stays
        // open until cancelled.
        modals->scripts.push_back([](QDialog& dialog) {
            auto& factors = static_cast<TFrmGrayscaleFactors&>(dialog);
            factors.EdtBlueFactor->setText("0.5");
            factors.EdtGreenFactor->setText("-0.5");
            factors.EdtRedFactor->setText("0");
            factors.BtnOK->click();
        });
        // A second script for the same showing of the dialog. The refusal of OK keeps it open, so
        // it needs another step, Cancel, before the click on the main window's button can return.
        modals->scripts.push_back([](QDialog& dialog) { static_cast<TFrmGrayscaleFactors&>(dialog).BtnCancel->click(); });
        main->BtnAdjustFactors->click();
        // A settings file with a value out of range changes nothing.
        QFile bad(file("bad.ini"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // The contrast is valid and comes first, the brightness is out of range. The field must
        // still say 130 afterwards, which shows that the good line was not taken alone.
        bad.write("contrast=150\nbrightness=300\n");
        bad.close();
        modals->fileAnswers.push_back(file("bad.ini"));
        main->ActLoadSettings->trigger();
        // One message from the factors dialog and one from the settings file.
        QCOMPARE(modals->messages.size(), qsizetype(2));
        QCOMPARE(main->EdtContrast->text(), QString("130"));

        main->EdtPVFileName->setText("   ");
        // An empty result means that no file was written under the blank name.
        QVERIFY(savedDeviceFile("blank.kgs").isEmpty());
        // An answer still queued from the refused save would be taken by the next file dialog and
        // shift the later ones by one.
        modals->fileAnswers.clear();
        QCOMPARE(modals->messages.last(), QString("PV file name: '   ' is only blanks, which the PV shows as no name."));
        main->EdtPVFileName->setText("Photo");

        const QByteArray saved = savedDeviceFile("photo.kgs");
        QVERIFY(!saved.isEmpty());
        modals->fileAnswers.push_back(file("photo.ini"));
        main->ActSaveSettings->trigger();
        const auto runConverter = [](const QString& command) {
            QProcess shell;
            shell.start("/bin/sh", {"-c", command});
            shell.waitForFinished(30000);
            return shell.exitCode();
        };
        const auto bytesOf = [this](const QString& name) {
            QFile written(file(name));
            return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
        };
        QCOMPARE(runConverter(QString("%1 --settings %2 -n Photo -o %3 %4")
                                  .arg(SHADEPORT_CONVERT, file("photo.ini"), file("from-settings.kgs"), picture)),
                 0);
        QCOMPARE(bytesOf("from-settings.kgs"), saved);
        main->ActCopyCommandLine->trigger();
        QString command = QGuiApplication::clipboard()->text();
        // The copied command writes to the file saved last. With that file gone, equal bytes below
        // must have been written by the converter.
        QVERIFY(QFile::remove(file("photo.kgs")));
        QCOMPARE(runConverter(command.replace(0, 17, SHADEPORT_CONVERT)), 0);
        QCOMPARE(bytesOf("photo.kgs"), saved);
        // Cleared while the dialog still exists, so the global does not point to a deleted object
        // once the unique_ptr goes out of scope.
        FrmGrayscaleFactors = nullptr;
#endif
    }

    // Every key of the table set to a value other than its default in the
    // window survives Save settings, Load settings and Copy command line.
    void everySettingSurvivesTheSettingsFileAndTheCommand()
    {
        const QString picture = writePicture("photo.bmp", varied);
        open(picture);
        // Every key unlike its default; dithering off in the first, so the
        // second keeps it on for the method's keys to reach the command.
        const char* const texts[] = {
            "contrast=145\nbrightness=12\ndithering=off\nfactors=0.2,0.5,0.3\n"
            "grays=10,40,70,100,130,160,200,240\nfit=chosen\nmethod=atkinson\nserpentine=on\nstrength=60\n"
            "linear=on\nstretch=area\nblack=30\nwhite=200\ngamma=1.8\nspread=on\nsquare=2,3,100\n",
            "dithering=on\nmethod=stucki\n",
        };
        // The expected values, loaded from the same texts without a window. The document lives
        // across both rounds, so the second text changes the dithering and the method and leaves
        // the other keys as the first one set them.
        pipeline::Document reference;
        for (const char* text : texts) {
            // A result from loadSettings() stands for a refusal, hence the negation.
            QVERIFY(!reference.loadSettings(text));
            QFile tuned(file("tuned.ini"));
            QVERIFY(tuned.open(QIODevice::WriteOnly));
            tuned.write(text);
            tuned.close();
            modals->fileAnswers.push_back(file("tuned.ini"));
            main->ActLoadSettings->trigger();
            QVERIFY2(modals->messages.isEmpty(), qPrintable(modals->messages.join('\n')));
            QCOMPARE(main->conversionSettings(), reference.settings());

            modals->fileAnswers.push_back(file("saved.ini"));
            main->ActSaveSettings->trigger();
            // A new document begins with the defaults. A key that Save settings left out would
            // stay at its default here and differ from the reference.
            pipeline::Document saved;
            QVERIFY(!saved.loadSettings(pipeline::readSettingsText(file("saved.ini").toStdString())));
            QCOMPARE(saved.settings(), reference.settings());

            main->ActCopyCommandLine->trigger();
            // Splitting at blanks is enough for this command, as the values of the conversion
            // options used here contain none; lists such as 0.2,0.5,0.3 are joined by commas.
            const QStringList words = QGuiApplication::clipboard()->text().split(' ');
            pipeline::ConversionSettings fromCommand;
            for (int i = 1; i < words.size(); ++i) {
                if (!words[i].startsWith("--"))
                    continue;
                // The two dashes are cut off before the lookup. Words that name no conversion
                // setting give no option and are passed over.
                const pipeline::ConversionOption* flag = pipeline::optionOfFlag(words[i].mid(2).toStdString());
                // An option without a placeholder stands alone, as --no-dither does, and is parsed
                // with an empty value. One with a placeholder takes the next word: --contrast is
                // parsed with "145".
                if (flag)
                    pipeline::parseFlag(*flag, flag->placeholder.empty() ? std::string() : words[i + 1].toStdString(),
                                        fromCommand);
            }
            // With dithering off the method converts nothing: the command
            // says "--no-dither" and no method.
            if (!reference.settings().dithering)
                fromCommand.dither = reference.settings().dither;
            // Compared as settings text, so that a failure prints the keys and values instead of
            // just saying that two structures differ.
            QCOMPARE(QString::fromStdString(pipeline::settingsText(fromCommand)),
                     QString::fromStdString(pipeline::settingsText(reference.settings())));
        }
        const pipeline::ConversionSettings defaults;
        // Guards the texts above against a growing table: a key added there but not set here still
        // has its default and fails with its name. Dithering is left out because the second text
        // turns it on again.
        for (const pipeline::ConversionOption& option : pipeline::conversionOptions())
            if (!option.key.empty() && option.key != "dithering")
                QVERIFY2(option.format(reference.settings()) != option.format(defaults), option.key.c_str());
    }

    void nonSquareChoiceTravelsInSettingsAndCommands()
    {
#ifndef SHADEPORT_CONVERT
        QSKIP("the batch converter is not built");
#else
        writeBitmap(file("wide.bmp").toStdString(), 180, 120, varied);
        const QString picture = file("wide.bmp");
        const auto runConverter = [](const QStringList& arguments) {
            QProcess converter;
            converter.start(SHADEPORT_CONVERT, arguments);
            converter.waitForFinished(30000);
            return converter.exitCode();
        };
        const auto bytesOf = [this](const QString& name) {
            QFile saved(file(name));
            return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
        };
        // One way of fitting, with the line it must leave in the settings file and the words it
        // must leave in the command. The blanks around the words make sure that whole words are
        // matched.
        struct Case {
            const char* name;
            pipeline::FitChoice choice;
            const char* fileLines;
            const char* options;
        };
        const Case cases[] = {
            {"crop", pipeline::FitChoice::Crop, "fit=crop\n", " --fit crop "},
            {"pad", pipeline::FitChoice::Pad, "fit=pad\n", " --fit pad "},
            {"chosen", pipeline::FitChoice::Choose, "fit=chosen\n", " --fit chosen "},
        };
        // Keeps the saved bytes of each choice for the second half of the test, where the settings
        // files are loaded again.
        QMap<QString, QByteArray> programBytes;
        for (const Case& each : cases) {
            const QString name = each.name;
            // Choosing the square chooses it on the open picture at once.
            if (each.choice == pipeline::FitChoice::Choose)
                modals->scripts.push_back([](QDialog& dialog) {
                    // Left 70, top 12, side 96. The square fits into 180 x 120, since 70 + 96 =
                    // 166 and 12 + 96 = 108, and it lies off the centre, where the left edge would
                    // be (180 - 96) / 2 = 42.
                    static_cast<TFrmChooseSquare&>(dialog).Picker->setWindow({70, 12, 96});
                    static_cast<TFrmChooseSquare&>(dialog).Buttons->button(QDialogButtonBox::Ok)->click();
                });
            main->setNonSquarePictures(each.choice);
            // The picture is opened in the first round alone. Padding and the chosen square then
            // have to fit the picture that is already open, with no second opening to help.
            if (each.choice == pipeline::FitChoice::Crop)
                open(picture);
            tune();
            main->EdtPVFileName->setText("Wide");
            const QByteArray program = savedDeviceFile(name + ".kgs");
            QVERIFY(!program.isEmpty());
            programBytes[name] = program;
            modals->fileAnswers.push_back(file(name + ".ini"));
            main->ActSaveSettings->trigger();
            const QByteArray saved = bytesOf(name + ".ini");
            QVERIFY2(saved.contains(each.fileLines), saved.constData());
            // The square belongs in the file just when it was chosen; with crop or pad, a line for
            // it is a failure as well.
            QCOMPARE(saved.contains("square=70,12,96\n"), each.choice == pipeline::FitChoice::Choose);

            QCOMPARE(runConverter({"--settings", file(name + ".ini"), "-n", "Wide", "-o", file(name + "-batch.kgs"),
                                   picture}),
                     0);
            QCOMPARE(bytesOf(name + "-batch.kgs"), program);

            main->ActCopyCommandLine->trigger();
            QString command = QGuiApplication::clipboard()->text();
            QVERIFY2(command.contains(each.options), qPrintable(command));
            QCOMPARE(command.contains(" --square 70,12,96 "), each.choice == pipeline::FitChoice::Choose);
            QVERIFY(QFile::remove(file(name + ".kgs")));
            QProcess shell;
            shell.start("/bin/sh", {"-c", command.replace(0, 17, SHADEPORT_CONVERT)});
            QVERIFY(shell.waitForFinished(30000));
            QCOMPARE(shell.exitCode(), 0);
            QCOMPARE(bytesOf(name + ".kgs"), program);
        }
        QVERIFY(modals->messages.isEmpty());

        // Loaded, each file fits the open picture as it says, without asking.
        for (const char* name : {"pad", "chosen", "crop"}) {
            modals->fileAnswers.push_back(file(QString(name) + ".ini"));
            main->ActLoadSettings->trigger();
            QVERIFY2(modals->messages.isEmpty(), qPrintable(modals->messages.join('\n')));
            // The name in the window is still "Wide", so equal bytes mean that the loaded file
            // brought back both the fit and the other settings.
            QCOMPARE(savedDeviceFile(QString(name) + "-loaded.kgs"), programBytes[name]);
        }
        QCOMPARE(main->nonSquarePictures(), pipeline::FitChoice::Crop);
        // A square the open picture cannot hold is refused, and nothing changes.
        QFile outside(file("outside.ini"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        // The square reaches from 100 to 200, beyond the width of 180, though its height would fit
        // (10 + 100 = 110). The contrast of 300 is there to show that nothing else is taken from a
        // refused file.
        outside.write("contrast=300\nfit=chosen\nsquare=100,10,100\n");
        outside.close();
        modals->fileAnswers.push_back(file("outside.ini"));
        main->ActLoadSettings->trigger();
        QCOMPARE(modals->messages.size(), 1);
        QVERIFY2(modals->messages.first().startsWith(
                     "The square 100,10,100 does not lie inside the picture of 180 x 120 pixels"),
                 qPrintable(modals->messages.first()));
        QCOMPARE(main->EdtContrast->text(), QString("145"));
        // Crop was the last choice loaded, so it must still be the choice after the refusal, and
        // the saved bytes below must be those of the cropped picture.
        QCOMPARE(main->nonSquarePictures(), pipeline::FitChoice::Crop);
        QCOMPARE(savedDeviceFile("still.kgs"), programBytes["crop"]);
#endif
    }

    void copyCommandLineNamesItsOutputNeverTheInput()
    {
#ifndef SHADEPORT_CONVERT
        QSKIP("the batch converter is not built");
#else
        // Nothing to copy without a picture.
        QVERIFY(!main->ActCopyCommandLine->isEnabled());
        const QString picture = writePicture("photo.bmp", varied);
        open(picture);
        QVERIFY(main->ActCopyCommandLine->isEnabled());
        // Copies the command and returns it with the status bar's text, so both come from the same
        // action.
        const auto copied = [this] {
            main->ActCopyCommandLine->trigger();
            const QString command = QGuiApplication::clipboard()->text();
            // The status bar says what was copied.
            const QString said = main->StbMain->currentMessage();
            return std::pair{command, said};
        };
        // Works on a copy of the command, with its first 17 characters, the converter's name,
        // replaced by the path of the built one. The exit code of the shell is that of the
        // converter.
        const auto run = [](const QString& command) {
            QProcess shell;
            shell.start("/bin/sh", {"-c", QString(command).replace(0, 17, SHADEPORT_CONVERT)});
            shell.waitForFinished(30000);
            return shell.exitCode();
        };
        // Before any save: NAME.kgs in the folder last used.
        auto [command, said] = copied();
        // With the settings at their defaults the command names no conversion options, just the
        // name, the output and the picture. The name comes from the file name without its
        // extension.
        QCOMPARE(command, "shadeport-convert -n photo -o " + file("photo.kgs") + " -- " + picture);
        QCOMPARE(said, "Copied to the clipboard: " + command);

        // An open device file is never its own output.
        const QByteArray saved = savedDeviceFile("photo.kgs");
        open(file("photo.kgs"));
        std::tie(command, said) = copied();
        // The usual output for this picture would be photo.kgs, the open file itself, so the name
        // is numbered and becomes photo-2.kgs.
        QCOMPARE(command, "shadeport-convert -n photo -o " + file("photo-2.kgs") + " -- " + file("photo.kgs"));
        QCOMPARE(run(command), 0);
        QFile second(file("photo-2.kgs"));
        QVERIFY(second.open(QIODevice::ReadOnly));
        // The converter given a device file writes the same bytes again, so the second file equals
        // the first.
        QCOMPARE(second.readAll(), saved);

        // After a save, that file; a bitmap as a bitmap.
        open(picture);
        QVERIFY(QDir().mkpath(file("out")));
        modals->fileAnswers.push_back(file("out/mine.bmp"));
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        QVERIFY(modals->messages.isEmpty());
        QFile bitmap(file("out/mine.bmp"));
        QVERIFY(bitmap.open(QIODevice::ReadOnly));
        const QByteArray bitmapBytes = bitmap.readAll();
        // Closed here because the same object opens the file again below, after it was removed and
        // written anew by the command.
        bitmap.close();
        std::tie(command, said) = copied();
        // The bitmap saved last decides two things: its path, including the folder "out", becomes
        // the output, and -t bmp is added for the format.
        QCOMPARE(command, "shadeport-convert -n photo -t bmp -o " + file("out/mine.bmp") + " -- " + picture);
        QVERIFY(QFile::remove(file("out/mine.bmp")));
        QCOMPARE(run(command), 0);
        QVERIFY(bitmap.open(QIODevice::ReadOnly));
        QCOMPARE(bitmap.readAll(), bitmapBytes);
#endif
    }

    // Before: a name's control characters went into the copied command raw,
    // and the picture stood where an option can: pasted into bash, the
    // first two names ran touch, the third overwrote victim.bmp.
    void copyCommandLineOfHostileNamesRunsOnlyTheConverterWhenPasted()
    {
#ifndef SHADEPORT_CONVERT
        QSKIP("the batch converter is not built");
#else
        if (QStandardPaths::findExecutable("bash").isEmpty() || QStandardPaths::findExecutable("python3").isEmpty())
            QSKIP("pasting needs bash and python3");
        const QStringList names = {"\x15touch PWNED1 #.bmp", "\x1B[201~\x15touch PWNED2 #.bmp",
                                   "--calibration-picture=victim.bmp", "-rf.bmp", "a\nb.bmp",
                                   "x\u009B" "201~\u202Egnp.bmp"};
        int number = 0;
        for (const QString& name : names) {
            // A folder for each name, so that the listing at the end shows just what this one
            // command left behind.
            const QString folder = file(QString("case%1").arg(++number));
            QVERIFY(QDir().mkpath(folder));
            writeBitmap((folder + "/" + name).toStdString(), 40, 40, varied);
            // A second picture that the command has no business with. Its bytes are kept and
            // compared at the end, since an overwritten file would not show in a listing of names.
            writeBitmap((folder + "/victim.bmp").toStdString(), 20, 20, varied);
            QFile victim(folder + "/victim.bmp");
            QVERIFY(victim.open(QIODevice::ReadOnly));
            const QByteArray victimBytes = victim.readAll();
            victim.close();
            // The folder last used is the picture's.
            formlib::settings()->remove("lastFolder");
            open(folder + "/" + name);
            main->EdtPVFileName->setText("Pasted");
            main->ActCopyCommandLine->trigger();
            const QString command = QGuiApplication::clipboard()->text();
            // completeBaseName() drops what follows the last dot, so "-rf.bmp" gives "-rf.kgs" in
            // the same folder.
            const QString output = folder + "/" + QFileInfo(name).completeBaseName() + ".kgs";
            // The expected command as separate words, before quoting. The picture stands after
            // "--", so that a name beginning with a dash is taken as a file and not as an option.
            const std::vector<std::string> words = {"shadeport-convert", "-n", "Pasted", "-o",
                                                    QFile::encodeName(output).toStdString(), "--",
                                                    QFile::encodeName(folder + "/" + name).toStdString()};
            QCOMPARE(command, QString::fromStdString(pipeline::shellCommand(words)));
            // No control character may be left in the command in raw form, whatever the picture's
            // name contains.
            for (const QChar c : command)
                QVERIFY2(c.isPrint(), qPrintable(command));

            QFile pastedFile(file("pasted"));
            QVERIFY(pastedFile.open(QIODevice::WriteOnly));
            pastedFile.write(command.toUtf8());
            pastedFile.close();
            QProcess bash;
            // The command is passed in a file, so no further shell gets to interpret it on the
            // way. The converter's folder is given as well, because the pasted command calls the
            // converter by its bare name.
            bash.start("python3", {SHADEPORT_PASTE_IN_BASH, "--bin", QFileInfo(SHADEPORT_CONVERT).absolutePath(),
                                   "--folder", folder, file("pasted")});
            QVERIFY(bash.waitForFinished(120000));
            QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput()),
                     QString("on: shadeport-convert\noff: shadeport-convert\n"));
            QCOMPARE(bash.exitCode(), 0);
            // The folder must hold the picture, the converter's output and victim.bmp, nothing
            // else. Hidden files are listed too, so a stray one is noticed, and the expected names
            // are sorted because the listing is.
            QStringList expected = {name, QFileInfo(output).fileName(), "victim.bmp"};
            expected.sort();
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
            QFile written(output);
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray writtenBytes = written.readAll();
            // Saved outside the case's folder and after its listing, so this file does not disturb
            // the check above. It shows that the pasted command and the window give the same
            // bytes.
            QCOMPARE(savedDeviceFile(QString("program%1.kgs").arg(number)), writtenBytes);
            QVERIFY(victim.open(QIODevice::ReadOnly));
            QCOMPARE(victim.readAll(), victimBytes);
        }
#endif
    }

    void previewsShowOnePictureAfterEveryOpen()
    {
        open(writePicture("first.bmp", varied));
        main->ActLargeView->trigger();
        TFrmLargeView* view = main->largeView();
        QVERIFY(view->isVisible());
        const auto agree = [&](bool converted) {
            QCOMPARE(main->ImgGrayscale->isBlank(), !converted);
            if (!converted) {
                QVERIFY(view->counts().empty());
                QVERIFY(view->drawnImage().pixel(0, 0) == qRgb(255, 255, 255));
                return;
            }
            QCOMPARE(view->counts(), pipeline::levelCounts(main->grayscaledBitmap()));
            kgraph::GSBitmap expected;
            // Converts the original again with the factors and the adjustment now in use and
            // compares the whole bitmap. A window that still showed the picture opened before
            // would fail here, even if its two views agreed with each other.
            pipeline::convertCopy(main->originalBitmap(), expected, *main->colorTable().get(), main->grayFactors(),
                                  main->conversionSettings().adjustment, true);
            QVERIFY(std::equal(expected.pixels.get(), expected.pixels.get() + expected.pixels.size(),
                               main->grayscaledBitmap().pixels.get()));
            const QImage shown = main->ImgGrayscale->image();
            const QImage drawn = view->drawnImage();
            for (const QPoint& at : {QPoint(0, 0), QPoint(80, 70), QPoint(159, 145)})
                QCOMPARE(drawn.pixel(at * view->zoom()) | 0xFF000000u, shown.pixel(at) | 0xFF000000u);
        };
        agree(true);
        // Letters in Brightness: the field is marked and the value in use
        // stays; the next picture opens converted with it, in every pane.
        main->EdtBrightness->setText("x");
        QCOMPARE(modals->messages.size(), 0);
        open(writePicture("second.bmp", darkRamp));
        QVERIFY(!main->ImgOriginal->isBlank());
        QVERIFY(!main->ImgGrayscale->isBlank());
        // A refused open changes none of them.
        QFile empty(file("empty.bmp"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        modals->fileAnswers.push_back(file("empty.bmp"));
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        // The file of no bytes was refused, so the name of the second picture stays in the field,
        // and the panes still have to show that picture.
        QCOMPARE(main->EdtFileName->text(), file("second.bmp"));
        agree(true);
        // Mended, all three show the second picture with the value typed.
        setField(main->EdtBrightness, "5");
        QCOMPARE(main->conversionSettings().adjustment.brightness, 5);
        agree(true);
        // The large view opened later shows what the panes show.
        view->close();
        // Changed and opened while the view is closed, so the view missed both steps and has to
        // catch up when it is opened again.
        main->EdtBrightness->setText("y");
        open(writePicture("third.bmp", varied));
        main->ActLargeView->trigger();
        agree(true);
    }

    // Spread levels needs a picture, says so while there is none, and says
    // when it changes nothing; its undo in the Edit menu says what it takes back.
    void spreadLevelsSaysWhyItIsGreyedOrDoesNothing()
    {
        main->ActLargeView->trigger();
        TFrmLargeView* view = main->largeView();
        // The two buttons are checked side by side, so that the main window and the large view
        // cannot drift apart in what they allow or say.
        for (QPushButton* button : {main->BtnSpreadLevels, view->BtnSpreadLevels}) {
            QVERIFY(!button->isEnabled());
            QCOMPARE(button->toolTip(), QString("Open a picture to spread it over the 8 levels."));
        }
        QVERIFY(!main->ActUndo->isEnabled());
        QVERIFY(main->ActUndo->statusTip().startsWith("Nothing to undo"));
        QVERIFY(main->MnuEdit->toolTipsVisible());
        QCOMPARE(main->ActUndo->toolTip(), main->ActUndo->statusTip());
        QCOMPARE(view->levelsNote(), QString("No picture yet."));

        // One tone: nothing to spread, and the status bar says so.
        open(writePicture("flat.bmp", [](int, int, int) -> unsigned char { return 90; }));
        for (QPushButton* button : {main->BtnSpreadLevels, view->BtnSpreadLevels}) {
            QVERIFY(button->isEnabled());
            QCOMPARE(button->toolTip(), TFrmLargeView::spreadLevelsHint());
        }
        QTest::mouseClick(main->BtnSpreadLevels, Qt::LeftButton);
        // A single tone leaves the tones at their defaults, and no undo step is recorded for a
        // click that changed nothing.
        QVERIFY(main->tones() == kgraph::tones_t{});
        QVERIFY2(main->StbMain->currentMessage().startsWith("Spread levels changes nothing"),
                 qPrintable(main->StbMain->currentMessage()));
        QVERIFY(!main->ActUndo->isEnabled());

        open(writePicture("dark.bmp", darkRamp));
        // Opening another picture has removed the message about the flat one.
        QVERIFY(main->StbMain->currentMessage().isEmpty());
        QTest::mouseClick(main->BtnSpreadLevels, Qt::LeftButton);
        QVERIFY(main->tones() != kgraph::tones_t{});
        QVERIFY(main->ActUndo->isEnabled());
        QCOMPARE(main->MnuEdit->actions().first()->text(), QString("&Undo spread levels"));
        // Triggered through the menu's first entry and not through ActUndo, so the place of the
        // undo in the Edit menu is tested too.
        main->MnuEdit->actions().first()->trigger();
        QVERIFY(main->tones() == kgraph::tones_t{});
        QVERIFY(!main->ActUndo->isEnabled());
        // With nothing left to undo, the text loses the name of the step, while the redo entry
        // takes it over.
        QCOMPARE(main->ActUndo->text(), QString("&Undo"));
        QCOMPARE(main->ActRedo->text(), QString("&Redo spread levels"));
        QVERIFY(modals->messages.isEmpty());
    }

    // A line longer than the status bar is cut in its middle, the whole of
    // it in the tooltip; a command's message goes when another picture opens.
    void statusLinesAreElidedAndDoNotOutliveThePicture()
    {
        // A name of 120 letters makes the copied command, which contains the path of the picture,
        // longer than the status bar is wide.
        const QString picture = writePicture(QString(120, 'p') + ".bmp", varied);
        open(picture);
        main->ActCopyCommandLine->trigger();
        auto* bar = static_cast<formlib::StatusBar*>(main->StbMain);
        const QString message = bar->currentMessage();
        QVERIFY(message.startsWith("Copied to the clipboard: "));
        QVERIFY(message.contains(picture));
        const QString shown = bar->shownMessage();
        // U+2026 is the ellipsis put in place of the part cut out. The beginning has to remain
        // readable.
        QVERIFY2(shown.contains(QChar(0x2026)) && shown.startsWith("Copied"), qPrintable(shown));
        // Measured in the bar's own font, since the number of letters says little about the width
        // they take.
        QVERIFY(bar->fontMetrics().horizontalAdvance(shown) <= bar->width());
        QCOMPARE(bar->toolTip(), message);

        // The name problem is cut the same way; text() is the whole line.
        main->EdtPVFileName->setText(QString::fromUtf8("ΕΖΗΘΙΚΛΜ"));
        auto* problem = static_cast<formlib::ElidedLabel*>(main->LblNameProblem);
        QVERIFY(problem->text().endsWith(main->nameProblem()));

        open(writePicture("other.bmp", darkRamp));
        QVERIFY(bar->currentMessage().isEmpty());
        QVERIFY(bar->toolTip().isEmpty());
    }

    // Shift+F10 opens the context menu, as the Menu key does.
    void shiftF10OpensTheContextMenu()
    {
        open(writePicture("photo.bmp", varied));
        main->BtnReset->setFocus();
        QApplication::setActiveWindow(main);
        QList<QAction*> listed;
        // Armed before the key is sent, because an open menu can hold keyClick() in an event loop
        // of its own. The timer then fires inside that loop, notes the actions and closes the
        // menu, which lets the test go on.
        QTimer::singleShot(0, this, [&listed] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                listed = menu->actions();
                menu->close();
            }
        });
        QTest::keyClick(main->BtnReset, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(listed.contains(main->ActLargeView));
        QVERIFY(listed.contains(main->ActUndo));
        QVERIFY(listed.contains(main->ActRedo));
        QVERIFY(listed.contains(main->ActPanel));
    }

    // The bitmap save dialog's preview shows the picture to be saved until a
    // file is chosen.
    void bitmapSaveDialogPreviewsThePictureToBeSaved()
    {
        open(writePicture("photo.bmp", varied));
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        QCOMPARE(main->SvdBMPFile.pendingPicture, main->ImgGrayscale->image());
        QFileDialog dialog;
        // A real file dialog, prepared by the same function and from the same settings object, but
        // never shown.
        formlib::prepareFileDialog(dialog, main->SvdBMPFile);
        QLabel* pane = nullptr;
        // The pane is recognised by its size of 180 x 170 alone, so a change of that size has to
        // be made here as well.
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->size() == QSize(180, 170))
                pane = label;
        QVERIFY(pane);
        QVERIFY(!pane->pixmap().isNull());
    }

    // Qt's file dialogs keep what they remember in the program's own
    // settings file, not in a file of Qt's beside it.
    void qtFileDialogsKeepTheirStateInTheProgramsFile()
    {
        // Not the scripted dialogs but the real ones, since it is Qt's own dialog whose stored
        // state is looked for.
        formlib::Modals real;
        formlib::FileDialog choose(formlib::FileDialog::Kind::Open, "Bitmap files (*.bmp)|*.bmp", true);
        choose.directory = QString::fromStdString(dir->dir());
        // Set before chooseFile(), which does not return while the dialog is open. The timer fires
        // inside the dialog's event loop and cancels it, so no file is chosen.
        QTimer::singleShot(0, this, [] {
            if (auto* shown = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                shown->reject();
        });
        QVERIFY(!real.chooseFile(main, choose));
        // A second QSettings on the same file, to see what was really stored there and under which
        // group.
        QSettings file(settingsFile, QSettings::IniFormat);
        file.beginGroup("QtFileDialog");
        QVERIFY2(file.allKeys().contains("FileDialog/lastVisited"), qPrintable(file.allKeys().join(", ")));
        const QString theirs = QSettings(QSettings::UserScope, "QtProject").fileName();
        QVERIFY2(!theirs.startsWith(QDir::homePath() + "/.config/"), qPrintable(theirs));
    }

    void largeViewByKeyboard()
    {
        open(writePicture("photo.bmp", varied));
        main->ActLargeView->trigger();
        TFrmLargeView* view = main->largeView();
        // As a window manager would, the view becomes the active window.
        const auto active = [view] {
            // Keys sent to the focus widget need the focus to be inside the view, so the helper
            // also reports whether that is so.
            QApplication::setActiveWindow(view);
            return QApplication::activeWindow() == view && view->isAncestorOf(QApplication::focusWidget());
        };
        QVERIFY(active());
        QVERIFY(main->ActLargeView->isChecked());
        // F2 toggles it, from either window; Escape and Ctrl+W close it.
        QTest::keyClick(view, Qt::Key_F2);
        QVERIFY(!view->isVisible());
        // The action's check mark has to follow when the view is closed by its own key and not
        // through the action.
        QVERIFY(!main->ActLargeView->isChecked());
        QTest::keyClick(main, Qt::Key_F2);
        QVERIFY(view->isVisible());
        QVERIFY(active());
        // Sent to the widget with the focus and not to the window, as a real key press would be,
        // so a child that swallowed Escape would be noticed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!view->isVisible());
        main->ActLargeView->trigger();
        QVERIFY(active());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!view->isVisible());
        // The main window's shortcuts work while it has the focus.
        main->ActLargeView->trigger();
        QVERIFY(active());
        modals->fileAnswers.push_back(file("from-view.kgs"));
        // The view has the focus, yet Ctrl+S must save as in the main window; the queued name
        // receives the device file.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(QFileInfo::exists(file("from-view.kgs")));
        const QString other = writePicture("other.bmp", darkRamp);
        modals->fileAnswers.push_back(other);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(main->EdtFileName->text(), other);
        QCOMPARE(view->counts(), pipeline::levelCounts(main->grayscaledBitmap()));
        QVERIFY(modals->messages.isEmpty());
    }

    void largeViewKeepsRoomForThePictureAtItsSmallest()
    {
        open(writePicture("photo.bmp", varied));
        main->ActLargeView->trigger();
        TFrmLargeView* view = main->largeView();
        // Far below the minimum, so the window has to hold its own lower limit. The events are
        // then processed so that the layout is settled before the viewport is measured.
        view->resize(10, 10);
        QApplication::processEvents();
        view->setFit();
        QVERIFY(view->width() >= view->minimumSizeHint().width());
        const QSize viewport = view->ScbPicture->viewport()->size();
        // Twice the picture's 160 x 146, that is 320 x 292, which is the room a zoom of 2 needs.
        QVERIFY2(viewport.width() >= 2 * 160 && viewport.height() >= 2 * 146,
                 qPrintable(QStringLiteral("%1 x %2").arg(viewport.width()).arg(viewport.height())));
        QVERIFY(view->zoom() >= 2);
    }

    void largeViewPlaceAndZoomGoToTheProgramsSettingsFile()
    {
        main->ActLargeView->trigger();
        main->largeView()->setZoom(3);
        main->largeView()->move(40, 30);
        main->largeView()->close();
        // Opened after the view was closed, by which time the zoom and the geometry must have been
        // stored.
        QSettings file(settingsFile, QSettings::IniFormat);
        QCOMPARE(file.value("LargeView/zoom").toInt(), 3);
        QVERIFY(!file.value("LargeView/geometry").toByteArray().isEmpty());
        // Without a file of the tests' own, the user's one file.
        formlib::useSettingsFile(QString());
        // Just the name of the file is asked for; nothing is written while the default place is in
        // use. The tests' own file is put back before the check, because a failed check leaves the
        // function at once and later tests would then run on the user's settings.
        const QString users = formlib::settings()->fileName();
        formlib::useSettingsFile(settingsFile);
        QVERIFY2(users.endsWith("/shadeport/shadeport.ini"), qPrintable(users));
    }
};

QTEST_MAIN(MainWindowViewTest)
#include "viewcommands_test.moc"
