// Options > Dithering in the main window, run for real under the offscreen
// platform with the dialog's answers scripted through the modal seam.

#include "ditheringdialog.h"
#include "formlib.h"
#include "main_unit.h"
#include "pipeline/presets.h"
#include "support.h"
#include "viewtestsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

#include <deque>
#include <functional>

using namespace testsupport;
using namespace viewtestsupport;

namespace {

// Chooses a method by its title and presses one of the dialog's buttons.
std::function<void(QDialog&)> choose(kgraph::DitherMethod method, QDialogButtonBox::StandardButton press)
{
    // The method and the button are captured by value, because the script runs later, while the
    // dialog is showing, after choose has returned. A QVERIFY that fails in here leaves this
    // lambda and not the test function, so the callers check separately what the dialog did to the
    // window.
    return [method, press](QDialog& shown) {
        auto* dialog = dynamic_cast<DitheringDialog*>(&shown);
        QVERIFY(dialog);
        // findText gives -1 for a title the list does not hold, and setCurrentIndex(-1) would
        // clear the selection without complaint. The index is therefore checked before it is used.
        const int index = dialog->methodBox->findText(kgraph::ditherMethodTitle(method));
        QVERIFY(index >= 0);
        dialog->methodBox->setCurrentIndex(index);
        QTest::mouseClick(dialog->buttons->button(press), Qt::LeftButton);
    };
}

// Takes a copy of the pixel bytes, so a value kept before a change can still be compared after the
// window has converted again. Header and colour table are left out: a comparison of two results
// says nothing about them.
QByteArray pixels(const kgraph::GSBitmap& picture)
{
    return QByteArray(reinterpret_cast<const char*>(picture.pixels.get()), static_cast<int>(picture.pixels.size()));
}

} // namespace

// Compares the window's bitmap byte for byte with a conversion made directly through the pipeline
// from the same picture. Scripts are queued in modals before the command is triggered, because the
// dialog opens, is answered and closes within trigger; an empty script queue afterwards proves
// that the dialog was really shown. Each test starts from a new window with the same 120 x 120
// picture open, so no test depends on another's options.
class DitheringTest : public QObject, private MainWindowFixture {
    Q_OBJECT

private:

    // What the pipeline gives for the open picture with these options.
    QByteArray pipelineResult(const kgraph::ditheroptions_t& options, const kgraph::adjustment_t& adjustment = {})
    {
        // The original picture, the colour table and the gray factors come from the window itself,
        // so a difference can only come from the options or the adjustment passed in. A test that
        // has changed the contrast must pass it along, as {140, 0} for contrast 140 and brightness
        // 0. The original is read at the moment of the call: after a stretch change the same
        // options give the result for the newly stretched picture.
        kgraph::GSBitmap result;
        pipeline::convertCopy(main->originalBitmap(), result, *main->colorTable().get(), main->grayFactors(), adjustment,
                              options, {}, &reference());
        return pixels(result);
    }
    // The open picture's reference, which the search measures against.
    const kgraph::GSBitmap& reference()
    {
        // Read from the file again on each call, with default conversion settings, whatever the
        // window is set to. The result is kept in a member because it is returned by reference and
        // pipelineResult passes its address on.
        pipeline::openReference(file("photo.bmp").toStdString(), pipeline::ConversionSettings{}, openReference);
        return openReference;
    }
    kgraph::GSBitmap openReference;

private slots:
    void initTestCase() { isolateSettings(); }

    void init()
    {
        // The settings are cleared before the window is started, since a window takes over what
        // was remembered when it is made. Qt Test calls init before each test function, and again
        // for each data row.
        clearSettings();
        QVERIFY(startMainWindow());
        writeBitmap(file("photo.bmp").toStdString(), 120, 120, varied);
        // The answer has to be in the queue before the click, because the file dialog is answered
        // inside it. The picture is square, so no fit is asked for.
        modals->fileAnswers.push_back(file("photo.bmp"));
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        // If this fails, Qt Test does not run the test function, so the tests may rely on an open
        // picture.
        QCOMPARE(main->EdtFileName->text(), file("photo.bmp"));
    }

    void cleanup()
    {
        stopMainWindow();
    }

