// File > Convert several pictures, run for real under the offscreen
// platform: a batch of mixed files gives the converter's batch, file for
// file and byte for byte, with the program's own settings file, refuses
// what the converter refuses with its words, and Cancel leaves the
// pictures not yet started.

#include "batchdialog.h"
#include "formlib.h"
#include "main_unit.h"
#include "support.h"
#include "viewtestsupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <set>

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

BatchDialog* batchDialog(QDialog& shown)
{
    auto* dialog = dynamic_cast<BatchDialog*>(&shown);
    if (!dialog)
        qFatal("not the batch dialog");
    return dialog;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

class BatchTest : public QObject, private MainWindowFixture {
    Q_OBJECT

private:
    QString folder(const QString& name) const
    {
        const QString made = file(name);
        QDir().mkpath(made);
        return made;
    }

    // Pictures of every kind the batch meets: bitmaps, a PNG, a JPEG, a
    // device file, one not square, a damaged one, and two whose outputs
    // would be one file.
    QStringList mixedPictures(const QString& where)
    {
        QStringList inputs;
        const QString square = where + "/square.bmp";
        writeGradientBitmap(square.toStdString(), 120, 120);
        inputs << square;
        QImage picture(QSize(90, 90), QImage::Format_RGB32);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 90; ++x)
                picture.setPixel(x, y, qRgb(x * 3, y * 2, (x * y) % 256));
        picture.save(where + "/colours.png");
        picture.save(where + "/photo.jpg", "JPEG", 90);
        inputs << where + "/colours.png" << where + "/photo.jpg";
        const QString wide = where + "/wide.bmp";
        writeGradientBitmap(wide.toStdString(), 200, 100);
        inputs << wide;
        QFile damaged(where + "/damaged.png");
        damaged.open(QIODevice::WriteOnly);
        damaged.write(fileBytes(where + "/colours.png").left(60));
        damaged.close();
        inputs << damaged.fileName();
        // Its output is the one colours.png writes.
        picture.save(where + "/colours.jpg", "JPEG", 90);
        inputs << where + "/colours.jpg";
        inputs << where + "/missing.bmp";
        return inputs;
    }

    // The batch run through the dialog the File menu opens.
    void runBatch(const QStringList& inputs, const QString& output, BatchDialog::Kinds kinds, QStringList* refusals,
                  int* written)
    {
        modals->scripts.push_back([&](QDialog& shown) {
            BatchDialog* dialog = batchDialog(shown);
            dialog->addInputs(inputs);
            dialog->setOutputFolder(output);
            dialog->setKinds(kinds);
            QVERIFY(dialog->convertButton->isEnabled());
            dialog->convertButton->click();
            QVERIFY(dialog->running());
            QVERIFY(!dialog->closeButton->isEnabled());
            QVERIFY(dialog->cancelButton->isEnabled());
            dialog->waitForFinished();
            QCOMPARE(dialog->progress->value(), dialog->progress->maximum());
            for (int row = 0; row < dialog->refusalList->count(); ++row)
                *refusals << dialog->refusalList->item(row)->text();
            *written = dialog->convertedCount();
            QVERIFY(dialog->closeButton->isEnabled());
            dialog->closeButton->click();
        });
        main->ActConvertBatch->trigger();
        QVERIFY(modals->scripts.empty());
    }

private slots:
    void initTestCase() { isolateSettings(); }

    void init()
    {
        clearSettings();
        QVERIFY(startMainWindow());
    }

    void cleanup() { stopMainWindow(); }

    // The program's settings, saved, and the converter's batch with them:
    // the same files, the same bytes, the same refusals in its words.
    void batchOfMixedFilesIsTheConvertersBatch()
    {
#ifndef SHADEPORT_CONVERT
        QSKIP("the converter is not built");
#else
        main->EdtContrast->setText("140");
        main->EdtBrightness->setText("7");
        main->setNonSquarePictures(pipeline::FitChoice::Refuse);
        modals->fileAnswers.push_back(file("program.ini"));
        main->ActSaveSettings->trigger();
        const QStringList inputs = mixedPictures(folder("in"));
        const QString out = folder("out");
        QStringList refusals;
        int written = 0;
        runBatch(inputs, out, BatchDialog::Both, &refusals, &written);
        QVERIFY(modals->messages.isEmpty());

        const QString kgs = folder("converter-kgs");
        const QString bmp = folder("converter-bmp");
        QStringList converterLines;
        for (const auto& [kind, where] : {std::pair<QString, QString>{"kgs", kgs}, {"bmp", bmp}}) {
            QProcess converter;
            converter.start(SHADEPORT_CONVERT, QStringList{"--settings", file("program.ini"), "-t", kind, "-o",
                                                           where + "/"} + inputs);
            QVERIFY(converter.waitForFinished(60000));
            QCOMPARE(converter.exitCode(), 1);
            converterLines << QString::fromUtf8(converter.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        }
        // Every file the converter wrote, and nothing else, with its bytes.
        QStringList expected = filesIn(kgs) + filesIn(bmp);
        expected.sort();
        QCOMPARE(filesIn(out), expected);
        QCOMPARE(written, expected.size());
        for (const QString& name : filesIn(kgs))
            QVERIFY2(fileBytes(out + "/" + name) == fileBytes(kgs + "/" + name), qPrintable(name));
        for (const QString& name : filesIn(bmp))
            QVERIFY2(fileBytes(out + "/" + name) == fileBytes(bmp + "/" + name), qPrintable(name));
        QVERIFY(expected.contains("square.kgs") && expected.contains("photo.bmp"));
        // The refusals are the converter's lines, the output folder aside.
        for (QString& line : converterLines)
            line.replace(kgs + "/", out + "/").replace(bmp + "/", out + "/");
        QCOMPARE(std::multiset<QString>(refusals.begin(), refusals.end()),
                 std::multiset<QString>(converterLines.begin(), converterLines.end()));
        QVERIFY(refusals.size() >= 8);
#endif
    }

    // A folder adds its pictures, by the formats' extensions; an input is
    // never overwritten, however the output folder is chosen.
    void folderOfPicturesNeverLosesAnInput()
    {
        const QString in = folder("pictures");
        mixedPictures(in);
        QFile note(in + "/notes.txt");
        note.open(QIODevice::WriteOnly);
        note.write("not a picture");
        note.close();
        // A device file in the folder: its output beside it is itself.
        writeGradientBitmap((in + "/ready.bmp").toStdString(), 64, 64);
        QProcess converter;
        QStringList refusals;
        int written = 0;
        modals->scripts.push_back([&](QDialog& shown) {
            BatchDialog* dialog = batchDialog(shown);
            dialog->addFolder(in);
            QVERIFY(!dialog->inputs().contains(in + "/notes.txt"));
            QVERIFY(dialog->inputs().contains(in + "/colours.png"));
            dialog->setOutputFolder(in);
            dialog->setKinds(BatchDialog::Bitmaps);
            dialog->start();
            dialog->waitForFinished();
            for (int row = 0; row < dialog->refusalList->count(); ++row)
                refusals << dialog->refusalList->item(row)->text();
            written = dialog->convertedCount();
            dialog->closeButton->click();
        });
        const QByteArray square = fileBytes(in + "/square.bmp");
        main->ActConvertBatch->trigger();
        QVERIFY(modals->scripts.empty());
        // square.bmp would be written onto itself: refused, kept.
        QCOMPARE(fileBytes(in + "/square.bmp"), square);
        QVERIFY2(refusals.filter("square.bmp: the output " + in + "/square.bmp would overwrite the input itself").size() == 1,
                 qPrintable(refusals.join('\n')));
        QVERIFY(written >= 2);
        QVERIFY(QFileInfo::exists(in + "/colours.bmp"));
        // Remembered for the next batch.
        BatchDialog again(main);
        QCOMPARE(again.outputField->text(), in);
        QCOMPARE(again.kindBox->currentIndex(), int(BatchDialog::Bitmaps));
    }

    // Cancel leaves the pictures not yet started; those written are the
    // converter's, and the dialog says how many of each.
    void cancelLeavesThePicturesNotStarted()
    {
        const QString in = folder("many");
        QStringList inputs;
        for (int i = 0; i < 200; ++i) {
            const QString name = in + QStringLiteral("/p%1.bmp").arg(i, 3, 10, QChar('0'));
            writeGradientBitmap(name.toStdString(), 160 + i % 7, 160 + i % 7);
            inputs << name;
        }
        const QString out = folder("many-out");
        int converted = 0, cancelled = 0, refused = 0;
        QString summary;
        modals->scripts.push_back([&](QDialog& shown) {
            BatchDialog* dialog = batchDialog(shown);
            dialog->jobs = 1;
            dialog->addInputs(inputs);
            dialog->setOutputFolder(out);
            dialog->setKinds(BatchDialog::DevicePictures);
            dialog->start();
            // Escape while it runs cancels, and the dialog stays.
            QTest::keyClick(dialog, Qt::Key_Escape);
            QVERIFY(dialog->isVisible() || dialog->running());
            dialog->waitForFinished();
            converted = dialog->convertedCount();
            cancelled = dialog->cancelledCount();
            // The bar stops where Cancel left it.
            QCOMPARE(dialog->progress->value(), dialog->convertedCount() + dialog->refusedCount());
            QVERIFY(dialog->progress->value() < dialog->progress->maximum());
            refused = dialog->refusedCount();
            summary = dialog->summary->text();
            dialog->closeButton->click();
        });
        main->ActConvertBatch->trigger();
        QVERIFY(cancelled > 0);
        QCOMPARE(converted + cancelled + refused, 200);
        QCOMPARE(refused, 0);
        QCOMPARE(filesIn(out).size(), converted);
        QVERIFY2(summary.contains(QStringLiteral("%1 left by Cancel").arg(cancelled)), qPrintable(summary));
        // No temporary file is left behind.
        for (const QString& name : filesIn(out))
            QVERIFY2(name.endsWith(".kgs"), qPrintable(name));
#ifdef SHADEPORT_CONVERT
        const QString name = filesIn(out).value(0);
        if (!name.isEmpty()) {
            QProcess converter;
            converter.start(SHADEPORT_CONVERT, {"-o", file("one.kgs"), in + "/" + QString(name).replace(".kgs", ".bmp")});
            QVERIFY(converter.waitForFinished(30000));
            QCOMPARE(fileBytes(out + "/" + name), fileBytes(file("one.kgs")));
        }
#endif
    }

    // Convert waits for pictures and a folder, and says why.
    void convertSaysWhatItWaitsFor()
    {
        BatchDialog dialog(main);
        QVERIFY(!dialog.convertButton->isEnabled());
        QVERIFY(dialog.convertButton->toolTip().startsWith("Add the pictures"));
        dialog.addInputs({file("a.bmp")});
        QVERIFY(dialog.convertButton->toolTip().startsWith("Choose the folder"));
        dialog.setOutputFolder(file("nowhere"));
        QVERIFY(dialog.convertButton->toolTip().endsWith("is no folder."));
        dialog.setOutputFolder(folder("somewhere"));
        QVERIFY(dialog.convertButton->isEnabled());
        QVERIFY(!dialog.cancelButton->isEnabled());
        // A field holding a refused value greys the command, saying why.
        main->EdtContrast->setText("5000");
        QVERIFY(!main->ActConvertBatch->isEnabled());
        QVERIFY(main->ActConvertBatch->statusTip().startsWith("Contrast: '5000'"));
    }
};

QTEST_MAIN(BatchTest)
#include "batch_test.moc"
