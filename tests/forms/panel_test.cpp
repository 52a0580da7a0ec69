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
            // It starts at the mixes nearest the default grays.
            int nearest[kgraph::panelLevels];
            const unsigned char defaults[8] = {0, 36, 73, 109, 146, 182, 219, 255};
            kgraph::panelNumbersNearest(defaults, nearest);
            for (int level = 0; level < kgraph::panelLevels; ++level)
                QCOMPARE(dialog->numberBoxes[level]->value(), nearest[level]);
            const int chosen[kgraph::panelLevels] = {9, 8, 10, 8, 7, 8};
            for (int level = 0; level < kgraph::panelLevels; ++level)
                dialog->numberBoxes[level]->setValue(chosen[level]);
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
