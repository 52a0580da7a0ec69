// Undo and redo of every change of the settings in the main window, run for
// real under the offscreen platform: 50 mixed changes taken back one by one
// and made again, each state's saves equal to the converter's with that
// state's own settings file, and the shortcuts the window's in its fields.

#include "colors_unit.h"
#include "formlib.h"
#include "grayscalefactors_unit.h"
#include "largeview.h"
#include "main_unit.h"
#include "paneldialog.h"
#include "support.h"
#include "viewtestsupport.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <functional>
#include <vector>

using namespace testsupport;
using namespace viewtestsupport;

namespace {

QByteArray fileBytes(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

class HistoryTest : public QObject, private MainWindowFixture {
    Q_OBJECT

private:
    QString input;
    int saved = 0;

    // Saves the state shown as both kinds and its settings file, through
    // the window's commands, and has the converter convert the picture with
    // that settings file: the bytes must be the same.
    void savesEqualTheConverters()
    {
        const QString stem = file(QStringLiteral("state%1").arg(++saved));
        modals->fileAnswers.push_back(stem + ".ini");
        main->ActSaveSettings->trigger();
        modals->fileAnswers.push_back(stem + ".kgs");
        main->ActSaveKGS->trigger();
        modals->fileAnswers.push_back(stem + ".bmp");
        main->ActSaveBMP->trigger();
        QVERIFY2(modals->messages.isEmpty(), qPrintable(modals->messages.join('\n')));
#ifdef SHADEPORT_CONVERT
        for (const QString kind : {"kgs", "bmp"}) {
            QProcess converter;
            converter.start(SHADEPORT_CONVERT, {"--settings", stem + ".ini", "-t", kind, "-o",
                                                stem + "-converter." + kind, input});
            QVERIFY(converter.waitForFinished(30000));
            QVERIFY2(converter.exitCode() == 0, converter.readAllStandardError().constData());
            const QByteArray window = fileBytes(stem + "." + kind);
            QVERIFY(!window.isEmpty());
            QVERIFY2(window == fileBytes(stem + "-converter." + kind), qPrintable(stem + "." + kind));
        }
#endif
    }

    void setField(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    // The mixed changes, as a user makes them: typed fields, the check box,
    // the dialogs, Reset, Spread levels, a settings file, the calibration.
    std::vector<std::function<void(int)>> changes()
    {
        return {
            [this](int i) { setField(main->EdtContrast, QString::number(60 + i * 7)); },
            [this](int i) { setField(main->EdtBrightness, QString::number(i % 40)); },
            [this](int) { QTest::mouseClick(main->ChkFloydSteinberg, Qt::LeftButton); },
            [this](int i) {
                modals->scripts.push_back([i](QDialog&) {
                    FrmColors->VleColors->setValue(3, QString::number(40 + i));
                    FrmColors->BtnOK->click();
                });
                QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
            },
            [this](int i) {
                modals->scripts.push_back([i](QDialog&) {
                    FrmGrayscaleFactors->EdtRedFactor->setText(QString::number(0.2 + i * 0.01, 'f', 3));
                    FrmGrayscaleFactors->BtnOKClick();
                });
                QTest::mouseClick(main->BtnAdjustFactors, Qt::LeftButton);
            },
            [this](int) { QTest::mouseClick(main->BtnSpreadLevels, Qt::LeftButton); },
            [this](int i) {
                const QString settings = file(QStringLiteral("load%1.ini").arg(i));
                QFile out(settings);
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write(QStringLiteral("contrast=%1\nmethod=atkinson\ngamma=%2\n").arg(200 + i).arg(0.8 + i * 0.01, 0, 'f', 2).toUtf8());
                out.close();
                modals->fileAnswers.push_back(settings);
                main->ActLoadSettings->trigger();
            },
            [this](int i) {
                modals->scripts.push_back([i](QDialog& shown) {
                    auto& dialog = static_cast<PanelDialog&>(shown);
                    for (int level = 0; level < kgraph::panelLevels; ++level)
                        dialog.numberBoxes[level]->setValue(1 + (i + level) % 12);
                    dialog.buttons->button(QDialogButtonBox::Ok)->click();
                });
                main->ActPanel->trigger();
            },
            [this](int) { QTest::mouseClick(main->BtnReset, Qt::LeftButton); },
        };
    }

private slots:
    void initTestCase() { isolateSettings(); }

    void init()
    {
        clearSettings();
        QVERIFY(startMainWindow());
        FrmColors = new TFrmColors(main);
        FrmGrayscaleFactors = new TFrmGrayscaleFactors(main);
        input = QString::fromStdString(testdata("photo/testorig-square.bmp"));
        modals->fileAnswers.push_back(input);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        saved = 0;
    }

    void cleanup()
    {
        stopMainWindow();
        FrmColors = nullptr;
        FrmGrayscaleFactors = nullptr;
    }

    // 50 changes of every kind, each one step named for what it was;
    // undone to the start and redone to the end, every state is the one it
    // was, on the screen and in the files the window saves.
    void fiftyMixedChangesUndoneAndRedone()
    {
        const auto kinds = changes();
        std::vector<std::string> states{main->document.settingsText()};
        std::vector<QString> fields{main->EdtContrast->text()};
        for (int i = 0; i < 50; ++i) {
            const std::size_t before = main->document.undoSteps().size();
            kinds[i % kinds.size()](i);
            QVERIFY2(modals->messages.isEmpty(), qPrintable(modals->messages.join('\n')));
            const std::string now = main->document.settingsText();
            if (now == states.back())
                continue;
            QCOMPARE(main->document.undoSteps().size(), before + 1);
            states.push_back(now);
            fields.push_back(main->EdtContrast->text());
        }
        QVERIFY2(states.size() > 45, qPrintable(QString::number(states.size())));
        QCOMPARE(main->document.undoSteps().size(), states.size() - 1);
        QVERIFY(main->ActUndo->text().startsWith("&Undo "));
        savesEqualTheConverters();
        for (std::size_t i = states.size() - 1; i-- > 0;) {
            const QString name = main->ActUndo->text().mid(6);
            QTest::keyClick(main, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(main->document.settingsText(), states[i]);
            QCOMPARE(main->EdtContrast->text(), fields[i]);
            QCOMPARE(main->ActRedo->text(), "&Redo " + name);
            QCOMPARE(main->StbMain->currentMessage(), "Undone: " + name + ".");
            savesEqualTheConverters();
        }
        // Greyed, it says why; asked all the same, it says so.
        QVERIFY(!main->ActUndo->isEnabled());
        QVERIFY(main->ActUndo->statusTip().startsWith("Nothing to undo"));
        main->ActUndoClick();
        QCOMPARE(main->StbMain->currentMessage(), QString("Nothing to undo."));
        for (std::size_t i = 1; i < states.size(); ++i) {
            if (i % 2)
                QTest::keyClick(main, Qt::Key_Y, Qt::ControlModifier);
            else
                QTest::keyClick(main, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(main->document.settingsText(), states[i]);
            if (i % 5 == 0 || i + 1 == states.size())
                savesEqualTheConverters();
        }
        QVERIFY(!main->ActRedo->isEnabled());
        // A new change after an undo forgets what could be redone.
        QTest::keyClick(main, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(main->ActRedo->isEnabled());
        QTest::mouseClick(main->ChkFloydSteinberg, Qt::LeftButton);
        QVERIFY(!main->ActRedo->isEnabled());
        QCOMPARE(main->ActUndo->text(), QString("&Undo Floyd-Steinberg dithering"));
    }

    // In a field, Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y are the window's undo and
    // redo, never the field's own; keys typed one after another are one step.
    void shortcutsInAFieldAreTheWindows()
    {
        QLineEdit* contrast = main->EdtContrast;
        contrast->setFocus();
        contrast->selectAll();
        QTest::keyClicks(contrast, "250");
        QCOMPARE(main->document.undoSteps().size(), std::size_t{1});
        QCOMPARE(main->ActUndo->text(), QString("&Undo contrast"));
        QTest::keyClick(main->EdtBrightness, Qt::Key_Up);
        QCOMPARE(main->ActUndo->text(), QString("&Undo brightness"));
        contrast->setFocus();
        QTest::keyClick(contrast, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(main->EdtBrightness->text(), QString("0"));
        QCOMPARE(contrast->text(), QString("250"));
        QTest::keyClick(contrast, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(contrast->text(), QString("100"));
        QCOMPARE(main->conversionSettings().adjustment.contrast, 100);
        QTest::keyClick(contrast, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(contrast->text(), QString("250"));
        QTest::keyClick(main->EdtPVFileName, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(main->EdtBrightness->text(), QString("1"));
        QCOMPARE(main->EdtPVFileName->text(), QString("testorig-square"));
        // An undo leaves no field holding a refused value.
        contrast->setText("5000");
        QTest::keyClick(contrast, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(main->notConvertedReason().empty());
        QCOMPARE(contrast->text(), QString("250"));
        // The large view takes them too.
        main->ActLargeView->trigger();
        QTest::keyClick(static_cast<QWidget*>(main->largeView()), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(contrast->text(), QString("100"));
        QVERIFY(modals->messages.isEmpty());
    }

    // A fit chosen in the menu, and one a settings file gives, are steps
    // too: undone, the open picture is fitted as it was, and its saves are
    // the converter's with the settings file of each state.
    void fitChangesAreUndoneWithThePicture()
    {
        main->setNonSquarePictures(pipeline::FitChoice::Crop);
        input = file("wide.bmp");
        writeBitmap(input.toStdString(), 200, 120, varied);
        modals->fileAnswers.push_back(input);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QVERIFY(main->pictureLoaded());
        const std::size_t steps = main->document.undoSteps().size();
        const std::string cropped = main->document.settingsText();
        const QImage croppedPane = main->ImgOriginal->image();
        main->MnuNonSquare->actions().at(2)->trigger(); // pad
        QCOMPARE(main->document.undoSteps().size(), steps + 1);
        QCOMPARE(main->ActUndo->text(), QString("&Undo non-square pictures"));
        const std::string padded = main->document.settingsText();
        QVERIFY(padded != cropped);
        savesEqualTheConverters();
        QTest::keyClick(main, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(main->document.settingsText(), cropped);
        QCOMPARE(main->nonSquarePictures(), pipeline::FitChoice::Crop);
        QVERIFY(main->GrpNonSquare->actions().at(1)->isChecked());
        QCOMPARE(main->ImgOriginal->image(), croppedPane);
        savesEqualTheConverters();
        QTest::keyClick(main, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(main->document.settingsText(), padded);
        // A settings file's fit, with other keys.
        QFile out(file("fit.ini"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("fit=crop\ncontrast=170\n");
        out.close();
        modals->fileAnswers.push_back(file("fit.ini"));
        main->ActLoadSettings->trigger();
        QCOMPARE(main->conversionSettings().fit, pipeline::Fit::Crop);
        QTest::keyClick(main, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(main->document.settingsText(), padded);
        savesEqualTheConverters();
        QVERIFY(modals->messages.isEmpty());
    }

    // At least 50 steps are kept.
    void manyStepsAreKept()
    {
        for (int i = 0; i < 120; ++i)
            QTest::mouseClick(main->ChkFloydSteinberg, Qt::LeftButton);
        QCOMPARE(main->document.undoSteps().size(), pipeline::Document::mostSteps);
        QVERIFY(pipeline::Document::mostSteps >= 50);
    }
};

QTEST_MAIN(HistoryTest)
#include "history_test.moc"
