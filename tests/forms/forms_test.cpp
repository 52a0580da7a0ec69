// The forms, run for real under the offscreen platform; every modal showing
// is answered by a script.

#include "colors_unit.h"
#include "formlib.h"
#include "grayscalefactors_unit.h"
#include "main_unit.h"
#include "pipeline/pipeline.h"
#include "support.h"

#include <QApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QToolButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <deque>
#include <functional>
#include <optional>

using namespace testsupport;

namespace {

struct ShownMessage {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
};

// Answers every modal showing from queues the test fills.
class ScriptedModals : public formlib::Modals {
public:
    std::vector<ShownMessage> messages;
    std::deque<std::optional<QString>> fileAnswers;
    std::vector<QString> fileFilters;
    std::deque<bool> questionAnswers;
    std::vector<QString> questions;
    std::deque<std::function<void(QDialog&)>> dialogScripts;

    void message(QWidget*, const QString& caption, const QString& text, QMessageBox::Icon icon) override
    {
        messages.push_back({caption, text, icon});
    }
    bool ask(QWidget*, const QString&, const QString& text) override
    {
        questions.push_back(text);
        if (questionAnswers.empty())
            return false;
        const bool answer = questionAnswers.front();
        questionAnswers.pop_front();
        return answer;
    }
    bool chooseFile(QWidget*, formlib::FileDialog& dialog) override
    {
        fileFilters.push_back(dialog.qtFilter());
        if (fileAnswers.empty())
            return false;
        const auto answer = fileAnswers.front();
        fileAnswers.pop_front();
        if (!answer)
            return false;
        dialog.fileName = *answer;
        return true;
    }
    void showModal(QDialog& dialog) override
    {
        std::function<void(QDialog&)> script;
        if (!dialogScripts.empty()) {
            script = dialogScripts.front();
            dialogScripts.pop_front();
        }
        // A script that forgets to close the dialog must not hang the tests.
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, &dialog, [&dialog] { dialog.close(); });
        safety.start(5000);
        QTimer::singleShot(0, &dialog, [&dialog, script] {
            if (script)
                script(dialog);
            else
                dialog.close();
        });
        dialog.exec();
    }
    QString lastMessage() const { return messages.empty() ? QString() : messages.back().text; }
};

QString path(const TempDir& dir, const QString& name)
{
    return QString::fromStdString(dir.path(name.toStdString()));
}

QRgb pixelOf(const formlib::PictureImage* image, int x, int y)
{
    return image->image().pixel(x, y);
}

} // namespace

class FormsTest : public QObject {
    Q_OBJECT

private:
    ScriptedModals* modals = nullptr;
    TFrmMain* main = nullptr;
    TempDir* dir = nullptr;