    void theDefaultsAreTheClassicConversion()
    {
        QVERIFY(kgraph::isClassicConversion(main->ditherOptions()));
        // An empty brace gives default-made options, which ties the window's starting result to
        // the defaults of the options type and not just to the verdict of isClassicConversion.
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult({}));
        DitheringDialog dialog;
        QCOMPARE(dialog.methodBox->currentText(), QString("Floyd-Steinberg"));
        QCOMPARE(dialog.stretch(), pipeline::Stretch::Bilinear);
        // No dithering is not a method in the dialog; it is chosen with the main window's check
        // box, so the list must not offer it a second time.
        QCOMPARE(dialog.methodBox->findText("None"), -1);
        // Restore Defaults brings back every default.
        dialog.setOptions({kgraph::DitherMethod::Bayer8, true, 30, true}, pipeline::Stretch::Area);
        // The values set just before are method, serpentine, strength, linear and then the
        // stretch. They are put in without OK, so the button has something to bring back within
        // the dialog itself.
        QTest::mouseClick(dialog.buttons->button(QDialogButtonBox::RestoreDefaults), Qt::LeftButton);
        QVERIFY(kgraph::isClassicConversion(dialog.options()));
        QCOMPARE(dialog.stretch(), pipeline::Stretch::Bilinear);
    }

    void tabReachesEveryControlAndComesBack()
    {
        DitheringDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.methodBox->setFocus();
        QList<QWidget*> visited;
        // Goes on until the focus is back on the first widget visited, the method box. The isEmpty
        // test lets the first round start, when there is no first widget yet. The bound of 20 ends
        // the loop if Tab circles among widgets without coming back to the start, and the
        // comparison after the loop then fails.
        for (int i = 0; i < 20 && (visited.isEmpty() || QApplication::focusWidget() != visited.front()); ++i) {
            visited << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget(), dialog.methodBox);
        // Checked apart from the round, which could close without ever passing these buttons.
        for (QWidget* control : {static_cast<QWidget*>(dialog.buttons->button(QDialogButtonBox::Ok)),
                                 static_cast<QWidget*>(dialog.buttons->button(QDialogButtonBox::Cancel)),
                                 static_cast<QWidget*>(dialog.buttons->button(QDialogButtonBox::RestoreDefaults))})
            QVERIFY2(visited.contains(control), qPrintable(control->objectName() + " is never reached"));
    }

    void atkinsonChangesTheResultAsThePipelineDoes()
    {
        // This is a copy, so it keeps the classic result while the window's bitmap is replaced
        // below.
        const QByteArray before = pixels(main->grayscaledBitmap());
        modals->scripts.push_back(choose(kgraph::DitherMethod::Atkinson, QDialogButtonBox::Ok));
        main->ActDithering->trigger();
        QVERIFY(modals->scripts.empty());
        QCOMPARE(main->ditherOptions().method, kgraph::DitherMethod::Atkinson);
        // Built from the defaults with the method alone changed: the dialog must not have altered
        // strength, scanning or linear on the way.
        kgraph::ditheroptions_t atkinson;
        atkinson.method = kgraph::DitherMethod::Atkinson;
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(atkinson));
        // Without this check a conversion that ignored the method would pass the comparison above,
        // as both sides would be the classic result.
        QVERIFY(pixels(main->grayscaledBitmap()) != before);

        // The unchecked box is still no dithering, whatever the method.
        main->ChkFloydSteinberg->setChecked(false);
        kgraph::ditheroptions_t none;
        none.method = kgraph::DitherMethod::None;
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(none));
        // Checking the box again brings back the Atkinson result with no second visit to the
        // dialog, so unchecking it must not overwrite the chosen method.
        main->ChkFloydSteinberg->setChecked(true);
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(atkinson));
        QVERIFY(modals->messages.isEmpty());
    }

    // Every change shows at once, before OK, the stretch included.
    void changesArePreviewedWhileTheDialogIsOpen()
    {
        kgraph::ditheroptions_t bayer;
        bayer.method = kgraph::DitherMethod::Bayer8;
        QByteArray shownWithBayer, areaOriginal;
        // The lambda may capture the locals by reference, because trigger returns only after the
        // dialog has closed and they outlive it. Both copies are taken before OK is clicked, so
        // they hold what the window showed during the preview.
        modals->scripts.push_back([&](QDialog& shown) {
            auto* dialog = dynamic_cast<DitheringDialog*>(&shown);
            QVERIFY(dialog);
            dialog->methodBox->setCurrentIndex(dialog->methodBox->findText("Bayer 8 x 8"));
            shownWithBayer = pixels(main->grayscaledBitmap());
            dialog->stretchBox->setCurrentIndex(dialog->stretchBox->findData(static_cast<int>(pipeline::Stretch::Area)));
            areaOriginal = pixels(main->originalBitmap());
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        // Both values are worked out before the dialog opens. pipelineResult starts from the
        // window's original, which the script replaces with the area-stretched one; called
        // afterwards, it would give the Bayer result of another picture than the one
        // shownWithBayer was taken from.
        const QByteArray bilinearOriginal = pixels(main->originalBitmap());
        const QByteArray bayerOfBilinear = pipelineResult(bayer);
        main->ActDithering->trigger();
        QVERIFY(modals->scripts.empty());
        QVERIFY(modals->messages.isEmpty());
        QCOMPARE(shownWithBayer, bayerOfBilinear);
        kgraph::GSBitmap area;
        pipeline::openBitmap(file("photo.bmp").toStdString(), area, pipeline::Fit::Square, pipeline::Stretch::Area);
        QCOMPARE(areaOriginal, pixels(area));
        QVERIFY(areaOriginal != bilinearOriginal);
        QCOMPARE(main->ditherOptions().method, kgraph::DitherMethod::Bayer8);
        // The same call as for bayerOfBilinear, but now on the area-stretched original, so it
        // checks that the stretch change was followed by a new conversion.
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(bayer));
    }

    // The search runs off the event loop: its error-diffused start shows at
    // once and the searched result replaces it; a change meanwhile makes the
    // running search's result stale; a save waits for the search.
    void theSearchRefinesTheResultOffTheEventLoop()
    {
        kgraph::ditheroptions_t search;
        search.method = kgraph::DitherMethod::DirectBinarySearch;
        search.linear = true;
        // The start of the search is the default method, Floyd-Steinberg, with the same linear
        // setting as the search.
        kgraph::ditheroptions_t start;
        start.linear = true;
        // If both results were equal, the checks below could not tell a finished search from its
        // start.
        QVERIFY(pipelineResult(search) != pipelineResult(start));
        const int refined = main->refinedCount();
        pipeline::ConversionSettings settings = main->conversionSettings();
        settings.dither = search;
        main->applyConversionSettings(settings);
        QVERIFY(main->refining());
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(start));
        // QTRY_VERIFY keeps processing events while it waits, so the finished search can reach the
        // window; it gives up after its time limit.
        QTRY_VERIFY(!main->refining());
        QCOMPARE(main->refinedCount(), refined + 1);
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(search));

        // Two changes in a row: only the later one's search is shown.
        main->EdtContrast->setText("130");
        // The search for 130 is still under way when 140 arrives. The count must end at refined +
        // 2, one for the first search and one for 140; refined + 3 would mean that the outdated
        // result had been shown too.
        main->EdtContrast->setText("140");
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(start, {140, 0}));
        QTRY_VERIFY(!main->refining());
        QCOMPARE(main->refinedCount(), refined + 2);
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(search, {140, 0}));

        main->EdtContrast->setText("100");
        // Shows that a search is running right before the save. Together with the opposite check
        // after the click, it proves that the save waited for the end and did not merely find it
        // done.
        QVERIFY(main->refining());
        modals->fileAnswers.push_back(file("searched.bmp"));
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        QVERIFY(!main->refining());
        kgraph::GSBitmap expected;
        pipeline::convertCopy(main->originalBitmap(), expected, *main->colorTable().get(), main->grayFactors(), {}, search,
                              {}, &reference());
        pipeline::saveBitmap(expected, file("expected.bmp").toStdString());
        // Whole files are compared, so header and colour table count here as well as the pixels.
        // The contrast is back at 100, which is why the expected conversion has an empty
        // adjustment.
        QCOMPARE(readFile(file("searched.bmp").toStdString()), readFile(file("expected.bmp").toStdString()));
        QVERIFY(modals->messages.isEmpty());
    }

    // "Best quality" sets the preset that measures best, Restore Defaults
    // the classic choices; both are previewed like any change.
    void bestQualityIsOfferedBesideTheDefaults()
    {
        // Best quality is pressed, undone by Restore Defaults and pressed again, so both
        // directions are seen in one showing and OK then keeps the preset.
        modals->scripts.push_back([](QDialog& shown) {
            auto* dialog = dynamic_cast<DitheringDialog*>(&shown);
            QVERIFY(dialog);
            QTest::mouseClick(dialog->bestQualityButton, Qt::LeftButton);
            QCOMPARE(dialog->methodBox->currentText(), QString("Direct binary search"));
            QVERIFY(dialog->linearBox->isChecked());
            QCOMPARE(dialog->stretch(), pipeline::ditheringPreset("best")->stretch);
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::RestoreDefaults), Qt::LeftButton);
            QVERIFY(kgraph::isClassicConversion(dialog->options()));
            QTest::mouseClick(dialog->bestQualityButton, Qt::LeftButton);
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        main->ActDithering->trigger();
        QVERIFY(modals->scripts.empty());
        const pipeline::DitheringPreset* best = pipeline::ditheringPreset("best");
        QCOMPARE(main->ditherOptions().method, best->dither.method);
        QCOMPARE(main->ditherOptions().linear, best->dither.linear);
        // The preset's method is the search, which shows its error-diffused start first. Without
        // waiting here, the comparison would be made with that start.
        main->finishRefining();
        QCOMPARE(pixels(main->grayscaledBitmap()), pipelineResult(best->dither));
    }

    // Cancel takes back what was previewed.
    void cancelChangesNothing()
    {
        QByteArray previewed;
        modals->scripts.push_back([&](QDialog& shown) {
            auto* dialog = dynamic_cast<DitheringDialog*>(&shown);
            QVERIFY(dialog);
            dialog->methodBox->setCurrentIndex(dialog->methodBox->findText("Bayer 8 x 8"));
            dialog->strengthBox->setValue(40);
            dialog->stretchBox->setCurrentIndex(1);
            previewed = pixels(main->grayscaledBitmap());
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        // Both copies are taken before the dialog opens: the script changes the stretch too, and
        // that replaces the original as well as the result.
        const QByteArray before = pixels(main->grayscaledBitmap());
        const QByteArray original = pixels(main->originalBitmap());
        main->ActDithering->trigger();
        QVERIFY(modals->scripts.empty());
        // Proves that there was a preview to take back. If the script had changed nothing, the
        // checks below would pass without Cancel doing any work.
        QVERIFY(previewed != before);
        QVERIFY(kgraph::isClassicConversion(main->ditherOptions()));
        QCOMPARE(main->stretch(), pipeline::Stretch::Bilinear);
        QCOMPARE(pixels(main->originalBitmap()), original);
        QCOMPARE(pixels(main->grayscaledBitmap()), before);
        QVERIFY(modals->messages.isEmpty());
    }

    // Every choice has a key of its own, and no two share one: a letter
    // that is no key only picks a method in the focused list.
    void everyChoiceHasItsOwnKey()
    {
        DitheringDialog dialog;
        QStringList texts;
        // A label with a buddy hands its key to that control. Labels without one are plain text
        // and need no key, so they are left out.
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            if (label->buddy())
                texts << label->text();
        // OK and Cancel answer Enter and Escape.
        texts << dialog.serpentineBox->text() << dialog.linearBox->text()
              << dialog.buttons->button(QDialogButtonBox::RestoreDefaults)->text() << dialog.bestQualityButton->text();
        QSet<QChar> keys;
        for (const QString& text : texts) {
            // The key is the letter after the ampersand: in "C&hoose" the ampersand is at 1 and
            // the key is h. An ampersand at the very end marks no letter, hence the second
            // condition. Keys are compared in lower case, since a key works the same for either
            // case.
            const int amp = text.indexOf('&');
            QVERIFY2(amp >= 0 && amp + 1 < text.size(), qPrintable(text + " has no key"));
            const QChar key = text.at(amp + 1).toLower();
            QVERIFY2(!keys.contains(key), qPrintable(text + " shares its key"));
            keys.insert(key);
        }
    }

    // With the main window's box unchecked the dithering choices are
    // greyed out and a line says why; the stretch still applies.
    void theChoicesAreGreyedWhileDitheringIsOff_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void theChoicesAreGreyedWhileDitheringIsOff()
    {
        QFETCH(bool, on);
        main->ChkFloydSteinberg->setChecked(on);
        modals->scripts.push_back([on](QDialog& shown) {
            auto* dialog = dynamic_cast<DitheringDialog*>(&shown);
            QVERIFY(dialog);
            // One script serves both rows. With on false the note must not be hidden and the four
            // dithering controls must be disabled; with on true it is the other way round.
            QCOMPARE(dialog->offNote->isHidden(), on);
            QCOMPARE(dialog->methodBox->isEnabled(), on);
            QCOMPARE(dialog->serpentineBox->isEnabled(), on);
            QCOMPARE(dialog->strengthBox->isEnabled(), on);
            QCOMPARE(dialog->linearBox->isEnabled(), on);
            QVERIFY(dialog->stretchBox->isEnabled());
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        main->ActDithering->trigger();
        QVERIFY(modals->scripts.empty());
    }

    // The strength applies to every method but the search, which is on or
    // off; serpentine scanning to the methods that scan rows. A greyed
    // choice says why in its tooltip.
    void eachChoiceIsEnabledForTheMethodsItAppliesTo_data()
    {
        // The method travels as an int, which a data column takes without registering the enum.
        // None is left out because the dialog's list does not have it.
        QTest::addColumn<int>("method");
        for (const kgraph::DitherMethod method : kgraph::ditherMethods)
            if (method != kgraph::DitherMethod::None)
                QTest::newRow(kgraph::ditherMethodName(method)) << static_cast<int>(method);
    }

    void eachChoiceIsEnabledForTheMethodsItAppliesTo()
    {
        QFETCH(int, method);
        const auto chosen = static_cast<kgraph::DitherMethod>(method);
        const bool search = chosen == kgraph::DitherMethod::DirectBinarySearch;
        // A method without a diffusion kernel has no scan direction to alternate, so the null
        // pointer decides whether serpentine applies.
        const bool scans = kgraph::diffusionKernel(chosen) != nullptr;
        DitheringDialog dialog;
        // Starts at strength 60 so that a change is visible: the search must put the box at 100,
        // while the other methods must leave the 60 alone.
        dialog.setOptions({kgraph::DitherMethod::FloydSteinberg, false, 60, false}, pipeline::Stretch::Bilinear);
        dialog.methodBox->setCurrentIndex(dialog.methodBox->findData(method));
        QCOMPARE(dialog.strengthBox->isEnabled(), !search);
        QCOMPARE(dialog.serpentineBox->isEnabled(), scans);
        QVERIFY(dialog.linearBox->isEnabled());
        const QString title = kgraph::ditherMethodTitle(chosen);
        if (search) {
            QVERIFY2(dialog.strengthBox->toolTip().startsWith(title + " takes no strength"),
                     qPrintable(dialog.strengthBox->toolTip()));
            // Chosen by the user, the search shows the one strength it searches at.
            QCOMPARE(dialog.strengthBox->value(), 100);
        } else {
            QCOMPARE(dialog.strengthBox->value(), 60);
        }
        // The tooltip is there exactly when the box is greyed, so a usable choice carries no stale
        // reason.
        QCOMPARE(dialog.serpentineBox->toolTip().isEmpty(), scans);
        if (!scans)
            QVERIFY2(dialog.serpentineBox->toolTip().startsWith(title), qPrintable(dialog.serpentineBox->toolTip()));
    }

    // A strength typed past 100 stays as typed with its reason, previews
    // nothing and cannot be kept; mended, it is.
    void aRefusedStrengthIsKeptAsTypedWithItsReason()
    {
        const QByteArray before = pixels(main->grayscaledBitmap());
        modals->scripts.push_back([&](QDialog& shown) {
            auto* dialog = dynamic_cast<DitheringDialog*>(&shown);
            QVERIFY(dialog);
            QPushButton* ok = dialog->buttons->button(QDialogButtonBox::Ok);
            // The old text is selected first, so the typed keys replace it. interpretText makes
            // the spin box take the text at once; otherwise it might wait until the focus leaves.
            const auto type = [dialog](const QString& text) {
                dialog->strengthBox->setFocus();
                dialog->strengthBox->selectAll();
                QTest::keyClicks(dialog->strengthBox, text);
                dialog->strengthBox->interpretText();
            };
            type("150");
            // The box itself accepts 150, beyond the limit of 100. The refusal therefore comes
            // from the dialog, which leaves the number in place for the user to mend.
            QCOMPARE(dialog->strengthBox->value(), 150);
            QCOMPARE(dialog->refusal(), QString("The strength is a whole number from 0 to 100 %."));
            QCOMPARE(dialog->refusedBox(), dialog->strengthBox);
            QVERIFY(dialog->refusalNote->isVisibleTo(dialog));
            QVERIFY(!ok->isEnabled());
            QCOMPARE(ok->toolTip(), dialog->refusal());
            // The strength in use is still 100: neither 150 nor the 1 and 15 passed on the way to
            // it were taken over.
            QCOMPARE(main->ditherOptions().strength, 100);
            QCOMPARE(pixels(main->grayscaledBitmap()), before);
            type("40");
            QVERIFY(dialog->refusal().isEmpty());
            QVERIFY(ok->isEnabled());
            // Taken before OK is pressed, since a valid value is previewed like any other change.
            QCOMPARE(main->ditherOptions().strength, 40);
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        main->ActDithering->trigger();
        QVERIFY(modals->scripts.empty());
        QCOMPARE(main->ditherOptions().strength, 40);
    }

    // Opened and cancelled untouched, the dialog converts nothing.
    void anUntouchedDialogConvertsNothing()
    {
        modals->scripts.push_back([](QDialog& shown) {
            auto* dialog = dynamic_cast<DitheringDialog*>(&shown);
            QVERIFY(dialog);
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        // Counted after init has opened the picture, so that conversion is not mistaken for one
        // made by the dialog.
        const int conversions = main->conversionCount();
        main->ActDithering->trigger();
        QVERIFY(modals->scripts.empty());
        QCOMPARE(main->conversionCount(), conversions);
    }

    void theSettingsFileCarriesTheOptions()
    {
        modals->scripts.push_back([](QDialog& shown) {
            auto* dialog = dynamic_cast<DitheringDialog*>(&shown);
            QVERIFY(dialog);
            dialog->setOptions({kgraph::DitherMethod::Stucki, true, 55, true}, pipeline::Stretch::Area);
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        main->ActDithering->trigger();
        QCOMPARE(main->stretch(), pipeline::Stretch::Area);
        // The open picture was read again with the area stretch.
        kgraph::GSBitmap area;
        pipeline::openBitmap(file("photo.bmp").toStdString(), area, pipeline::Fit::Square, pipeline::Stretch::Area);
        QCOMPARE(pixels(main->originalBitmap()), pixels(area));
        QCOMPARE(main->EdtPVFileName->text(), QString("photo"));
        // A copy that outlives the window, which is deleted further down; the loaded settings must
        // reproduce exactly these pixels.
        const QByteArray tuned = pixels(main->grayscaledBitmap());

        modals->fileAnswers.push_back(file("tuned.ini"));
        main->ActSaveSettings->trigger();
        QFile saved(file("tuned.ini"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray text = saved.readAll();
        // One run of text, so the order of the keys, the spelling of the values and the line ends
        // are all checked, as a reader of such a file depends on them.
        QVERIFY(text.contains("method=stucki\nserpentine=on\nstrength=55\nlinear=on\nstretch=area\n"));

        delete main;
        // A new window stands for a new run. The global FrmMain has to follow, as it would
        // otherwise point at the deleted window, and cleanup later stops this one. It starts with
        // the classic options, so Stucki can only come back through the settings file.
        main = FrmMain = new TFrmMain(nullptr);
        QVERIFY(kgraph::isClassicConversion(main->ditherOptions()));
        // The picture is opened first, with the default stretch. Loading the settings must then
        // read it again with the area stretch, or the pixels could not equal those kept in tuned.
        modals->fileAnswers.push_back(file("photo.bmp"));
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        modals->fileAnswers.push_back(file("tuned.ini"));
        main->ActLoadSettings->trigger();
        QCOMPARE(main->ditherOptions().method, kgraph::DitherMethod::Stucki);
        QCOMPARE(main->ditherOptions().strength, 55);
        QCOMPARE(main->stretch(), pipeline::Stretch::Area);
        QCOMPARE(pixels(main->grayscaledBitmap()), tuned);
        QVERIFY(modals->messages.isEmpty());
    }
};

// The class uses Q_OBJECT in a source file, so its generated .moc file has to be included after
// it.
QTEST_MAIN(DitheringTest)
#include "dithering_test.moc"
