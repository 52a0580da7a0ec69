// Options > Tones, the spread over the levels by the black and white
// points, its undo, and Reset of every conversion setting, run for real
// under the offscreen platform with the dialogs' answers scripted.

#include "formlib.h"
#include "largeview.h"
#include "main_unit.h"
#include "pipeline/levels.h"
#include "support.h"
#include "tonesdialog.h"
#include "viewtestsupport.h"

#include <QDialogButtonBox>
#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QFile>
#include <QtTest>

using namespace testsupport;
using namespace viewtestsupport;

namespace {

// Copies the bytes, so that a result taken before an action is still there to compare once the
// window has converted again. Two of these arrays compare by content, byte for byte.
QByteArray pixels(const kgraph::GSBitmap& picture)
{
    return QByteArray(reinterpret_cast<const char*>(picture.pixels.get()), static_cast<int>(picture.pixels.size()));
}

std::size_t totalOf(const std::vector<std::size_t>& counts)
{
    std::size_t total = 0;
    for (std::size_t count : counts)
        total += count;
    return total;
}

// Scripts are handed a plain QDialog, so the type is checked before a test reaches for the boxes.
// QVERIFY would not do here: it leaves by a plain return, and this function has to return a
// pointer. qFatal() ends the whole run instead.
TonesDialog* tonesDialog(QDialog& shown)
{
    auto* dialog = dynamic_cast<TonesDialog*>(&shown);
    if (!dialog)
        qFatal("not the tones dialog");
    return dialog;
}

// A wide dull picture: a ramp of 40 % to 60 % gray, every row the same.
unsigned char wideDull(int x, int, int)
{
    // Integer arithmetic over a width of 240: x = 0 gives 102, x = 120 gives 102 + 25 = 127, and x
    // = 239 gives 102 + 51 = 153. Row and channel are ignored. The limit of 153 in
    // padBandsAreNotCounted() rests on this ramp.
    return static_cast<unsigned char>(102 + x * 51 / 239);
}

} // namespace

// Drives a real main window, which init() starts with a dull picture already open. A test queues
// what the dialogs will need, file names in modals->fileAnswers and functions in modals->scripts,
// and then triggers the action that shows the dialog. Results are compared as bytes, either with
// an earlier snapshot from pixels() or with what pipelineResult() gets by calling the pipeline
// directly.
class TonesTest : public QObject, private MainWindowFixture {
    Q_OBJECT

private:

    void open(const QString& picture)
    {
        // The answer is queued before the click, because the file dialog asks for it while the
        // click is still being handled.
        modals->fileAnswers.push_back(picture);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QCOMPARE(main->EdtFileName->text(), picture);
    }
    // What the pipeline gives for the open picture with these tones and
    // otherwise the window's settings.
    QByteArray pipelineResult(const kgraph::tones_t& tones)
    {
        // Everything but the tones comes from the window at the moment of the call, so a test has
        // to bring the window to the state it wants to compare first. The tones are a parameter,
        // which lets a test state the values it expects instead of reading them back from the
        // window.
        const pipeline::ConversionSettings settings = main->conversionSettings();
        kgraph::GSBitmap result;
        pipeline::convertCopy(main->originalBitmap(), result, *main->colorTable().get(), settings.factors,
                              settings.adjustment, pipeline::conversionDithering(settings), tones);
        return pixels(result);
    }

private slots:
    // Qt Test runs this once before the first init(). The order matters, since init() clears the
    // default QSettings and must find the isolated ones in place.
    void initTestCase() { isolateSettings(); }

    void init()
    {
        // Cleared before the window starts, so that nothing an earlier test stored is there for
        // the new window to read. This also runs ahead of each data row, not just once for each
        // test function.
        QSettings().clear();
        QVERIFY(startMainWindow());
        writeDullPhoto(file("dull.bmp").toStdString());
        open(file("dull.bmp"));
    }

    void cleanup()
    {
        stopMainWindow();
    }