    QString squareBitmap(const QString& name = "photo.BMP", int side = 100)
    {
        const QString file = path(*dir, name);
        writeGradientBitmap(file.toStdString(), side, side);
        return file;
    }
    void open(const QString& file)
    {
        modals->fileAnswers.push_back(file);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
    }
    // Types text into a field as the user would.
    void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    void clear(QLineEdit* edit)
    {
        edit->setFocus();
        edit->end(false);
        while (!edit->text().isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
    }

private slots:
    void init()
    {
        modals = new ScriptedModals;
        formlib::Modals::install(modals);
        formlib::setApplicationTitle("Shadeport for PV");
        dir = new TempDir;
        main = FrmMain = new TFrmMain(nullptr);
        FrmGrayscaleFactors = new TFrmGrayscaleFactors(FrmMain);
        FrmColors = new TFrmColors(FrmMain);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
    }

    void cleanup()
    {
        delete main;
        main = FrmMain = nullptr;
        FrmGrayscaleFactors = nullptr;
        FrmColors = nullptr;
        formlib::Modals::install(nullptr);
        delete modals;
        delete dir;
    }

    void startState()
    {
        QCOMPARE(main->windowTitle(), QString("Shadeport for PV"));
        QCOMPARE(main->size(), QSize(526, 387));
        QVERIFY(!main->BtnSaveKGS->isEnabled());
        QVERIFY(!main->BtnSaveBMP->isEnabled());
        QVERIFY(main->ImgOriginal->isBlank());
        QVERIFY(main->ImgGrayscale->isBlank());
        QCOMPARE(main->EdtContrast->text(), QString("100"));
        QCOMPARE(main->EdtBrightness->text(), QString("0"));
        QVERIFY(main->ChkFloydSteinberg->isChecked());
        QVERIFY(main->EdtFileName->isReadOnly());
        QCOMPARE(main->UpdContrast->minimum(), 0);
        QCOMPARE(main->UpdContrast->maximum(), 1000);
        QCOMPARE(main->UpdBrightness->minimum(), -2560);
        QCOMPARE(main->UpdBrightness->maximum(), 100);
        const RGBQUAD* entries = kgraph::colortableEntries(*main->colorTable.get());
        QCOMPARE(int(entries[1].rgbBlue), 36);
        QCOMPARE(int(entries[7].rgbBlue), 255);
        QVERIFY(main->originalBitmap.pixels.empty());

        // Nothing converts and nothing complains before a picture is open.
        QTest::mouseClick(main->UpdContrast->findChildren<QToolButton*>().first(), Qt::LeftButton);
        QCOMPARE(main->EdtContrast->text(), QString("101"));
        clear(main->EdtBrightness);
        type(main->EdtBrightness, "7");
        QTest::mouseClick(main->ChkFloydSteinberg, Qt::LeftButton);
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QCOMPARE(main->conversionCount(), 0);
        QVERIFY(modals->messages.empty());
        QVERIFY(main->ImgGrayscale->isBlank());
        QCOMPARE(main->EdtBrightness->text(), QString("0"));
        QVERIFY(main->ChkFloydSteinberg->isChecked());
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("BtnFileOpen") << "BtnFileOpen" << QRect(495, 6, 23, 25) << "...";
        QTest::newRow("EdtFileName") << "EdtFileName" << QRect(48, 8, 439, 21) << "";
        QTest::newRow("EdtPVFileName") << "EdtPVFileName" << QRect(92, 42, 293, 21) << "";
        QTest::newRow("BtnSaveKGS") << "BtnSaveKGS" << QRect(397, 40, 121, 25) << "Save as KGS file";
        QTest::newRow("BtnSaveBMP") << "BtnSaveBMP" << QRect(397, 71, 121, 25) << "Save as BMP file";
        QTest::newRow("GpbImage") << "GpbImage" << QRect(8, 78, 377, 300) << "Picture";
        QTest::newRow("Button1") << "Button1" << QRect(397, 322, 121, 25) << "About...";
        QTest::newRow("BtnClose") << "BtnClose" << QRect(397, 353, 121, 25) << "Close";
        QTest::newRow("ImgOriginal") << "ImgOriginal" << QRect(16, 43, 160, 146) << "";
        QTest::newRow("ImgGrayscale") << "ImgGrayscale" << QRect(200, 43, 160, 146) << "";
        QTest::newRow("EdtContrast") << "EdtContrast" << QRect(84, 205, 53, 21) << "100";
        QTest::newRow("UpdContrast") << "UpdContrast" << QRect(137, 205, 15, 21) << "";
        QTest::newRow("EdtBrightness") << "EdtBrightness" << QRect(84, 236, 53, 21) << "0";
        QTest::newRow("UpdBrightness") << "UpdBrightness" << QRect(137, 236, 15, 21) << "";
        QTest::newRow("BtnAdjustColors") << "BtnAdjustColors" << QRect(184, 203, 176, 25) << "Adjust colors";
        QTest::newRow("BtnAdjustFactors") << "BtnAdjustFactors" << QRect(184, 234, 176, 25)
                                          << "Adjust grayscale conversion";
        QTest::newRow("ChkFloydSteinberg") << "ChkFloydSteinberg" << QRect(16, 269, 160, 17)
                                           << "Floyd-Steinberg dithering";
        QTest::newRow("BtnReset") << "BtnReset" << QRect(264, 265, 96, 25) << "Reset";
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        const std::map<QString, QWidget*> controls{
            {"BtnFileOpen", main->BtnFileOpen},     {"EdtFileName", main->EdtFileName},
            {"EdtPVFileName", main->EdtPVFileName}, {"BtnSaveKGS", main->BtnSaveKGS},
            {"BtnSaveBMP", main->BtnSaveBMP},       {"GpbImage", main->GpbImage},
            {"Button1", main->Button1},             {"BtnClose", main->BtnClose},
            {"ImgOriginal", main->ImgOriginal},     {"ImgGrayscale", main->ImgGrayscale},
            {"EdtContrast", main->EdtContrast},     {"UpdContrast", main->UpdContrast},
            {"EdtBrightness", main->EdtBrightness}, {"UpdBrightness", main->UpdBrightness},
            {"BtnAdjustColors", main->BtnAdjustColors}, {"BtnAdjustFactors", main->BtnAdjustFactors},
            {"ChkFloydSteinberg", main->ChkFloydSteinberg}, {"BtnReset", main->BtnReset}};
        QWidget* control = controls.at(name);
        QCOMPARE(control->geometry(), geometry);
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            text = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            text = edit->text();
        else if (auto* group = qobject_cast<QGroupBox*>(control))
            text = group->title();
        QCOMPARE(text, caption);
    }

    void tabOrder()
    {
        const QList<QWidget*> expected{main->EdtFileName,     main->BtnFileOpen,      main->EdtContrast,
                                       main->EdtBrightness,   main->BtnAdjustColors,  main->BtnAdjustFactors,
                                       main->UpdContrast,     main->UpdBrightness,    main->ChkFloydSteinberg,
                                       main->BtnReset,        main->BtnSaveKGS,       main->BtnSaveBMP,
                                       main->BtnClose,        main->Button1,          main->EdtPVFileName};
        QWidget* current = main->EdtFileName;
        for (int i = 1; i < expected.size(); ++i) {
            QWidget* next = current->nextInFocusChain();
            while (!expected.contains(next))
                next = next->nextInFocusChain();
            QCOMPARE(next, expected[i]);
            current = next;
        }
    }

    void aboutBox()
    {
        QTest::mouseClick(main->Button1, Qt::LeftButton);
        QCOMPARE(modals->messages.size(), std::size_t{1});
        const ShownMessage& about = modals->messages.front();
        QCOMPARE(about.caption, QString("About Shadeport for PV"));
        QCOMPARE(about.icon, QMessageBox::Information);
        const QStringList lines = about.text.split('\n');
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.first(), QString("Shadeport for PV v1.05"));
        QCOMPARE(lines[4], QString());
        QCOMPARE(lines[6], QString());
        QCOMPARE(lines.last(), QString("Use this program to export grayscaled pictures for Slateview."));
    }

