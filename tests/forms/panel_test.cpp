// Options > Panel calibration, run for real under the offscreen platform
// with the dialogs' answers scripted: the numbers read off the device set
// the grays of the levels as the converter's --panel does, the result and
// saved settings follow, Cancel changes nothing, and the calibration
// picture is saved as the converter writes it.

#include "formlib.h"
#include "main_unit.h"
#include "paneldialog.h"
#include "pipeline/options.h"
#include "pipeline/settingsfile.h"
#include "support.h"
#include "viewtestsupport.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

#include <cstring>

using namespace testsupport;
using namespace viewtestsupport;

namespace {

QByteArray pixels(const kgraph::GSBitmap& picture)
{
    return QByteArray(reinterpret_cast<const char*>(picture.pixels.get()), static_cast<int>(picture.pixels.size()));
}

PanelDialog* panelDialog(QDialog& shown)
{
    auto* dialog = dynamic_cast<PanelDialog*>(&shown);
    if (!dialog)
        qFatal("not the panel dialog");
    return dialog;
}

QByteArray fileBytes(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

class PanelTest : public QObject, private MainWindowFixture {
    Q_OBJECT

private:

    std::vector<unsigned char> grays() const
    {
        const pipeline::ConversionSettings settings = main->conversionSettings();
        return std::vector<unsigned char>(std::begin(settings.grays), std::end(settings.grays));
    }
    // The grays the converter's --panel sets for these numbers.
    std::vector<unsigned char> convertersGrays(const char* numbers) const
    {
        pipeline::ConversionSettings settings;
        pipeline::parseFlag(*pipeline::optionOfFlag("panel"), numbers, settings);
        return std::vector<unsigned char>(settings.grays, settings.grays + 8);
    }

private slots:
    void initTestCase() { isolateSettings(); }

    void init()
    {
        QSettings().clear();
        clearSettings();
        QVERIFY(startMainWindow());
        modals->fileAnswers.push_back(QString::fromStdString(testdata("photo/testorig-square.bmp")));
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
    }

    void cleanup()
    {
        stopMainWindow();
    }

    // The numbers give the converter's grays; the result, Gray of each
    // level and the saved settings take them.
    void numbersSetTheGraysOfTheLevels()
    {
        QVERIFY(main->ActPanel->isEnabled());
        QVERIFY(main->MnuOptions->actions().contains(main->ActPanel));
        const QByteArray before = pixels(main->grayscaledBitmap());
        const QString beforeShot = QString::fromLocal8Bit(qgetenv("SHADEPORT_PANEL_SCREENSHOTS"));
        if (!beforeShot.isEmpty())
            QVERIFY(main->grab().save(beforeShot + "/before.png"));
        modals->scripts.push_back([&](QDialog& shown) {
            PanelDialog* dialog = panelDialog(shown);
            // It starts with nothing entered, and OK waits for all six.
            QPushButton* ok = dialog->buttons->button(QDialogButtonBox::Ok);
            for (int level = 0; level < kgraph::panelLevels; ++level) {
                QCOMPARE(dialog->numberBoxes[level]->value(), 0);
                QCOMPARE(dialog->grayLabels[level]->text(), QString("not entered"));
            }
            QVERIFY(!ok->isEnabled());
            QVERIFY(ok->toolTip().contains("six levels"));
            const int chosen[kgraph::panelLevels] = {9, 8, 10, 8, 7, 8};
            for (int level = 0; level < kgraph::panelLevels; ++level) {
                dialog->numberBoxes[level]->setValue(chosen[level]);
                // One level entered moves no other, and the grays wait for all six.
                if (level + 1 < kgraph::panelLevels) {
                    QVERIFY(!ok->isEnabled());
                    QCOMPARE(dialog->numberBoxes[level + 1]->value(), 0);
                    QCOMPARE(grays(), (std::vector<unsigned char>{0, 36, 73, 109, 146, 182, 219, 255}));
                    QCOMPARE(pixels(main->grayscaledBitmap()), before);
                }
            }
            QVERIFY(ok->isEnabled());
            // All six given, the result shows them at once.
            QCOMPARE(grays(), convertersGrays("9,8,10,8,7,8"));
            QVERIFY(pixels(main->grayscaledBitmap()) != before);
            QCOMPARE(dialog->grayLabels[0]->text(), QString("gray 105"));
            QCOMPARE(dialog->grayLabels[5]->text(), QString("gray 237"));
            QCOMPARE(dialog->numberBoxes[0]->maximum(), kgraph::panelMixCount);
            if (!beforeShot.isEmpty())
                QVERIFY(dialog->grab().save(beforeShot + "/dialog.png"));
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        main->ActPanel->trigger();
        QVERIFY(modals->scripts.empty());
        QVERIFY(modals->messages.isEmpty());
        const std::vector<unsigned char> expected{0, 105, 145, 171, 200, 216, 237, 255};
        QCOMPARE(grays(), expected);
        QCOMPARE(grays(), convertersGrays("9,8,10,8,7,8"));
        QVERIFY(pixels(main->grayscaledBitmap()) != before);
        if (!beforeShot.isEmpty())
            QVERIFY(main->grab().save(beforeShot + "/after.png"));

        const pipeline::ConversionSettings settings = main->conversionSettings();
        QCOMPARE(std::vector<unsigned char>(settings.grays, settings.grays + 8), expected);
        modals->fileAnswers.push_back(file("panel.ini"));
        main->ActSaveSettings->trigger();
        const pipeline::ConversionSettings saved = pipeline::loadSettings(file("panel.ini").toStdString());
        QCOMPARE(std::vector<unsigned char>(saved.grays, saved.grays + 8), expected);
        QVERIFY(fileBytes(file("panel.ini")).contains("grays=0,105,145,171,200,216,237,255"));

        // Opened again, the dialog starts at the numbers that made them.
        modals->scripts.push_back([&](QDialog& shown) {
            PanelDialog* dialog = panelDialog(shown);
            const int chosen[kgraph::panelLevels] = {9, 8, 10, 8, 7, 8};
            for (int level = 0; level < kgraph::panelLevels; ++level)
                QCOMPARE(dialog->numberBoxes[level]->value(), chosen[level]);
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        main->ActPanel->trigger();
        QVERIFY(modals->scripts.empty());
    }

    // OK with nothing entered is no calibration: the grays stay as they are.
    void okWithoutInputChangesNothing()
    {
        const std::vector<unsigned char> before = grays();
        const QByteArray result = pixels(main->grayscaledBitmap());
        const std::string settings = main->document.settingsText();
        modals->scripts.push_back([](QDialog& shown) {
            PanelDialog* dialog = panelDialog(shown);
            dialog->buttons->button(QDialogButtonBox::Ok)->click();
            QTest::keyClick(dialog, Qt::Key_Return);
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            dialog->reject();
        });
        main->ActPanel->trigger();
        QVERIFY(modals->scripts.empty());
        QCOMPARE(grays(), before);
        QCOMPARE(pixels(main->grayscaledBitmap()), result);
        QCOMPARE(main->document.settingsText(), settings);
        QVERIFY(!formlib::settings()->contains("panelCalibration"));
    }

    // The calibration is the PV's: kept in the program's settings file, the
    // grays a run starts with and Reset puts back, until Nominal grays
    // forgets it.
    void calibrationSurvivesResetAndARestart()
    {
        const std::vector<unsigned char> calibrated = convertersGrays("9,8,10,8,7,8");
        const std::vector<unsigned char> nominal{0, 36, 73, 109, 146, 182, 219, 255};
        modals->scripts.push_back([](QDialog& shown) {
            PanelDialog* dialog = panelDialog(shown);
            const int chosen[kgraph::panelLevels] = {9, 8, 10, 8, 7, 8};
            for (int level = 0; level < kgraph::panelLevels; ++level)
                dialog->numberBoxes[level]->setValue(chosen[level]);
            dialog->buttons->button(QDialogButtonBox::Ok)->click();
        });
        main->ActPanel->trigger();
        QCOMPARE(grays(), calibrated);
        QCOMPARE(formlib::settings()->value("panelCalibration").toString(), QString("9,8,10,8,7,8"));
        main->EdtContrast->setText("150");
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QCOMPARE(grays(), calibrated);
        QCOMPARE(main->conversionSettings().adjustment.contrast, 100);

        stopMainWindow();
        QVERIFY(startMainWindow());
        QCOMPARE(grays(), calibrated);
        // The file saved with it is the converter's with its settings file.
        modals->fileAnswers.push_back(QString::fromStdString(testdata("photo/testorig-square.bmp")));
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QVERIFY(main->document.settingsText().find("grays=0,105,145,171,200,216,237,255\n") != std::string::npos);

        // Opened again, the dialog starts at the numbers kept; Nominal grays
        // forgets them, for this run and the next.
        modals->scripts.push_back([](QDialog& shown) {
            PanelDialog* dialog = panelDialog(shown);
            const int chosen[kgraph::panelLevels] = {9, 8, 10, 8, 7, 8};
            for (int level = 0; level < kgraph::panelLevels; ++level)
                QCOMPARE(dialog->numberBoxes[level]->value(), chosen[level]);
            dialog->nominalButton->click();
        });
        main->ActPanel->trigger();
        QVERIFY(modals->scripts.empty());
        QCOMPARE(grays(), nominal);
        QVERIFY(!formlib::settings()->contains("panelCalibration"));
        stopMainWindow();
        QVERIFY(startMainWindow());
        QCOMPARE(grays(), nominal);
        // A kept value that is no calibration is none.
        formlib::settings()->setValue("panelCalibration", "9,8,13,8,7,8");
        stopMainWindow();
        QVERIFY(startMainWindow());
        QCOMPARE(grays(), nominal);
    }

    // Undone, a calibration is forgotten for the PV too; redone, kept again.
    void undoneCalibrationIsForgotten()
    {
        modals->scripts.push_back([](QDialog& shown) {
            PanelDialog* dialog = panelDialog(shown);
            const int chosen[kgraph::panelLevels] = {9, 8, 10, 8, 7, 8};
            for (int level = 0; level < kgraph::panelLevels; ++level)
                dialog->numberBoxes[level]->setValue(chosen[level]);
            dialog->buttons->button(QDialogButtonBox::Ok)->click();
        });
        main->ActPanel->trigger();
        QCOMPARE(main->ActUndo->text(), QString("&Undo panel calibration"));
        main->ActUndo->trigger();
        QCOMPARE(grays(), (std::vector<unsigned char>{0, 36, 73, 109, 146, 182, 219, 255}));
        QVERIFY(!formlib::settings()->contains("panelCalibration"));
        main->ActRedo->trigger();
        QCOMPARE(grays(), convertersGrays("9,8,10,8,7,8"));
        QCOMPARE(formlib::settings()->value("panelCalibration").toString(), QString("9,8,10,8,7,8"));
    }

    // In the window's right-click menu, as the other dialogs of Options.
    void panelCalibrationIsInTheRightClickMenu()
    {
        QVERIFY(main->actions().contains(main->ActPanel));
    }

    void cancelChangesNothing()
    {
        const std::vector<unsigned char> before = grays();
        const QByteArray result = pixels(main->grayscaledBitmap());
        modals->scripts.push_back([](QDialog& shown) {
            PanelDialog* dialog = panelDialog(shown);
            dialog->numberBoxes[2]->setValue(12);
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        main->ActPanel->trigger();
        QVERIFY(modals->scripts.empty());
        QCOMPARE(grays(), before);
        QCOMPARE(pixels(main->grayscaledBitmap()), result);
    }

    // Saved from the dialog as the converter's --calibration-picture writes
    // it, as a device file or a bitmap by the name's extension.
    void calibrationPictureIsSavedFromTheDialog()
    {
        modals->fileAnswers.push_back(file("panel"));
        modals->fileAnswers.push_back(file("panel.bmp"));
        modals->scripts.push_back([](QDialog& shown) {
            PanelDialog* dialog = panelDialog(shown);
            QVERIFY(dialog->saveButton->isEnabled());
            QTest::mouseClick(dialog->saveButton, Qt::LeftButton);
            QTest::mouseClick(dialog->saveButton, Qt::LeftButton);
            QTest::mouseClick(dialog->buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        main->ActPanel->trigger();
        QVERIFY(modals->scripts.empty());
        QVERIFY(modals->messages.isEmpty());
        pipeline::saveCalibrationPicture(dir->path("engine.kgs"), pipeline::SaveKind::DevicePicture);
        pipeline::saveCalibrationPicture(dir->path("engine.bmp"), pipeline::SaveKind::Bitmap);
        QCOMPARE(fileBytes(file("panel.kgs")), fileBytes(file("engine.kgs")));
        QCOMPARE(fileBytes(file("panel.bmp")), fileBytes(file("engine.bmp")));
        QVERIFY(!fileBytes(file("panel.kgs")).isEmpty());
    }
};

QTEST_MAIN(PanelTest)
#include "panel_test.moc"