    // spread=on from a settings file shows where the tones are, and a point
    // set there turns it off.
    void spreadEachPictureShowsInTheTonesDialog()
    {
        QFile settings(file("spread.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("spread=on\n");
        // Closing writes out what is still buffered; without it the program could read an empty
        // file.
        settings.close();
        modals->fileAnswers.push_back(file("spread.ini"));
        main->ActLoadSettings->trigger();
        QVERIFY(main->conversionSettings().spread);
        bool shown = false;
        modals->scripts.push_back([&](QDialog& dialog) {
            // isHidden() asks about the note's own state, whether or not the dialog around it is
            // on the screen. The result goes out through a captured variable, because the script
            // ends before the test's later checks run.
            shown = !tonesDialog(dialog)->spreadEachNote->isHidden();
            QVERIFY(tonesDialog(dialog)->spreadEachNote->text().contains("spread=on"));
            tonesDialog(dialog)->blackBox->setValue(20);
            tonesDialog(dialog)->accept();
        });
        main->ActTones->trigger();
        QVERIFY(shown);
        QVERIFY(!main->conversionSettings().spread);
        // The variable is still true from the first dialog, so the check after this one also fails
        // if the script never runs.
        modals->scripts.push_back([&](QDialog& dialog) {
            shown = !tonesDialog(dialog)->spreadEachNote->isHidden();
            tonesDialog(dialog)->reject();
        });
        main->ActTones->trigger();
        QVERIFY(!shown);
    }

    void spreadReachesBothEndsAndCtrlZTakesItBack()
    {
        const QByteArray before = pixels(main->grayscaledBitmap());
        const auto usedBefore = levelsUsed(pipeline::levelCounts(main->grayscaledBitmap()));
        // The starting point the rest depends on: neither the darkest level, 0, nor the lightest,
        // 7, is in use. Otherwise reaching both ends would prove nothing about the spread.
        QVERIFY(!usedBefore.count(0) && !usedBefore.count(7));
        QVERIFY(!main->ActUndo->isEnabled());

        QTest::mouseClick(main->BtnSpreadLevels, Qt::LeftButton);
        // Contrast and brightness stay; the black and white points move in.
        QCOMPARE(main->EdtContrast->text(), QString("100"));
        QCOMPARE(main->EdtBrightness->text(), QString("0"));
        const kgraph::tones_t spread = main->tones();
        QVERIFY(spread.black >= 102 && spread.white <= 153);
        QCOMPARE(spread.gamma, 100);
        const auto counts = pipeline::levelCounts(main->grayscaledBitmap());
        QCOMPARE(levelsUsed(counts).size(), std::size_t(8));
        // At least one percent of the pixels lies in the end level, written without a division
        // that would round. With 23360 pixels, 234 are enough (23400 against 23360) and 233 are
        // too few (23300).
        QVERIFY(counts.front() * 100 >= totalOf(counts));
        QVERIFY(counts.back() * 100 >= totalOf(counts));
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(spread));

        // Ctrl+Z brings back the settings before the spread, and only once;
        // Ctrl+Y spreads again.
        QVERIFY(main->ActUndo->isEnabled());
        // The undo is checked on the tones and on the pixels, since putting the settings back
        // without converting again would pass the first check alone.
        QTest::keyClick(main, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(main->tones() == kgraph::tones_t{});
        QCOMPARE(pixels(main->grayscaledBitmap()), before);
        QVERIFY(!main->ActUndo->isEnabled());
        QTest::keyClick(main, Qt::Key_Y, Qt::ControlModifier);
        QVERIFY(main->tones() == spread);
        QTest::keyClick(main, Qt::Key_Z, Qt::ControlModifier);

        // Reset takes it back as well, and is undone in its turn; the large
        // view's button spreads the same.
        QTest::mouseClick(main->BtnSpreadLevels, Qt::LeftButton);
        // The history now holds two steps, the spread and then Reset. The first Ctrl+Z below
        // therefore returns to the spread tones, and the second one to the defaults.
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QVERIFY(main->tones() == kgraph::tones_t{});
        QCOMPARE(pixels(main->grayscaledBitmap()), before);
        QCOMPARE(main->ActUndo->text(), QString("&Undo Reset"));
        QTest::keyClick(main, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(main->tones() == spread);
        QTest::keyClick(main, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(main->tones() == kgraph::tones_t{});
        main->ActLargeView->trigger();
        main->largeView()->BtnSpreadLevels->click();
        QVERIFY(main->tones() == spread);
        QCOMPARE(levelsUsed(main->largeView()->counts()).size(), std::size_t(8));
        QVERIFY(modals->messages.isEmpty());
    }

    void resetPutsBackEverySetting()
    {
        const QByteArray fresh = pixels(main->grayscaledBitmap());
        main->EdtContrast->setText("130");
        // Read after the contrast was set, so that applying the changed copy below carries the 130
        // along and does not put the old contrast back.
        pipeline::ConversionSettings settings = main->conversionSettings();
        settings.dither = {kgraph::DitherMethod::Stucki, true, 60, true};
        settings.tones = {30, 200, 180};
        main->applyConversionSettings(settings);
        modals->scripts.push_back([](QDialog& shown) {
            TonesDialog* dialog = tonesDialog(shown);
            dialog->blackBox->setValue(40);
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        main->ActTones->trigger();
        QCOMPARE(main->tones().black, 40);
        main->setStretch(pipeline::Stretch::Area);
        // A guard for the test itself: if the steps above had changed nothing, the comparisons
        // after Reset would hold without Reset doing anything.
        QVERIFY(main->conversionSettings() != pipeline::ConversionSettings{});

        // Reset changes contrast, dithering, tones and stretch together, yet it may convert just
        // once. Fields put back one by one, each with its own conversion, would raise the count by
        // more than 1.
        const int conversions = main->conversionCount();
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QCOMPARE(main->conversionCount(), conversions + 1);
        QVERIFY(main->conversionSettings() == pipeline::ConversionSettings{});
        QCOMPARE(pixels(main->grayscaledBitmap()), fresh);
        QVERIFY(modals->messages.isEmpty());
    }

    void dialogPreviewsEachChangeAndCancelTakesThemBack()
    {
        const QByteArray before = pixels(main->grayscaledBitmap());
        QByteArray previewed;
        modals->scripts.push_back([&](QDialog& shown) {
            TonesDialog* dialog = tonesDialog(shown);
            QVERIFY(dialog->spreadButton->isEnabled());
            dialog->blackBox->setValue(110);
            dialog->whiteBox->setValue(140);
            dialog->gammaBox->setValue(1.8);
            // The gamma box shows 1.8 where the tones hold 180, that is, hundredths. The extra
            // parentheses keep the commas inside the braces from being taken as separators of the
            // macro's arguments.
            QVERIFY(main->tones() == (kgraph::tones_t{110, 140, 180}));
            previewed = pixels(main->grayscaledBitmap());
            QCOMPARE(previewed, pipelineResult({110, 140, 180}));
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        main->ActTones->trigger();
        // An empty queue proves that the dialog was shown and its script run; the checks inside
        // the script would otherwise be skipped without a failure.
        QVERIFY(modals->scripts.empty());
        QVERIFY(previewed != before);
        QVERIFY(main->tones() == kgraph::tones_t{});
        QCOMPARE(pixels(main->grayscaledBitmap()), before);

        // The dialog's own spread is the main window's, and OK keeps it.
        modals->scripts.push_back([&](QDialog& shown) {
            TonesDialog* dialog = tonesDialog(shown);
            dialog->gammaBox->setValue(0.8);
            QTest::mouseClick(dialog->spreadButton, Qt::LeftButton);
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        main->ActTones->trigger();
        kgraph::tones_t expected = pipeline::spreadTones(main->originalBitmap(), {}, {}, main->pictureArea(), {});
        // The expected black and white come from the pipeline with default settings. The gamma is
        // put in by hand, because the 0.8 set in the dialog before the spread has to survive it.
        expected.gamma = 80;
        QVERIFY(main->tones() == expected);
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(expected));
    }

    // The arrows stop at the values the conversion takes; Restore Defaults
    // puts back the classic tones.
    void theArrowsStopAtTheLimits()
    {
        TonesDialog dialog;
        // Values next to or at their upper limits. The black point goes from 253 to 254 and is
        // held there on the second step, the white point stays at 255, and the gamma ends at 500.
        dialog.setTones({253, 255, 495});
        for (QAbstractSpinBox* box : {static_cast<QAbstractSpinBox*>(dialog.blackBox),
                                      static_cast<QAbstractSpinBox*>(dialog.whiteBox),
                                      static_cast<QAbstractSpinBox*>(dialog.gammaBox)}) {
            box->stepBy(1);
            box->stepBy(1);
        }
        QVERIFY(dialog.tones() == (kgraph::tones_t{254, 255, 500}));
        // 254 is below 255: taken.
        QVERIFY(dialog.refusal().isEmpty());
        dialog.setTones({1, 2, 25});
        // Five steps down would lead below zero from 1 and 2, but the boxes stop at 0 and 1. Black
        // goes first, so it is still below white when white arrives at 1.
        dialog.blackBox->stepBy(-5);
        dialog.whiteBox->stepBy(-5);
        dialog.gammaBox->stepBy(-5);
        QVERIFY(dialog.tones() == (kgraph::tones_t{0, 1, 20}));
        QTest::mouseClick(dialog.buttons->button(QDialogButtonBox::RestoreDefaults), Qt::LeftButton);
        QVERIFY(dialog.tones() == kgraph::tones_t{});
    }

    // A value outside its range or order stays as typed, marked, with a
    // line saying why; it is neither previewed nor kept, OK says why it
    // is greyed, and mending the value takes it.
    void aRefusedValueIsKeptAsTypedWithItsReason_data()
    {
        // Each row starts from black 30, white 135 and gamma 100. The first two rows type values
        // inside their range but in the wrong order, the other three a value outside its range.
        // The mended value has to differ from the starting one, or the last comparison of the test
        // fails.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("mended");
        QTest::newRow("black above white") << "black" << "200"
                                           << "The black point (200) must be below the white point (135)."
                                           << "100";
        QTest::newRow("white below black") << "white" << "20"
                                           << "The black point (30) must be below the white point (20)."
                                           << "60";
        QTest::newRow("black out of range") << "black" << "300" << "The black point is a whole number from 0 to 254."
                                            << "0";
        QTest::newRow("white out of range") << "white" << "256" << "The white point is a whole number from 1 to 255."
                                            << "255";
        QTest::newRow("gamma out of range") << "gamma" << "7" << "The gamma is from 0.20 to 5.00." << "2";
    }

    void aRefusedValueIsKeptAsTypedWithItsReason()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        QFETCH(QString, mended);
        pipeline::ConversionSettings settings = main->conversionSettings();
        settings.tones = {30, 135, 100};
        main->applyConversionSettings(settings);
        const QByteArray before = pixels(main->grayscaledBitmap());
        kgraph::tones_t afterMending{};
        modals->scripts.push_back([&](QDialog& shown) {
            TonesDialog* dialog = tonesDialog(shown);
            // The boxes are of different classes, so the casts give the branches of the
            // conditional one common pointer type.
            QAbstractSpinBox* box = field == "black"   ? static_cast<QAbstractSpinBox*>(dialog->blackBox)
                                    : field == "white" ? static_cast<QAbstractSpinBox*>(dialog->whiteBox)
                                                       : static_cast<QAbstractSpinBox*>(dialog->gammaBox);
            QPushButton* ok = dialog->buttons->button(QDialogButtonBox::Ok);
            const auto type = [box](const QString& text) {
                box->setFocus();
                box->selectAll();
                QTest::keyClick(box, Qt::Key_Delete);
                QTest::keyClicks(box, text);
            };
            type(typed);
            QCOMPARE(box->text(), typed);
            // Taken as on leaving the box: still refused, not cut to a limit.
            box->interpretText();
            // Compared as numbers, since the box may write its text in another form, such as 7.00
            // for a typed 7. The box's locale reads its text, while the typed string is in the C
            // locale.
            QCOMPARE(box->locale().toDouble(box->text()), typed.toDouble());
            QCOMPARE(dialog->refusal(), reason);
            QCOMPARE(dialog->refusedBox(), box);
            QVERIFY(!box->styleSheet().isEmpty());
            // isVisibleTo() leaves out whether the dialog itself is on the screen and asks just
            // whether the note would show inside it.
            QVERIFY(dialog->refusalNote->isVisibleTo(dialog));
            QVERIFY(dialog->refusalNote->text().endsWith(reason));
            QVERIFY(!ok->isEnabled());
            QCOMPARE(ok->toolTip(), reason);
            QVERIFY(!dialog->spreadButton->isEnabled());
            // Nothing of it reaches the result.
            QVERIFY(main->tones() == (kgraph::tones_t{30, 135, 100}));
            QCOMPARE(pixels(main->grayscaledBitmap()), before);

            type(mended);
            box->interpretText();
            QVERIFY(dialog->refusal().isEmpty());
            QCOMPARE(dialog->refusedBox(), nullptr);
            QVERIFY(box->styleSheet().isEmpty());
            QVERIFY(!dialog->refusalNote->isVisibleTo(dialog));
            QVERIFY(ok->isEnabled());
            // Kept outside the script, so that the values previewed before OK can be compared with
            // those the window has after the dialog is gone.
            afterMending = dialog->tones();
            QVERIFY(main->tones() == afterMending);
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        main->ActTones->trigger();
        QVERIFY(modals->scripts.empty());
        QVERIFY(main->tones() == afterMending);
        QVERIFY(afterMending != (kgraph::tones_t{30, 135, 100}));
        QVERIFY(modals->messages.isEmpty());
    }

    // In pad mode the bands are no part of the picture: the large view
    // counts no band pixel and warns of nothing the bands make.
    void padBandsAreNotCounted()
    {
        writeBitmap(file("wide.bmp").toStdString(), 240, 120, wideDull);
        // Chosen before the picture is opened, so that opening it pads it. At 240 x 120 the
        // picture is twice as wide as high, which leaves bands above and below.
        main->setNonSquarePictures(pipeline::FitChoice::Pad);
        open(file("wide.bmp"));
        QVERIFY(!main->pictureArea().whole());
        main->ActLargeView->trigger();
        TFrmLargeView* view = main->largeView();
        const auto& area = main->pictureArea();
        // The right and bottom edges are exclusive, so the plain differences are the width and
        // height of the area.
        QCOMPARE(totalOf(view->counts()), std::size_t((area.right - area.left) * (area.bottom - area.top)));
        // The ramp ends at 60 % gray and the bands are white, so a pixel counted in the lightest
        // level could come from a band.
        QCOMPARE(view->counts().back(), std::size_t(0));
        QVERIFY(!view->crushing().highlights);
        QVERIFY(view->LblCrushed->text().isEmpty());

        // The spread is that of the ramp alone, and leaves the bands white.
        QTest::mouseClick(main->BtnSpreadLevels, Qt::LeftButton);
        // Had the white bands been counted, they would have held the white point above 153, the
        // lightest value of the ramp.
        QVERIFY(main->tones().white <= 153);
        QCOMPARE(levelsUsed(view->counts()).size(), std::size_t(8));
        // Column 80, row 2 lies in the upper band. The alpha bits are set by hand because qRgb()
        // gives an opaque colour, and the image's own alpha is not what is compared.
        const QRgb band = main->ImgGrayscale->image().pixel(80, 2) | 0xFF000000u;
        QCOMPARE(band, qRgb(255, 255, 255));
        QVERIFY(modals->messages.isEmpty());
    }
};

QTEST_MAIN(TonesTest)
#include "tones_test.moc"