    void closeButtonAndCloseBox()
    {
        QTest::mouseClick(main->BtnClose, Qt::LeftButton);
        QVERIFY(!main->isVisible());
        main->show();
        main->close();
        QVERIFY(!main->isVisible());
        QVERIFY(modals->messages.empty());
    }

    void errorBox_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("exclamation") << "File is not a valid KPV file!" << "File is not a valid KPV file!";
        QTest::newRow("parenthesis") << "Wrong size relation (required: 1:1, given: 4:3)"
                                     << "Wrong size relation (required: 1:1, given: 4:3)";
        QTest::newRow("full stop") << "GSBitmap: RLE compression not yet supported."
                                   << "GSBitmap: RLE compression not yet supported.";
        QTest::newRow("letter") << "Unknown exception occured" << "Unknown exception occured.";
        QTest::newRow("empty") << "" << "";
    }

    void errorBox()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        formlib::guarded(main, [&] { throw std::runtime_error(message.toStdString()); });
        QCOMPARE(modals->messages.size(), std::size_t{1});
        QCOMPARE(modals->messages.front().caption, QString("Shadeport for PV"));
        QCOMPARE(modals->messages.front().icon, QMessageBox::Critical);
        QCOMPARE(modals->lastMessage(), shown);
    }

    void dispatchTurnsEverythingIntoTheLibraryException()
    {
        // What leaves the dispatch is always the form library's exception:
        // the engine's carries its message, the library's own keeps its type.
        auto leaving = [](const std::function<void()>& handler) -> QString {
            try {
                formlib::dispatch(handler);
            } catch (const platform::EConvertError& error) {
                return "conversion: " + QString::fromStdString(error.message());
            } catch (const platform::Exception& error) {
                return "library: " + QString::fromStdString(error.message());
            } catch (...) {
            }
            return "other";
        };
        QCOMPARE(leaving([] { throw std::runtime_error("GSBitmap: Unable to open file!"); }),
                 QString("library: GSBitmap: Unable to open file!"));
        QCOMPARE(leaving([] { throw platform::EConvertError("'x' is not a valid integer value"); }),
                 QString("conversion: 'x' is not a valid integer value"));
        QCOMPARE(leaving([] { throw 42; }), QString("library: Unknown exception occured"));
    }

    void engineErrorInAWindowHandlerReachesTheErrorBox()
    {
        // The form library shows only its own exception; an engine error in a
        // handler reaches the box with its message only through the dispatch.
        const QString file = path(*dir, "missing.bmp");
        open(file);
        QCOMPARE(modals->lastMessage(), QString("GSBitmap: Unable to open file!"));
        formlib::guarded(main, [] { throw 42; });
        QCOMPARE(modals->lastMessage(), QString("Unknown exception occured."));
    }

    void openSquareBitmap()
    {
        const QString file = squareBitmap("photo.BMP");
        QVERIFY(modals->fileFilters.empty());
        open(file);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QCOMPARE(modals->fileFilters.front(),
                 QString("All supported picture files (*.bmp *.dib *.kgs);;KELVORA GrayScale Picture files "
                         "(*.kgs);;Bitmap files (*.bmp *.dib);;All files (*.*)"));
        QCOMPARE(main->EdtFileName->text(), file);
        QCOMPARE(main->EdtPVFileName->text(), QString("photo"));
        QVERIFY(main->BtnSaveBMP->isEnabled());
        QVERIFY(main->BtnSaveKGS->isEnabled());
        QVERIFY(main->pictureLoaded);
        QCOMPARE(main->conversionCount(), 1);
        QCOMPARE(main->originalBitmap.header()->biWidth, 160);
        QCOMPARE(main->originalBitmap.header()->biHeight, 146);
        QVERIFY(!main->ImgOriginal->isBlank());
        QVERIFY(!main->ImgGrayscale->isBlank());
        // The result preview shows only the table's grays.
        const QRgb gray = pixelOf(main->ImgGrayscale, 80, 70);
        QCOMPARE(qRed(gray), qBlue(gray));
        QCOMPARE(main->grayscaledBitmap.header()->biBitCount, 8);
    }

    void refusedOpenChangesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("4:3") << "wide.bmp" << "Wrong size relation (required: 1:1, given: 4:3)";
        QTest::newRow("png") << "photo.png" << "Unknown file type!";
        QTest::newRow("no extension") << "photo" << "Unknown file type!";
        QTest::newRow("missing bitmap") << "missing.bmp" << "GSBitmap: Unable to open file!";
        QTest::newRow("missing device file") << "missing.kgs" << "Unable to open file!";
        QTest::newRow("bitmap named kgs") << "fake.kgs" << "File is not a valid KPV file!";
    }

    void refusedOpenChangesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        open(squareBitmap("first.bmp"));
        const unsigned char* before = main->originalBitmap.pixels.get();
        const QImage previewBefore = main->ImgOriginal->image();
        const int conversions = main->conversionCount();

        const QString file = path(*dir, name);
        if (name == "wide.bmp") {
            BmpSpec spec;
            spec.width = 640;
            spec.height = 480;
            spec.bitCount = 1;
            spec.palette = {0, 0xFFFFFF};
            spec.rows.assign(stride(640, 1) * 480, 0x5A);
            writeFile(file.toStdString(), buildBmp(spec));
        } else if (name == "photo.png" || name == "photo" || name == "fake.kgs") {
            writeGradientBitmap(file.toStdString(), 10, 10);
        }
        open(file);
        QCOMPARE(modals->lastMessage(), message);
        QCOMPARE(main->originalBitmap.pixels.get(), before);
        QCOMPARE(main->ImgOriginal->image(), previewBefore);
        QCOMPARE(main->EdtPVFileName->text(), QString("first"));
        QCOMPARE(main->EdtFileName->text(), path(*dir, "first.bmp"));
        QCOMPARE(main->conversionCount(), conversions);
    }

    void cancelledOpenChangesNothing()
    {
        modals->fileAnswers.push_back(std::nullopt);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QVERIFY(!main->pictureLoaded);
        QVERIFY(modals->messages.empty());
    }

    void lastExtensionDecides()
    {
        open(squareBitmap("photo.tar.dib"));
        QVERIFY(modals->messages.empty());
        QCOMPARE(main->EdtPVFileName->text(), QString("photo.tar"));
    }

    void openDeviceFile()
    {
        // A device file whose grays differ from the window's table.
        DevicePictureFile device = writeDeviceFile("Tiny-name");
        open(device.file);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QCOMPARE(main->EdtPVFileName->text(), QString("Tiny-name"));
        QCOMPARE(main->EdtFileName->text(), device.file);
        QVERIFY(main->BtnSaveKGS->isEnabled());
        // The top-left pixel is level 3, whose gray in the file is 200.
        QCOMPARE(pixelOf(main->ImgOriginal, 0, 0), qRgb(200, 200, 200));
        const RGBQUAD* entries = kgraph::colortableEntries(*main->colorTable.get());
        QCOMPARE(int(entries[3].rgbBlue), 109);
        QCOMPARE(main->kgsFile.getName(), std::string("Tiny-name.kgs"));
    }

    void deviceFileWithoutPictureIsRefused()
    {
        DevicePictureFile device = writeDeviceFile("x");
        Bytes bytes = readFile(device.file.toStdString());
        bytes[40] = bytes[41] = bytes[42] = bytes[43] = 0; // subfile 0 is empty
        writeFile(device.file.toStdString(), bytes);
        open(device.file);
        QCOMPARE(modals->lastMessage(), QString("File holds no picture!"));
        QVERIFY(!main->pictureLoaded);
    }

    void saveButtonFollowsTheNameLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("0") << 0 << false;
        QTest::newRow("1") << 1 << true;
        QTest::newRow("39") << 39 << true;
        QTest::newRow("40") << 40 << false;
    }

    void saveButtonFollowsTheNameLength()
    {
        QFETCH(int, length);
        QFETCH(bool, enabled);
        main->EdtPVFileName->setText(QString(length, 'n'));
        QVERIFY(!main->BtnSaveKGS->isEnabled());
        open(squareBitmap("p.bmp"));
        main->EdtPVFileName->clear();
        type(main->EdtPVFileName, QString(length, 'n'));
        QCOMPARE(main->BtnSaveKGS->isEnabled(), enabled);
        QCOMPARE(main->EdtPVFileName->text().size(), length);
    }

    void livePreviewConvertsOncePerChange()
    {
        open(squareBitmap());
        int expected = main->conversionCount();
        type(main->EdtContrast, "5");
        QCOMPARE(main->EdtContrast->text(), QString("1005"));
        QCOMPARE(main->conversionCount(), ++expected);
        type(main->EdtContrast, "-x");
        QCOMPARE(main->EdtContrast->text(), QString("1005"));
        QCOMPARE(main->conversionCount(), expected);
        QTest::keyClick(main->EdtBrightness, Qt::Key_Down);
        QCOMPARE(main->EdtBrightness->text(), QString("-1"));
        QCOMPARE(main->conversionCount(), ++expected);
        QTest::mouseClick(main->UpdBrightness->findChildren<QToolButton*>().first(), Qt::LeftButton);
        QCOMPARE(main->EdtBrightness->text(), QString("0"));
        QCOMPARE(main->conversionCount(), ++expected);
        QTest::mouseClick(main->ChkFloydSteinberg, Qt::LeftButton);
        QCOMPARE(main->conversionCount(), ++expected);
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QCOMPARE(main->conversionCount(), ++expected);
        QVERIFY(main->ChkFloydSteinberg->isChecked());
        QCOMPARE(main->EdtContrast->text(), QString("100"));
        QVERIFY(modals->messages.empty());
    }

    void spinnerWritesPlainDigitsAndStopsAtItsEnds()
    {
        main->EdtContrast->setText("999");
        QTest::keyClick(main->EdtContrast, Qt::Key_Up);
        QCOMPARE(main->EdtContrast->text(), QString("1000"));
        QTest::keyClick(main->EdtContrast, Qt::Key_Up);
        QCOMPARE(main->EdtContrast->text(), QString("1000"));
        main->EdtBrightness->setText("-2560");
        QTest::keyClick(main->EdtBrightness, Qt::Key_Down);
        QCOMPARE(main->EdtBrightness->text(), QString("-2560"));
    }

    void emptiedFieldShowsTheConversionErrorAndRecovers()
    {
        open(squareBitmap());
        main->EdtContrast->setText("7");
        const QImage result = main->ImgGrayscale->image();
        const unsigned char* converted = main->grayscaledBitmap.pixels.get();
        const int conversions = main->conversionCount();
        main->EdtContrast->setFocus();
        main->EdtContrast->end(false);
        QTest::keyClick(main->EdtContrast, Qt::Key_Backspace);
        QCOMPARE(modals->lastMessage(), QString("'' is not a valid integer value."));
        QCOMPARE(main->conversionCount(), conversions);
        QCOMPARE(main->ImgGrayscale->image(), result);
        // The last result stays the working picture.
        QCOMPARE(main->grayscaledBitmap.pixels.get(), converted);
        QCOMPARE(main->grayscaledBitmap.header()->biBitCount, 8);
        const std::size_t errors = modals->messages.size();
        type(main->EdtContrast, "8");
        QCOMPARE(modals->messages.size(), errors);
        QCOMPARE(main->conversionCount(), conversions + 1);
    }

    void brightnessIsReadFirst()
    {
        open(squareBitmap());
        main->EdtContrast->blockSignals(true);
        main->EdtContrast->setText("");
        main->EdtContrast->blockSignals(false);
        main->EdtBrightness->setText("");
        QCOMPARE(modals->lastMessage(), QString("'' is not a valid integer value."));
        main->EdtBrightness->setText("1 2");
        QCOMPARE(modals->lastMessage(), QString("'1 2' is not a valid integer value."));
    }

    void saveBitmapNames_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "result" << "result.bmp";
        QTest::newRow("dib") << "result.DIB" << "result.DIB";
        QTest::newRow("png") << "result.png" << "result.png.bmp";
    }

    void saveBitmapNames()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        open(squareBitmap());
        modals->fileAnswers.push_back(path(*dir, chosen));
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QCOMPARE(main->SvdBMPFile.fileName, path(*dir, written));
        const Bytes bytes = readFile(path(*dir, written).toStdString());
        QCOMPARE(bytes.size(), std::size_t{11766});
        QCOMPARE(modals->fileFilters.back(), QString("Bitmap files (*.bmp)"));
        QVERIFY(modals->questions.empty());
    }

    void saveDeviceFileNames_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "pic" << "pic.kgs";
        QTest::newRow("upper case") << "pic.KGS" << "pic.KGS";
        QTest::newRow("bmp") << "pic.bmp" << "pic.bmp.kgs";
    }

    void saveDeviceFileNames()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        open(squareBitmap());
        modals->fileAnswers.push_back(path(*dir, chosen));
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QCOMPARE(main->SvdKGSFile.fileName, path(*dir, written));
        QVERIFY(QFileInfo::exists(path(*dir, written)));
        QCOMPARE(modals->fileFilters.back(), QString("KELVORA GrayScale Picture files (*.kgs)"));
    }

    void deviceSaveAsksBeforeReplacingTheFinalName()
    {
        open(squareBitmap());
        writeFile(dir->path("pic.kgs"), {1, 2, 3});
        modals->fileAnswers.push_back(path(*dir, "pic"));
        modals->questionAnswers.push_back(false);
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        QCOMPARE(modals->questions.size(), std::size_t{1});
        QVERIFY(modals->questions.front().contains("pic.kgs"));
        QCOMPARE(readFile(dir->path("pic.kgs")), (Bytes{1, 2, 3}));
        modals->fileAnswers.push_back(path(*dir, "pic"));
        modals->questionAnswers.push_back(true);
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        const Bytes written = readFile(dir->path("pic.kgs"));
        QVERIFY(written.size() > 8000);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(written.data()), 8), QByteArray("KPVFILE1"));
    }

    void savedFilesEqualTheEngineOutput()
    {
        const QString file = squareBitmap("same.bmp", 77);
        open(file);
        QTest::mouseClick(main->ChkFloydSteinberg, Qt::LeftButton); // dithering off
        main->EdtContrast->setText("150");
        main->EdtBrightness->setText("-20");
        main->EdtPVFileName->setText("same");
        modals->fileAnswers.push_back(path(*dir, "window.bmp"));
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        modals->fileAnswers.push_back(path(*dir, "window.kgs"));
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));

        kgraph::GSBitmap original, working;
        pipeline::openBitmap(file.toStdString(), original);
        auto table = kgraph::resetColortable(kgraph::createColortable(8));
        pipeline::convertCopy(original, working, *table.get(), {}, {150, -20}, false);
        working.saveToFile(dir->path("engine.bmp").c_str());
        kpv::KGSFile device;
        device.setPicture(working.header(), working.pixels.get(), "same");
        device.saveToFile(dir->path("engine.kgs").c_str());
        QCOMPARE(readFile(dir->path("window.bmp")), readFile(dir->path("engine.bmp")));
        QCOMPARE(readFile(dir->path("window.kgs")), readFile(dir->path("engine.kgs")));
    }

    void deviceNameIsStoredInTheDevicesCodePage()
    {
        open(squareBitmap());
        main->EdtPVFileName->setText(QString::fromUtf8("\xE2\x82\xAC 5 \xC6\x92"));
        modals->fileAnswers.push_back(path(*dir, "euro.kgs"));
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        const Bytes written = readFile(dir->path("euro.kgs"));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(written.data() + 60)), QByteArray("\xE7 5 \xCC.kgs"));
        // Opened again, the field shows the name as it was typed.
        open(path(*dir, "euro.kgs"));
        QCOMPARE(main->EdtPVFileName->text(), QString::fromUtf8("\xE2\x82\xAC 5 \xC6\x92"));
    }

    void factorsDialogShowsAndStores_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("OK") << "ok" << true;
        QTest::newRow("Enter") << "enter" << true;
        QTest::newRow("Cancel") << "cancel" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("close box") << "close" << false;
    }

    void factorsDialogShowsAndStores()
    {
        QFETCH(QString, how);
        QFETCH(bool, accepted);
        open(squareBitmap());
        const int conversions = main->conversionCount();
        QStringList shown;
        modals->dialogScripts.push_back([&](QDialog&) {
            auto* form = FrmGrayscaleFactors;
            shown << form->EdtBlueFactor->text() << form->EdtGreenFactor->text() << form->EdtRedFactor->text();
            form->EdtBlueFactor->setText("1");
            form->EdtGreenFactor->setText("1");
            form->EdtRedFactor->setText("2");
            if (how == "ok")
                QTest::mouseClick(form->BtnOK, Qt::LeftButton);
            else if (how == "enter")
                QTest::keyClick(form->EdtRedFactor, Qt::Key_Return);
            else if (how == "cancel")
                QTest::mouseClick(form->BtnCancel, Qt::LeftButton);
            else if (how == "escape")
                QTest::keyClick(form->EdtGreenFactor, Qt::Key_Escape);
            else
                form->close();
        });
        QTest::mouseClick(main->BtnAdjustFactors, Qt::LeftButton);
        QCOMPARE(shown, (QStringList{"0.110", "0.590", "0.300"}));
        QCOMPARE(FrmGrayscaleFactors->windowTitle(), QString("Grayscale factors"));
        QCOMPARE(FrmGrayscaleFactors->size(), QSize(178, 160));
        if (accepted) {
            QCOMPARE(main->grayFactors.blue, 0.25f);
            QCOMPARE(main->grayFactors.green, 0.25f);
            QCOMPARE(main->grayFactors.red, 0.5f);
            QCOMPARE(main->conversionCount(), conversions + 1);
        } else {
            QCOMPARE(main->grayFactors.blue, 0.11f);
            QCOMPARE(main->grayFactors.red, 0.30f);
            QCOMPARE(main->conversionCount(), conversions);
        }
        QVERIFY(modals->messages.empty());
    }

    void factorsDialogUnchangedOkKeepsTheDefaults()
    {
        modals->dialogScripts.push_back([](QDialog&) { FrmGrayscaleFactors->BtnOK->click(); });
        QTest::mouseClick(main->BtnAdjustFactors, Qt::LeftButton);
        QCOMPARE(main->grayFactors.blue, 0.11f);
        QCOMPARE(main->grayFactors.green, 0.59f);
        QCOMPARE(main->grayFactors.red, 0.3f);
        QCOMPARE(main->conversionCount(), 0);
    }

    void factorsDialogConversionErrorLeavesAPartialUpdate()
    {
        open(squareBitmap());
        const int conversions = main->conversionCount();
        modals->dialogScripts.push_back([](QDialog&) {
            FrmGrayscaleFactors->EdtBlueFactor->setText("0,5");
            FrmGrayscaleFactors->EdtGreenFactor->setText("green");
            FrmGrayscaleFactors->EdtRedFactor->setText("0.9");
            FrmGrayscaleFactors->BtnOK->click();
        });
        QTest::mouseClick(main->BtnAdjustFactors, Qt::LeftButton);
        QCOMPARE(modals->lastMessage(), QString("'green' is not a valid floating point value."));
        QCOMPARE(main->grayFactors.blue, 0.5f);
        QCOMPARE(main->grayFactors.green, 0.59f);
        QCOMPARE(main->grayFactors.red, 0.3f);
        QCOMPARE(main->conversionCount(), conversions);
    }

    void colorsDialogValues_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("200") << "200" << 200;
        QTest::newRow("256") << "256" << 0;
        QTest::newRow("300") << "300" << 44;
        QTest::newRow("-1") << "-1" << 255;
        QTest::newRow("abc") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void colorsDialogValues()
    {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        RGBQUAD* entries = kgraph::colortableEntries(*main->colorTable.get());
        entries[7].rgbReserved = 9;
        QStringList shown;
        modals->dialogScripts.push_back([&](QDialog&) {
            for (int row = 1; row <= 8; ++row)
                shown << FrmColors->VleColors->value(row);
            FrmColors->VleColors->setValue(8, typed);
            FrmColors->BtnOK->click();
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(shown, (QStringList{"0", "36", "73", "109", "146", "182", "219", "255"}));
        QCOMPARE(int(entries[7].rgbBlue), stored);
        QCOMPARE(int(entries[7].rgbGreen), stored);
        QCOMPARE(int(entries[7].rgbRed), stored);
        QCOMPARE(int(entries[7].rgbReserved), 9);
        QCOMPARE(int(entries[6].rgbBlue), 219);
        QCOMPARE(FrmColors->windowTitle(), QString("Grayscale colors"));
        QCOMPARE(FrmColors->size(), QSize(242, 193));
    }

    void colorsDialogDefaultCancelAndEscape()
    {
        open(squareBitmap());
        RGBQUAD* entries = kgraph::colortableEntries(*main->colorTable.get());
        entries[2] = RGBQUAD{5, 5, 5, 0};
        const int conversions = main->conversionCount();
        const QImage result = main->ImgGrayscale->image();

        modals->dialogScripts.push_back([](QDialog&) {
            FrmColors->BtnDefault->click();
            QCOMPARE(FrmColors->VleColors->value(3), QString("73"));
            FrmColors->BtnCancel->click();
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(int(entries[2].rgbBlue), 5);
        modals->dialogScripts.push_back([](QDialog&) { QTest::keyClick(FrmColors->VleColors, Qt::Key_Escape); });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(int(entries[2].rgbBlue), 5);
        QCOMPARE(main->conversionCount(), conversions);
        QCOMPARE(main->ImgGrayscale->image(), result);

        modals->dialogScripts.push_back([](QDialog&) { FrmColors->close(); });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(int(entries[2].rgbBlue), 5);
        QCOMPARE(main->conversionCount(), conversions);

        modals->dialogScripts.push_back([](QDialog&) {
            FrmColors->BtnDefault->click();
            FrmColors->BtnOK->click();
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(int(entries[2].rgbBlue), 73);
        QCOMPARE(main->conversionCount(), conversions + 1);

        // Enter outside a cell being edited confirms like OK.
        modals->dialogScripts.push_back([](QDialog&) {
            FrmColors->VleColors->setValue(3, "90");
            FrmColors->VleColors->setFocus();
            QTest::keyClick(FrmColors->VleColors, Qt::Key_Return);
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(int(entries[2].rgbBlue), 90);
        QCOMPARE(main->conversionCount(), conversions + 2);
    }

    void droppedFileOpensLikeTheOpenCommand()
    {
        const QString file = squareBitmap("dropped.bmp");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main, &drop);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QCOMPARE(main->EdtPVFileName->text(), QString("dropped"));
        QVERIFY(main->pictureLoaded);
    }

    void filePreviewShowsBitmapsAndDecodedDevicePictures()
    {
        const QImage bitmap = formlib::previewOfFile(squareBitmap("preview.bmp", 30));
        QCOMPARE(bitmap.size(), QSize(30, 30));
        const DevicePictureFile device = writeDeviceFile("Preview");
        const QImage decoded = formlib::previewOfFile(device.file);
        QCOMPARE(decoded.size(), QSize(160, 146));
        QCOMPARE(decoded.pixel(5, 5), qRgb(200, 200, 200));
        QVERIFY(formlib::previewOfFile(path(*dir, "missing.kgs")).isNull());
        QVERIFY(formlib::previewOfFile(path(*dir, "notes.txt")).isNull());
    }

    void screenshot()
    {
        const QByteArray target = qgetenv("SHADEPORT_SCREENSHOT");
        if (target.isEmpty())
            QSKIP("set SHADEPORT_SCREENSHOT to render the main window");
        const QString file = path(*dir, "sunset.bmp");
        BmpSpec spec;
        spec.width = 256;
        spec.height = 256;
        spec.rows.assign(stride(256, 24) * 256, 0);
        for (int row = 0; row < 256; ++row)
            for (int x = 0; x < 256; ++x) {
                unsigned char* p = spec.rows.data() + row * stride(256, 24) + 3 * x;
                const int dx = x - 170, dy = row - 150;
                const bool sun = dx * dx + dy * dy < 40 * 40;
                p[0] = static_cast<unsigned char>(sun ? 60 : 90 + row / 3);
                p[1] = static_cast<unsigned char>(sun ? 200 : 60 + row / 2);
                p[2] = static_cast<unsigned char>(sun ? 255 : 200 - row / 4 + (x % 32 < 2 ? 40 : 0));
            }
        writeFile(file.toStdString(), buildBmp(spec));
        open(file);
        QVERIFY(main->grab().save(QString::fromLocal8Bit(target)));
    }

private:
    struct DevicePictureFile {
        QString file;
    };
    DevicePictureFile writeDeviceFile(const std::string& name)
    {
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colors[8];
        } info{};
        info.header = kgraph::infoHeader(kpv::pictureWidth, kpv::pictureHeight, 8, 8);
        const unsigned char grays[8] = {10, 40, 70, 200, 130, 160, 190, 250};
        for (int i = 0; i < 8; ++i)
            info.colors[i] = RGBQUAD{grays[i], grays[i], grays[i], 0};
        std::vector<unsigned char> pixels(kpv::picturePixels, 3);
        kpv::KGSFile device;
        device.setPicture(&info.header, pixels.data(), name.c_str());
        const QString file = path(*dir, "device.kgs");
        device.saveToFile(file.toStdString().c_str());
        return {file};
    }
};

QTEST_MAIN(FormsTest)
#include "forms_test.moc"
