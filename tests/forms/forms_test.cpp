// The forms, run for real under the offscreen platform; every modal showing
// is answered by a script.

#include "choosesquare_unit.h"
#include "colors_unit.h"
#include "ditheringdialog.h"
#include "formlib.h"
#include "grayscalefactors_unit.h"
#include "main_unit.h"
#include "pipeline/formats.h"
#include "pipeline/pipeline.h"
#include "pipeline/presets.h"
#include "support.h"

#include <QApplication>
#include <QDrag>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <array>
#include <thread>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

using namespace testsupport;

namespace {

// A message as it would have been shown. The tests use the icon to tell an error box from the
// About box; a message with choices is recorded as a warning, because choose is given no icon.
struct ShownMessage {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
};

// The gray of each level as the window converts with it, as table entries.
std::array<RGBQUAD, 8> grayEntries(const TFrmMain* window)
{
    // Reads the settings anew at each call, so the result does not follow later changes: a test
    // that wants the current table must call it again. The three channels of an entry are equal,
    // which is why the tests look at the blue one alone.
    std::array<RGBQUAD, 8> entries{};
    const pipeline::ConversionSettings settings = window->conversionSettings();
    for (std::size_t level = 0; level < entries.size(); ++level)
        entries[level] = RGBQUAD{settings.grays[level], settings.grays[level], settings.grays[level], 0};
    return entries;
}

// Answers every modal showing from queues the test fills.
class ScriptedModals : public formlib::Modals {
public:
    // Plain messages and messages with choices go into one list in the order shown. An empty list
    // is how the tests say that nothing complained.
    std::vector<ShownMessage> messages;
    // One entry is taken from the front for each file dialog. nullopt stands for a cancelled
    // dialog, and so does an empty queue. An answer that no dialog asked for stays in place for
    // the next one.
    std::deque<std::optional<QString>> fileAnswers;
    std::vector<QString> fileFilters;
    std::vector<QString> fileDirectories;
    std::vector<QString> fileTitles;
    // The name each dialog proposed when it was shown.
    std::vector<QString> fileProposals;
    int dialogsShown = 0;
    // Yes or no for each question, taken from the front. With none queued the answer is no, so a
    // file is not replaced unless the test says so.
    std::deque<bool> questionAnswers;
    std::vector<QString> questions;
    // One script for each dialog shown, in order. A dialog with no script queued is closed at
    // once; an empty script leaves it open instead, which some tests need.
    std::deque<std::function<void(QDialog&)>> dialogScripts;
    // The choice each message with choices is answered with (-1: Cancel, when none is queued).
    std::deque<int> choiceAnswers;
    std::vector<QStringList> choicesOffered;

    void message(QWidget*, const QString& caption, const QString& text, QMessageBox::Icon icon) override
    {
        messages.push_back({caption, text, icon});
    }
    int choose(QWidget*, const QString& caption, const QString& text, const QStringList& choices) override
    {
        messages.push_back({caption, text, QMessageBox::Warning});
        // Recorded before the answer is looked up, so the offered choices can be checked even when
        // the answer is Cancel.
        choicesOffered.push_back(choices);
        if (choiceAnswers.empty())
            return -1;
        // The number is an index into the choices offered, with 0 for the first.
        const int answer = choiceAnswers.front();
        choiceAnswers.pop_front();
        return answer;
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
        // What the dialog would have shown is recorded before an answer is sought, so a cancelled
        // dialog still tells its filter, folder, title and proposed name.
        fileFilters.push_back(dialog.qtFilter());
        fileDirectories.push_back(dialog.directory);
        fileTitles.push_back(dialog.title);
        fileProposals.push_back(dialog.fileName);
        if (fileAnswers.empty())
            return false;
        const auto answer = fileAnswers.front();
        fileAnswers.pop_front();
        if (!answer)
            return false;
        // The chosen name goes back through the dialog object, and true stands for its accept
        // button. The caller goes on from this name, extension rule and replace question included.
        dialog.fileName = *answer;
        return true;
    }
    void showModal(QDialog& dialog) override
    {
        ++dialogsShown;
        // The script is copied out before pop_front destroys the queued one. It must leave the
        // queue before it runs, because a script may open another dialog, which then takes the
        // next entry.
        std::function<void(QDialog&)> script;
        if (!dialogScripts.empty()) {
            script = dialogScripts.front();
            dialogScripts.pop_front();
        }
        // A script that forgets to close the dialog must not hang the tests.
        QTimer safety;
        // Five seconds after the showing began the dialog is closed if it is still open. The timer
        // is local, so it ends with this call, and the dialog as context drops the connection
        // should the dialog go first.
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, &dialog, [&dialog] { dialog.close(); });
        safety.start(5000);
        // A timer of zero puts the script into the event queue, where the loop started by exec
        // finds it. Called directly, the script would run before the dialog is on the screen;
        // placed after exec, it would come too late, since exec returns only when the dialog is
        // closed.
        QTimer::singleShot(0, &dialog, [&dialog, script] {
            // As a window manager would, the modal dialog becomes the active window.
            QApplication::setActiveWindow(&dialog);
            if (script)
                script(dialog);
            else
                dialog.close();
        });
        // Blocks until the dialog closes. Everything a script does has therefore happened by the
        // time the click that opened the dialog returns to the test.
        dialog.exec();
    }
    QString lastMessage() const { return messages.empty() ? QString() : messages.back().text; }
};

// "All pictures" first, then the original program's entries, each format,
// and all files.
const QString openFilter = "All pictures (*.bmp *.dib *.kgs *.png *.jpg *.jpeg *.jpe *.jfif *.webp *.tif *.tiff *.gif);;"
                           "All supported picture files (*.bmp *.dib *.kgs);;KELVORA GrayScale Picture files (*.kgs);;"
                           "Bitmap files (*.bmp *.dib);;PNG pictures (*.png);;JPEG pictures (*.jpg *.jpeg *.jpe *.jfif);;"
                           "WebP pictures (*.webp);;TIFF pictures (*.tif *.tiff);;GIF pictures (*.gif);;All files (*.*)";

// Names in the tests are relative to the temporary folder; this makes the full path that the
// window shows and remembers.
QString path(const TempDir& dir, const QString& name)
{
    return QString::fromStdString(dir.path(name.toStdString()));
}

// A mouse event sent straight to a control, the left button held from the press on.
void mouse(QWidget* widget, QEvent::Type type, const QPoint& at)
{
    // A move is caused by no button, but the left one is reported as held during it; on release
    // the left button is the cause and no longer held. Controls that drag look at the held
    // buttons, so a press, moves and a release sent this way form one drag.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // sendEvent delivers at once, so the control has reacted when the function returns. The
    // position is given both within the control and on the screen.
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A square window as a rectangle, for comparisons that print well.
QRect window(const pipeline::SquareWindow& square)
{
    // QRect has a printer in Qt Test, so a failed comparison shows the numbers. Both sides of a
    // comparison are passed through here, so the conversion to int treats them alike.
    return QRect(int(square.left), int(square.top), int(square.side), int(square.side));
}

QRgb pixelOf(const formlib::PictureImage* image, int x, int y)
{
    return image->image().pixel(x, y);
}

} // namespace

// Runs the main window and its dialogs as a user would and checks what they show, remember and
// write. init gives each test its own temporary folder, settings file, answer queues and window. A
// test queues its answers first and then presses a button or triggers a command, because modal
// showings are answered within that call; afterwards it reads the recorded messages, the controls
// and the files written. Saved files are checked against the engine or, where it is built, the
// command-line converter.
class FormsTest : public QObject {
    Q_OBJECT

private:
    // Created in init and deleted in cleanup. The form library uses the modals object for as long
    // as it is installed, so it must be taken out there before it is deleted.
    ScriptedModals* modals = nullptr;
    TFrmMain* main = nullptr;
    TempDir* dir = nullptr;

    // The forms as the program's entry makes them.
    void startProgram()
    {
        // The forms are reached through global pointers, by the program as well as by the scripts,
        // so these are set here. The two dialogs have the main window as parent.
        main = FrmMain = new TFrmMain(nullptr);
        FrmGrayscaleFactors = new TFrmGrayscaleFactors(FrmMain);
        FrmColors = new TFrmColors(FrmMain);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
    }
    void endProgram()
    {
        // Deleting the window deletes the two dialogs with it, as its children. Their global
        // pointers are then cleared and must not be deleted on their own.
        delete main;
        main = FrmMain = nullptr;
        FrmGrayscaleFactors = nullptr;
        FrmColors = nullptr;
    }
    // Drags a file over the window and drops it, as the platform's events
    // tell it; the window must take it, and as a copy.
    void dropFile(const QString& file)
    {
        QMimeData data;
        // The data lives on the stack, which is enough because both events are handled before
        // sendEvent returns.
        data.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main, &enter);
        QVERIFY(enter.isAccepted());
        // The drop offers copy and move. The window has to settle on copy, since a source that is
        // told its file was moved may delete it.
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(main, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
    }
    void restartProgram()
    {
        // The settings file, the temporary folder and the queues stay, so the new window finds
        // what the old one remembered, as after a real restart.
        endProgram();
        startProgram();
    }

    // The form's font (the classic one, or its fallback) at its height, and larger.
    static void addFontScales()
    {
        // Shared by the data functions of tests that must hold for a larger font too; the test
        // reads the column as fontScale.
        QTest::addColumn<double>("fontScale");
        QTest::newRow("classic font") << 1.0;
        QTest::newRow("1.25 times larger") << 1.25;
    }
    static QFont scaleFont(QWidget* form, double scale)
    {
        QFont font = form->font();
        // The height is given in pixels, 11 at the classic size. At 1.25 that is 13.75, rounded to
        // 14.
        font.setPixelSize(static_cast<int>(std::lround(11 * scale)));
        form->setFont(font);
        return font;
    }

    QString squareBitmap(const QString& name = "photo.BMP", int side = 100)
    {
        // The picture is square, so it opens without a fit being asked for. The default name has
        // an upper-case extension, which the tests using it then cover along the way.
        const QString file = path(*dir, name);
        writeGradientBitmap(file.toStdString(), side, side);
        return file;
    }
    void open(const QString& file)
    {
        // The name is queued before the click because the dialog is answered inside it. A refused
        // file leaves its message in modals, so this helper is used for failing opens as well.
        modals->fileAnswers.push_back(file);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
    }
    // Types text into a field as the user would.
    void type(QLineEdit* edit, const QString& text)
    {
        // Typing adds to what the field holds and does not replace it: a 5 typed after 100 gives
        // 1005. Tests that want a new value clear the field first.
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    void clear(QLineEdit* edit)
    {
        // Deletes from the end one key at a time, so the window sees each shorter text: 100
        // becomes 10, then 1, then empty. Values that are valid on the way are taken and
        // converted, so counts must be read after this call.
        edit->setFocus();
        edit->end(false);
        while (!edit->text().isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
    }

private slots:
    // The box that offers the fits: Tab goes through every choice and
    // Cancel, and comes back round.
    void chooseBoxTabsThroughEveryButton()
    {
        // The library's own modals are used here instead of the scripted ones, because the real
        // message box and its focus order are what is tested.
        formlib::Modals real;
        QStringList visited;
        // Queued before choose is called, since choose does not return until the box is closed;
        // the timer fires inside the box's own event loop.
        QTimer::singleShot(0, [&visited] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            box->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(box));
            // Four buttons and eight presses make two rounds, so a button is found wherever the
            // focus starts. A focused widget that is no button is noted as a question mark.
            for (int i = 0; i < 8; ++i) {
                auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
                visited << (button ? button->text() : QString("?"));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            box->button(QMessageBox::Cancel)->click();
        });
        // Cancel gives -1, apart from the indices 0 to 2 of the choices. The ampersands mark the
        // keys and stay in the button texts, which is why the expected names carry them.
        QCOMPARE(real.choose(nullptr, "Shadeport for PV", "Not square.", {"&Crop", "&Pad", "C&hoose..."}), -1);
        for (const char* each : {"&Crop", "&Pad", "C&hoose...", "Cancel"})
            QVERIFY2(visited.contains(each), qPrintable(visited.join(" ")));
    }

    void init()
    {
        // The order matters. The scripted modals are installed before a window exists that could
        // show something, and the settings file is named before startProgram, because the window
        // reads it while it is made.
        modals = new ScriptedModals;
        formlib::Modals::install(modals);
        formlib::setApplicationTitle("Shadeport for PV");
        dir = new TempDir;
        // What the program remembers goes to a file of the test's own.
        formlib::useSettingsFile(path(*dir, "settings.ini"));
        startProgram();
    }

    void cleanup()
    {
        // The window goes first, while the modals and the folder it may still use exist. The
        // modals are then taken out of the form library before they are deleted, so that it keeps
        // no dangling pointer.
        endProgram();
        formlib::Modals::install(nullptr);
        delete modals;
        delete dir;
    }

    void startState()
    {
        QCOMPARE(main->windowTitle(), QString("Shadeport for PV"));
        // The client area keeps its size under the menu bar; the window grows by the menu's height.
        QCOMPARE(main->Client->size(), QSize(526, 387));
        QVERIFY(main->MnuMain->height() > 0);
        QCOMPARE(main->Client->pos(), QPoint(0, main->MnuMain->height()));
        // The status bar below it says what a command did.
        QCOMPARE(main->StbMain->y(), main->Client->geometry().bottom() + 1);
        // 387 is the height of the client area alone; menu bar and status bar are added to it,
        // whatever height the style gives them.
        QCOMPARE(main->size(), QSize(526, 387 + main->MnuMain->height() + main->StbMain->height()));
        QVERIFY(!main->ActSaveKGS->isEnabled());
        QVERIFY(!main->ActSaveBMP->isEnabled());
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
        QCOMPARE(main->UpdBrightness->minimum(), -100);
        QCOMPARE(main->UpdBrightness->maximum(), 100);
        const auto entries = grayEntries(main);
        // The default grays are spread evenly over the eight levels: level 1 is 255 / 7, about
        // 36.4 and so 36, and level 7 is 255.
        QCOMPARE(int(entries[1].rgbBlue), 36);
        QCOMPARE(int(entries[7].rgbBlue), 255);
        QVERIFY(main->originalBitmap().pixels.empty());

        // Nothing converts and nothing complains before a picture is open.
        QTest::mouseClick(main->UpdContrast->findChildren<QToolButton*>().first(), Qt::LeftButton);
        // The first tool button of the spinner is its upper one, so 100 becomes 101.
        QCOMPARE(main->EdtContrast->text(), QString("101"));
        clear(main->EdtBrightness);
        type(main->EdtBrightness, "7");
        QTest::mouseClick(main->ChkFloydSteinberg, Qt::LeftButton);
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        // Five controls were used above with no picture open, and none of them may have started a
        // conversion.
        QCOMPARE(main->conversionCount(), 0);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QVERIFY(main->ImgGrayscale->isBlank());
        // Reset works without a picture as well: the 7 typed above is gone and the check box is
        // checked again.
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
        // Where its caption does not fit, the check box grows to the right and down.
        QTest::newRow("ChkFloydSteinberg") << "ChkFloydSteinberg" << QRect(16, 269, 160, 17)
                                           << "Floyd-Steinberg dithering";
        QTest::newRow("BtnReset") << "BtnReset" << QRect(264, 265, 96, 25) << "Reset";
    }

    void layout()
    {
        // The data gives controls by name, because the window that owns them is made anew for each
        // row and does not exist when the table is filled.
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
        // at throws for a name the map does not have, so a misspelt row fails instead of being
        // passed over.
        QWidget* control = controls.at(name);
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            QCOMPARE(box->pos(), geometry.topLeft());
            // expandedTo takes the larger of both sizes in each direction, so the box is 160 x 17
            // where the caption fits and larger where it does not. The other controls have to
            // match exactly.
            QCOMPARE(box->size(), geometry.size().expandedTo(box->sizeHint()));
        } else {
            QCOMPARE(control->geometry(), geometry);
        }
        // Stays empty for controls with neither text nor title, such as the spinners and the
        // pictures, whose rows expect an empty caption.
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            text = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            text = edit->text();
        else if (auto* group = qobject_cast<QGroupBox*>(control))
            text = group->title();
        QCOMPARE(text, caption);
    }

    // Tab goes as the window is read: the rows at the top, the picture
    // group row by row with each spinner after its field, then About
    // before Close; and back to the start.
    void tabOrder()
    {
        // The first field stands at the end again, so the last step checks that the round closes.
        const QList<QWidget*> expected{main->EdtFileName,     main->BtnFileOpen,     main->EdtPVFileName,
                                       main->BtnSaveKGS,      main->BtnSaveBMP,      main->BtnSpreadLevels,
                                       main->EdtContrast,     main->UpdContrast,     main->BtnAdjustColors,
                                       main->EdtBrightness,   main->UpdBrightness,   main->BtnAdjustFactors,
                                       main->ChkFloydSteinberg, main->BtnReset,      main->Button1,
                                       main->BtnClose,        main->EdtFileName};
        QWidget* current = main->EdtFileName;
        for (int i = 1; i < expected.size(); ++i) {
            // The focus chain also holds widgets that take no focus or are hidden in the window;
            // those are stepped over. Disabled controls are not, as the save buttons are disabled
            // here and still have their place in the order.
            QWidget* next = current->nextInFocusChain();
            while (next->focusPolicy() == Qt::NoFocus || !next->isVisibleTo(main))
                next = next->nextInFocusChain();
            QCOMPARE(next, expected[i]);
            current = next;
        }
        // Every control that takes the focus by Tab is in that order.
        for (QWidget* control : main->Client->findChildren<QWidget*>())
            if (control->focusPolicy() & Qt::TabFocus)
                QVERIFY2(expected.contains(control), qPrintable(control->metaObject()->className()));
    }

    void aboutBox()
    {
        QTest::mouseClick(main->Button1, Qt::LeftButton);
        QCOMPARE(modals->messages.size(), std::size_t{1});
        const ShownMessage& about = modals->messages.front();
        QCOMPARE(about.caption, QString("About Shadeport for PV"));
        QCOMPARE(about.icon, QMessageBox::Information);
        const QStringList lines = about.text.split('\n');
        // Lines are counted with the empty ones: 4 and 6, counted from 0, are the blank lines
        // between paragraphs.
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.first(), QString("Shadeport for PV v1.05"));
        QCOMPARE(lines[4], QString());
        QCOMPARE(lines[6], QString());
        QCOMPARE(lines.last(), QString("Use this program to export grayscaled pictures for Slateview."));
    }

    void closeButtonAndCloseBox()
    {
        // Closing hides the window and does not delete it, which is why it can be shown again and
        // closed a second time.
        QTest::mouseClick(main->BtnClose, Qt::LeftButton);
        QVERIFY(!main->isVisible());
        main->show();
        main->close();
        QVERIFY(!main->isVisible());
        QVERIFY(modals->messages.empty());
    }

    void errorBox_data()
    {
        // The rows show the rule for the ending: a message that ends in a letter gets a full stop,
        // while one that ends in an exclamation mark, a parenthesis or a full stop, or is empty,
        // is shown as it is.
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
        // guarded runs the handler and turns what it throws into the error box, titled with the
        // application's name. A plain standard exception stands for an engine error here.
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
            // The conversion error is caught ahead of the general library exception, as the more
            // particular of the two; the prefix in the result then tells which type came out. A
            // thrown type that dispatch had let through unchanged would give "other".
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
        // A thrown int carries no message, so the dispatch has to supply its general text. The
        // full stop seen in the error box is added later, by the box.
        QCOMPARE(leaving([] { throw 42; }), QString("library: Unknown exception occured"));
    }

    void engineErrorInAWindowHandlerReachesTheErrorBox()
    {
        // The form library shows only its own exception; an engine error in a
        // handler reaches the box with its message only through the dispatch.
        const QString file = path(*dir, "missing.bmp");
        // The file was never written, so the open fails in the engine and its message has to
        // travel through the button's handler to the box.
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
        // The first filter recorded is that of this open, because the list was empty before it.
        QCOMPARE(modals->fileFilters.front(),
                 QString(openFilter));
        QCOMPARE(main->EdtFileName->text(), file);
        QCOMPARE(main->EdtPVFileName->text(), QString("photo"));
        QVERIFY(main->BtnSaveBMP->isEnabled());
        QVERIFY(main->BtnSaveKGS->isEnabled());
        QVERIFY(main->pictureLoaded());
        QCOMPARE(main->conversionCount(), 1);
        // The source is 100 x 100, but the open picture is held at the device's 160 x 146: it is
        // stretched on opening, ahead of the conversion.
        QCOMPARE(main->originalBitmap().header()->biWidth, 160);
        QCOMPARE(main->originalBitmap().header()->biHeight, 146);
        QVERIFY(!main->ImgOriginal->isBlank());
        QVERIFY(!main->ImgGrayscale->isBlank());
        // The result preview shows only the table's grays.
        const QRgb gray = pixelOf(main->ImgGrayscale, 80, 70);
        // Red and blue are compared in one pixel inside the picture; the source is in colour, so
        // an unconverted preview would be likely to differ.
        QCOMPARE(qRed(gray), qBlue(gray));
        QCOMPARE(main->grayscaledBitmap().header()->biBitCount, 8);
    }

    void refusedOpenChangesNothing_data()
    {
        // Each row reaches another way to fail: contents that do not match the extension, no
        // extension to go by, and files that are not there.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("bitmap named png") << "photo.png" << "PNG is damaged: invalid signature.";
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
        // Comparing the address afterwards shows that the buffer itself was kept, not replaced by
        // an equal copy. The pointer is not followed, so it does no harm should the buffer go.
        const unsigned char* before = main->originalBitmap().pixels.get();
        const QImage previewBefore = main->ImgOriginal->image();
        const int conversions = main->conversionCount();

        const QString file = path(*dir, name);
        // These three get the contents of a bitmap under a name that promises something else. The
        // two missing files are deliberately not written.
        if (name == "photo.png" || name == "photo" || name == "fake.kgs") {
            writeGradientBitmap(file.toStdString(), 10, 10);
        }
        open(file);
        QCOMPARE(modals->lastMessage(), message);
        QCOMPARE(main->originalBitmap().pixels.get(), before);
        QCOMPARE(main->ImgOriginal->image(), previewBefore);
        QCOMPARE(main->EdtPVFileName->text(), QString("first"));
        // The name field must still show the picture that is open, not the one just refused, or a
        // save would seem to belong to the wrong file.
        QCOMPARE(main->EdtFileName->text(), path(*dir, "first.bmp"));
        QCOMPARE(main->conversionCount(), conversions);
    }

    // A picture that is not square, opened while such pictures are
    // refused, is the open picture, waiting for a fit: the refusal offers
    // the fits, and the one taken opens it and is kept for the next.
    void refusedPictureWaitsForTheFitTheMessageOffers()
    {
        open(squareBitmap("first.bmp"));
        const QString file = path(*dir, "wide.bmp");
        // 640 to 480 is reduced to 4:3 in the message, by the common factor 160.
        writeGradientBitmap(file.toStdString(), 640, 480);
        open(file);
        QCOMPARE(modals->lastMessage(),
                 QString("Wrong size relation (required: 1:1, given: 4:3)\n\nPictures that are not square can be "
                         "cropped, padded or cut to a square of your choice: Options > Non-square pictures."));
        QCOMPARE(modals->choicesOffered.back(),
                 (QStringList{"&Crop to the centred square", "&Pad onto white", "C&hoose the square..."}));
        QCOMPARE(main->EdtFileName->text(), file);
        // The picture opened before is gone at this point: the new one counts as open but has no
        // pixels until a fit is chosen.
        QVERIFY(main->originalBitmap().pixels.empty());
        QVERIFY(main->ImgOriginal->isBlank());
        // Nothing to save, and the greyed-out commands say why.
        QVERIFY(!main->BtnSaveBMP->isEnabled());
        QVERIFY(!main->BtnSaveKGS->isEnabled());
        QVERIFY(main->BtnSaveBMP->toolTip().startsWith("Wrong size relation"));

        // 0 answers with the first choice offered, cropping. In the menu cropping is entry 1,
        // because the menu starts with refusing them, which the message does not offer.
        modals->choiceAnswers.push_back(0);
        open(file);
        QCOMPARE(main->nonSquarePictures(), pipeline::FitChoice::Crop);
        QVERIFY(main->GrpNonSquare->actions().at(1)->isChecked());
        kgraph::GSBitmap expected;
        pipeline::openPicture(file.toStdString(), expected, pipeline::Fit::Crop);
        // The sizes are compared first, since std::equal below walks as far as the expected
        // picture goes and would read past a shorter one.
        QCOMPARE(main->originalBitmap().pixels.size(), expected.pixels.size());
        QVERIFY(std::equal(expected.pixels.get(), expected.pixels.get() + expected.pixels.size(),
                           main->originalBitmap().pixels.get()));
        QVERIFY(main->BtnSaveBMP->isEnabled());
        // Refusing them again refuses the open one: it waits, nothing is saved.
        main->setNonSquarePictures(pipeline::FitChoice::Refuse);
        // With refusing chosen again the pixels are dropped at once, although the file stays the
        // open one.
        QVERIFY(main->originalBitmap().pixels.empty());
        QVERIFY(!main->BtnSaveBMP->isEnabled());
        QVERIFY(main->conversionSettings().fit == pipeline::Fit::Square);
        // And a fit chosen from the menu opens it at once.
        main->setNonSquarePictures(pipeline::FitChoice::Pad);
        pipeline::openPicture(file.toStdString(), expected, pipeline::Fit::Pad);
        QVERIFY(std::equal(expected.pixels.get(), expected.pixels.get() + expected.pixels.size(),
                           main->originalBitmap().pixels.get()));
        QVERIFY(!main->ImgGrayscale->isBlank());
    }

    // Opening is all or nothing: a damaged picture, square or not, whatever
    // the fit, leaves the picture open before, its fit and its settings as
    // they were, offers no fit, and the status line says what failed.
    void damagedPictureKeepsTheOpenOne_data()
    {
        // The numbers 0 to 3 are the choices in menu order: refuse, crop, pad and choose. The test
        // turns them back into FitChoice.
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        for (int choice = 0; choice < 4; ++choice) {
            const QByteArray name = QByteArray("not square, ") + QByteArray::number(choice);
            QTest::newRow(name.constData()) << choice << 600 << 450;
        }
        QTest::newRow("square") << 0 << 450 << 450;
    }

    void damagedPictureKeepsTheOpenOne()
    {
        QFETCH(int, choice);
        QFETCH(int, width);
        QFETCH(int, height);
        main->setNonSquarePictures(static_cast<pipeline::FitChoice>(choice));
        open(squareBitmap("first.bmp"));
        // Away from its default of 100, so a failed open that reset the settings would show in the
        // settings text and in the result.
        main->EdtContrast->setText("150");
        const QImage original = main->ImgOriginal->image();
        const QImage result = main->ImgGrayscale->image();
        const std::string settings = main->document.settingsText();
        // A JPEG cut after 3,000 bytes, its header whole.
        const QString cut = path(*dir, "cut.jpg");
        QImage picture(QSize(width, height), QImage::Format_RGB32);
        // The products and remainders give a busy pattern, which compresses badly. The file is
        // thus well above 3,000 bytes and the resize below really cuts it; a plain picture might
        // have fitted.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x * y) % 256));
        QVERIFY(picture.save(cut, "JPEG", 95));
        QVERIFY(QFile::resize(cut, 3000));
        // Counted before the open, so the row with the chosen square can show that no square is
        // asked for when the picture cannot be read.
        const int dialogs = modals->dialogsShown;
        open(cut);
        // One message and no offer of fits: the damage is found before the shape of a 600 x 450
        // picture is judged.
        QCOMPARE(modals->messages.size(), std::size_t{1});
        QVERIFY2(modals->lastMessage().contains("JPEG is damaged"), qPrintable(modals->lastMessage()));
        QVERIFY(modals->choicesOffered.empty());
        QCOMPARE(modals->dialogsShown, dialogs);
        QCOMPARE(main->EdtFileName->text(), path(*dir, "first.bmp"));
        QCOMPARE(main->EdtPVFileName->text(), QString("first"));
        QCOMPARE(main->document.fileName(), path(*dir, "first.bmp").toStdString());
        QVERIFY(main->pictureLoaded());
        // The whole settings text is compared, so a change in any setting it holds would be
        // noticed, the contrast of 150 included.
        QCOMPARE(main->document.settingsText(), settings);
        QCOMPARE(main->nonSquarePictures(), static_cast<pipeline::FitChoice>(choice));
        QCOMPARE(main->ImgOriginal->image(), original);
        QCOMPARE(main->ImgGrayscale->image(), result);
        QVERIFY(main->BtnSaveBMP->isEnabled());
        QVERIFY(main->BtnSaveKGS->isEnabled());
        QVERIFY2(main->StbMain->currentMessage().startsWith("Could not open cut.jpg: JPEG is damaged"),
                 qPrintable(main->StbMain->currentMessage()));
    }

    // A picture that takes long to read offers Cancel; cancelled, the
    // picture open before stays as it was.
    void slowOpenCanBeCancelled()
    {
        open(squareBitmap("first.bmp"));
        const QImage before = main->ImgOriginal->image();
        // The patience is cut to 20, well under the 600 milliseconds the reading is made to take,
        // so the progress dialog is certain to come up.
        main->openingPatience = 20;
        // readOpening is the step that reads the file. The replacement waits and then does the
        // real reading, so the result is the same as without it, just later.
        main->readOpening = [](pipeline::Document::Opening& opening) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            pipeline::Document::read(opening);
        };
        QString shown;
        // The dialog shown while reading is a progress dialog, hence the casts. Its label is
        // copied first, because cancelling ends the showing.
        modals->dialogScripts.push_back([&](QDialog& dialog) {
            shown = static_cast<QProgressDialog&>(dialog).labelText();
            static_cast<QProgressDialog&>(dialog).cancel();
        });
        const QString second = squareBitmap("second.bmp", 50);
        modals->fileAnswers.push_back(second);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QCOMPARE(shown, QString::fromUtf8("Opening second.bmp\u2026"));
        QCOMPARE(main->EdtFileName->text(), path(*dir, "first.bmp"));
        QCOMPARE(main->ImgOriginal->image(), before);
        QCOMPARE(main->StbMain->currentMessage(), QString("Opening second.bmp was cancelled."));
        QVERIFY(main->BtnSaveKGS->isEnabled());
        // Not cancelled, the slow picture opens.
        modals->dialogScripts.push_back([](QDialog&) {});
        // The empty script queued just above matters: with none queued the progress dialog would
        // be closed, which cancels. With it the dialog stays up until the reading has finished.
        modals->fileAnswers.push_back(second);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QCOMPARE(main->EdtFileName->text(), second);
    }

    // Best quality takes the area stretch, so the picture is read again,
    // its reference with it: off the event loop as an open is read, with
    // the busy cursor, and after a moment Cancel, which leaves the settings
    // as they were; not cancelled, Best quality is taken.
    void slowBestQualityIsReadOffTheEventLoopAndCanBeCancelled()
    {
        open(squareBitmap("first.bmp"));
        // A search still running could change the preview later, so it is ended before the image
        // is kept for comparison.
        main->finishRefining();
        const QImage before = main->ImgGrayscale->image();
        main->openingPatience = 20;
        main->readOpening = [](pipeline::Document::Opening& opening) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            pipeline::Document::read(opening);
        };
        QString shown;
        Qt::CursorShape cursor = Qt::ArrowCursor;
        // Starts with a value the test does not expect. If the script broke off before setting it,
        // the comparison with Bilinear would fail instead of passing by chance. The arrow cursor
        // above serves the same purpose.
        pipeline::Stretch stretchAfterCancel = pipeline::Stretch::Area;
        QString messageAfterCancel;
        int ticks = 0;
        QTimer ticking;
        connect(&ticking, &QTimer::timeout, [&ticks] { ++ticks; });
        // Ticks every 10 milliseconds for as long as events are processed. Two readings of 600
        // milliseconds leave room for far more than the 20 ticks asked for below; a reading that
        // held up the event loop would give next to none.
        ticking.start(10);
        // The scripts are nested. This one runs in the dithering dialog; its click on Best quality
        // starts a reading, whose progress dialog takes the second script and cancels. The click
        // then returns, the settings are noted, and OK starts the second reading, for which the
        // third script waits.
        modals->dialogScripts.push_back([&](QDialog& dialog) {
            auto* dithering = dynamic_cast<DitheringDialog*>(&dialog);
            QVERIFY(dithering);
            QTest::mouseClick(dithering->bestQualityButton, Qt::LeftButton);
            stretchAfterCancel = main->document.settings().stretch;
            messageAfterCancel = main->StbMain->currentMessage();
            QTest::mouseClick(dithering->buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        modals->dialogScripts.push_back([&](QDialog& dialog) {
            shown = static_cast<QProgressDialog&>(dialog).labelText();
            // overrideCursor gives a null pointer when no cursor is set, so it is tested before
            // its shape is read.
            cursor = QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor;
            static_cast<QProgressDialog&>(dialog).cancel();
        });
        // The second reading is waited for.
        modals->dialogScripts.push_back([](QDialog&) {});
        main->ActDithering->trigger();
        QVERIFY(modals->dialogScripts.empty());
        QCOMPARE(shown, QString::fromUtf8("Reading first.bmp\u2026"));
        QCOMPARE(cursor, Qt::WaitCursor);
        QCOMPARE(stretchAfterCancel, pipeline::Stretch::Bilinear);
        QCOMPARE(messageAfterCancel, QString("Reading first.bmp was cancelled."));
        // The window's timers ran while the picture was read.
        QVERIFY2(ticks > 20, qPrintable(QString::number(ticks)));
        QVERIFY(modals->messages.empty());
        const pipeline::DitheringPreset& best = *pipeline::ditheringPreset("best");
        QCOMPARE(main->document.settings().stretch, best.stretch);
        QCOMPARE(main->document.settings().dither.method, best.dither.method);
        // A search may still be running after the dialog has closed and shows the busy cursor too.
        // The cursor must be gone for certain once finishRefining has returned, which is checked
        // at the end.
        QVERIFY(!QGuiApplication::overrideCursor() || main->refining());
        main->finishRefining();
        QVERIFY(main->ImgGrayscale->image() != before);
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void cancelledOpenChangesNothing()
    {
        // nullopt is the user pressing Cancel in the file dialog.
        modals->fileAnswers.push_back(std::nullopt);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QVERIFY(!main->pictureLoaded());
        QVERIFY(modals->messages.empty());
    }

    void lastExtensionDecides()
    {
        // Of "photo.tar.dib" the .dib alone decides the format and is cut off for the proposed
        // name; the inner dot stays.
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
        // The file's own grays serve to show the original; the window's table is not replaced by
        // them. Level 3 is 200 in the file and stays 109 here.
        const auto entries = grayEntries(main);
        QCOMPARE(int(entries[3].rgbBlue), 109);
        QCOMPARE(main->document.deviceName(), std::string("Tiny-name"));
    }

    void deviceFileWithoutPictureIsRefused()
    {
        DevicePictureFile device = writeDeviceFile("x");
        Bytes bytes = readFile(device.file.toStdString());
        bytes[40] = bytes[41] = bytes[42] = bytes[43] = 0; // subfile 0 is empty
        // The changed bytes are written back under the same name, so the file is a proper device
        // file in every other respect.
        writeFile(device.file.toStdString(), bytes);
        open(device.file);
        QCOMPARE(modals->lastMessage(), QString("File holds no picture!"));
        QVERIFY(!main->pictureLoaded());
    }

    void saveButtonFollowsTheNameLength_data()
    {
        // Both ends of the allowed range with their neighbours: 1 and 39 can be saved, 0 and 40
        // cannot.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("0") << 0 << false;
        QTest::newRow("1") << 1 << true;
        QTest::newRow("39") << 39 << true;
        QTest::newRow("40") << 40 << false;
    }

    // A name put there by the program (from a device file, say) may be longer
    // than the field lets the user type.
    void saveButtonFollowsTheNameLength()
    {
        QFETCH(int, length);
        QFETCH(bool, enabled);
        main->EdtPVFileName->setText(QString(length, 'n'));
        // Without a picture the button stays disabled for each of the lengths, the allowed ones
        // included.
        QVERIFY(!main->BtnSaveKGS->isEnabled());
        open(squareBitmap("p.bmp"));
        // Set a second time because opening the picture has put its own name, p, into the field.
        main->EdtPVFileName->setText(QString(length, 'n'));
        QCOMPARE(main->BtnSaveKGS->isEnabled(), enabled);
        QCOMPARE(main->ActSaveKGS->isEnabled(), enabled);
        QCOMPARE(main->EdtPVFileName->text().size(), length);
        // The tooltip gives the reason for a greyed button, so it is empty exactly when the button
        // is enabled.
        QCOMPARE(main->BtnSaveKGS->toolTip().isEmpty(), enabled);
    }

    // A file name longer than the PV takes is proposed cut to 39, as the
    // converter and the page cut it, and saves the converter's bytes.
    void longFileNameIsProposedCutTo39()
    {
        // 40 characters and 8 more make 48. Cut to 39, the name ends in "seaside", without the
        // hyphen and the accented part.
        const QString stem = QString("a-long-holiday-picture-from-the-seaside-") + QString::fromUtf8("\u00e9t\u00e9-2026");
        open(squareBitmap(stem + ".bmp"));
        QCOMPARE(main->EdtPVFileName->text(), stem.left(39));
        QVERIFY(main->BtnSaveKGS->isEnabled());
        // Shortening the name is no error, so it is told in the status bar and not in a message
        // box.
        QVERIFY2(main->StbMain->currentMessage().contains("cut to 39 characters"),
                 qPrintable(main->StbMain->currentMessage()));
        QVERIFY(modals->messages.empty());
#ifdef SHADEPORT_CONVERT
        modals->fileAnswers.push_back(path(*dir, "window.kgs"));
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        QVERIFY(modals->messages.empty());
        QProcess converter;
        // The converter is given no name, so it has to derive and cut it from the file name by
        // itself. Equal files prove that window and converter cut alike.
        converter.start(SHADEPORT_CONVERT, {"-o", path(*dir, "converter.kgs"), path(*dir, stem + ".bmp")});
        QVERIFY(converter.waitForFinished(30000));
        QCOMPARE(converter.exitCode(), 0);
        QVERIFY(readFile(dir->path("window.kgs")) == readFile(dir->path("converter.kgs")));
#endif
    }

    void typedNameStopsAtTheDeviceLimit()
    {
        open(squareBitmap("p.bmp"));
        main->EdtPVFileName->clear();
        // Of 45 typed characters 39 are taken; the rest are dropped without a message.
        type(main->EdtPVFileName, QString(45, 'n'));
        QCOMPARE(main->EdtPVFileName->text(), QString(39, 'n'));
        QVERIFY(main->BtnSaveKGS->isEnabled());
        // A character beyond Latin-1 is one device character too.
        main->EdtPVFileName->clear();
        type(main->EdtPVFileName, QString(38, 'n'));
        for (const QString& character : {QString::fromUtf8("\xc3\xa9"), QString::fromUtf8("\xe2\x82\xac")}) {
            // The event is built by hand because the text of the key is what counts, and these
            // characters have no plain key code. The first fills the 39th place; the second would
            // be the 40th and is dropped, so the field ends in the first.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, character);
            QApplication::sendEvent(main->EdtPVFileName, &press);
        }
        QCOMPARE(main->EdtPVFileName->text(), QString(38, 'n') + QString::fromUtf8("\xc3\xa9"));
        // A longer name set by the program can still be shortened key by key.
        main->EdtPVFileName->setText(QString(45, 'n'));
        main->EdtPVFileName->setFocus();
        main->EdtPVFileName->end(false);
        QTest::keyClick(main->EdtPVFileName, Qt::Key_Backspace);
        // 44 is still over the limit. A field that refused whatever leaves it too long would not
        // let the user shorten such a name at all.
        QCOMPARE(main->EdtPVFileName->text().size(), 44);
    }

    void greyedOutDeviceSaveSaysWhy()
    {
        // At the start both the name and the picture are missing, and the name is reported first.
        // Once it is there, the tooltip goes on to the picture.
        QVERIFY(main->BtnSaveKGS->toolTip().contains("Type a PV file name"));
        main->EdtPVFileName->setText("name");
        QCOMPARE(main->BtnSaveKGS->toolTip(), QString("Open a picture to save it as KGS file."));
        open(squareBitmap("p.bmp"));
        QVERIFY(main->BtnSaveKGS->toolTip().isEmpty());
        main->EdtPVFileName->setText(QString(45, 'x'));
        QCOMPARE(main->BtnSaveKGS->toolTip(), QString("The PV file name has 45 characters; the PV takes at most 39."));
        // The menu command and the field carry the same words as the button, so the reason is
        // found wherever the user looks for it.
        QCOMPARE(main->ActSaveKGS->statusTip(), main->BtnSaveKGS->toolTip());
        QCOMPARE(main->EdtPVFileName->toolTip(), main->BtnSaveKGS->toolTip());
        main->EdtPVFileName->clear();
        QCOMPARE(main->BtnSaveKGS->toolTip(), QString("Type a PV file name of 1 to 39 characters to save as KGS file."));
    }

    void livePreviewConvertsOncePerChange()
    {
        open(squareBitmap());
        // Starts from the count after opening and is raised by hand at each step that may convert
        // once; a step that converted twice would make the following comparisons fail.
        int expected = main->conversionCount();
        // 1005 is refused: kept as typed, nothing converts.
        type(main->EdtContrast, "5");
        QCOMPARE(main->EdtContrast->text(), QString("1005"));
        QCOMPARE(main->conversionCount(), expected);
        // The two keys take 1005 to 100 and then to 10. 100 is the value in use already, so it
        // converts nothing; 10 converts once.
        QTest::keyClick(main->EdtContrast, Qt::Key_Backspace);
        QTest::keyClick(main->EdtContrast, Qt::Key_Backspace);
        QCOMPARE(main->conversionCount(), ++expected);
        type(main->EdtContrast, "-x");
        // The contrast field takes neither a minus sign nor a letter, as its lowest value is 0, so
        // the text stays 10.
        QCOMPARE(main->EdtContrast->text(), QString("10"));
        QCOMPARE(main->conversionCount(), expected);
        // The arrow keys in the field step it like the spinner beside it: 0 goes to -1, and the
        // spinner's upper button then brings it back to 0.
        QTest::keyClick(main->EdtBrightness, Qt::Key_Down);
        QCOMPARE(main->EdtBrightness->text(), QString("-1"));
        QCOMPARE(main->conversionCount(), ++expected);
        QTest::mouseClick(main->UpdBrightness->findChildren<QToolButton*>().first(), Qt::LeftButton);
        QCOMPARE(main->EdtBrightness->text(), QString("0"));
        QCOMPARE(main->conversionCount(), ++expected);
        QTest::mouseClick(main->ChkFloydSteinberg, Qt::LeftButton);
        QCOMPARE(main->conversionCount(), ++expected);
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        // Reset puts back the contrast of 10 and the unchecked box together, yet converts once and
        // not once for each control.
        QCOMPARE(main->conversionCount(), ++expected);
        QVERIFY(main->ChkFloydSteinberg->isChecked());
        QCOMPARE(main->EdtContrast->text(), QString("100"));
        QVERIFY(modals->messages.empty());
    }

    void spinnerWritesPlainDigitsAndStopsAtItsEnds()
    {
        main->EdtContrast->setText("999");
        QTest::keyClick(main->EdtContrast, Qt::Key_Up);
        // Four digits with no thousands separator, since the field's text must be readable as a
        // number again. The next step up is beyond the maximum and changes nothing.
        QCOMPARE(main->EdtContrast->text(), QString("1000"));
        QTest::keyClick(main->EdtContrast, Qt::Key_Up);
        QCOMPARE(main->EdtContrast->text(), QString("1000"));
        // The spinner stops where the converter's bounds are.
        main->EdtBrightness->setText("-100");
        // The lower end is held in the same way, here at -100.
        QTest::keyClick(main->EdtBrightness, Qt::Key_Down);
        QCOMPARE(main->EdtBrightness->text(), QString("-100"));
    }

    // A field emptied is marked with the converter's reason, never an
    // error box in the middle of typing; the result of the value in use stays.
    void emptiedFieldShowsTheConversionErrorAndRecovers()
    {
        open(squareBitmap());
        // A single digit, so that one Backspace empties the field with no shorter valid value in
        // between that would convert.
        main->EdtContrast->setText("7");
        const QImage result = main->ImgGrayscale->image();
        const unsigned char* converted = main->grayscaledBitmap().pixels.get();
        const int conversions = main->conversionCount();
        main->EdtContrast->setFocus();
        main->EdtContrast->end(false);
        QTest::keyClick(main->EdtContrast, Qt::Key_Backspace);
        QVERIFY(modals->messages.empty());
        QCOMPARE(main->EdtContrast->text(), QString());
        QCOMPARE(main->notConvertedReason(), std::string("Contrast: '' is not a whole number from 0 to 1000"));
        QVERIFY(main->EdtContrast->toolTip().startsWith("Contrast: '' is not a whole number from 0 to 1000"));
        QVERIFY(main->LblNameProblem->text().endsWith("Contrast: '' is not a whole number from 0 to 1000"));
        QCOMPARE(main->conversionCount(), conversions);
        QCOMPARE(main->ImgGrayscale->image(), result);
        // The same address as before means that the result was not even rebuilt. The settings
        // still hold the 7, although the field is empty.
        QCOMPARE(main->grayscaledBitmap().pixels.get(), converted);
        QCOMPARE(main->conversionSettings().adjustment.contrast, 7);
        type(main->EdtContrast, "8");
        QVERIFY(modals->messages.empty());
        // One conversion for the 8: the mended field is taken at once and its mark goes away.
        QCOMPARE(main->conversionCount(), conversions + 1);
        QVERIFY(main->EdtContrast->toolTip().isEmpty());
        QVERIFY(main->LblNameProblem->text().isEmpty());
    }

    // A command that changes nothing says so.
    void resetSaysWhenItChangesNothing()
    {
        open(squareBitmap());
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QCOMPARE(main->StbMain->currentMessage(), QString("Reset changes nothing: every setting is at its default already."));
        main->EdtContrast->setText("120");
        // Clears the message of the first Reset, so the empty status bar at the end shows that the
        // second one, which did change something, says nothing.
        main->StbMain->clearMessage();
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QCOMPARE(main->EdtContrast->text(), QString("100"));
        QVERIFY(main->StbMain->currentMessage().isEmpty());
    }

    void brightnessIsReadFirst()
    {
        open(squareBitmap());
        // Both fields are now empty, and one reason is reported. It is that of the brightness; the
        // contrast's turn comes when the brightness is mended.
        main->EdtContrast->setText("");
        main->EdtBrightness->setText("");
        QCOMPARE(main->notConvertedReason(), std::string("Brightness: '' is not a whole number from -100 to 100"));
        main->EdtBrightness->setText("1 2");
        QCOMPARE(main->notConvertedReason(), std::string("Brightness: '1 2' is not a whole number from -100 to 100"));
        main->EdtBrightness->setText("3");
        QCOMPARE(main->notConvertedReason(), std::string("Contrast: '' is not a whole number from 0 to 1000"));
        QVERIFY(modals->messages.empty());
    }

    // Values the converter refuses stay as typed, marked with its reason;
    // the document, the saves, Save settings and Copy command line keep to
    // the value in use, and wait until it is mended or Escape takes it back.
    void outOfRangeFieldsAreKeptAsTypedAndRefused_data()
    {
        // field holds the key under which the option is found, so the test can use it for the
        // control, the option table and the settings text alike.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("contrast 5000") << "contrast" << "5000" << "Contrast: '5000' is not a whole number from 0 to 1000";
        QTest::newRow("contrast of 10 digits")
            << "contrast" << "1234567890" << "Contrast: '1234567890' is not a whole number from 0 to 1000";
        // With 11 digits the number no longer fits into 32 bits, while the 10 digits of the row
        // before still do. Both must be refused in the same words and not wrapped into some other
        // number.
        QTest::newRow("contrast of 11 digits")
            << "contrast" << "12345678901" << "Contrast: '12345678901' is not a whole number from 0 to 1000";
        QTest::newRow("brightness 300") << "brightness" << "300" << "Brightness: '300' is not a whole number from -100 to 100";
        QTest::newRow("brightness -101")
            << "brightness" << "-101" << "Brightness: '-101' is not a whole number from -100 to 100";
    }

    void outOfRangeFieldsAreKeptAsTypedAndRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        open(squareBitmap());
        main->EdtContrast->setText("150");
        main->EdtBrightness->setText("10");
        QLineEdit* edit = field == "contrast" ? main->EdtContrast : main->EdtBrightness;
        // Emptying the field makes its value refused for the moment, so the save button is greyed
        // even before the new text is typed.
        clear(edit);
        QVERIFY(main->BtnSaveBMP->isEnabled() == false);
        // Typed key by key, as a user types: never an error box, never a
        // key lost; the value in use is the last one taken on the way.
        type(edit, typed.startsWith('-') ? typed.mid(1) : typed);
        // The digits come first and the minus is put in front of them afterwards. For -101 that
        // means 1 and 10 are taken, 101 is refused, and so is -101; the value in use stays 10.
        if (typed.startsWith('-')) {
            edit->home(false);
            edit->insert("-");
        }
        QCOMPARE(edit->text(), typed);
        const pipeline::ConversionSettings inUse = main->conversionSettings();
        // The value in use as the settings file would write it. For 5000 it is 500, the last valid
        // number passed while typing; for 1234567890 it is 123.
        const QString inUseText = QString::fromStdString(pipeline::optionOfKey(field.toStdString())->format(inUse));
        QVERIFY(typed.startsWith(inUseText) || typed.mid(1).startsWith(inUseText));
        QVERIFY(inUseText != typed);
        const int conversions = main->conversionCount();
        // Pasted whole, it is refused as well and nothing converts.
        edit->setText(typed);
        QVERIFY(modals->messages.empty());
        QCOMPARE(QString::fromStdString(main->notConvertedReason()), reason);
        QVERIFY(edit->toolTip().startsWith(reason));
        QVERIFY(!edit->styleSheet().isEmpty());
        QVERIFY(main->conversionSettings() == inUse);
        QCOMPARE(main->conversionCount(), conversions);
        // Buttons and menu actions share no closer base than QObject, so the enabled state is read
        // as a property by its name.
        for (QObject* command : std::initializer_list<QObject*>{main->BtnSaveBMP, main->BtnSaveKGS, main->ActSaveBMP,
                                                                main->ActSaveKGS, main->ActSaveSettings,
                                                                main->ActCopyCommandLine}) {
            QVERIFY2(!command->property("enabled").toBool(), command->metaObject()->className());
        }
        QCOMPARE(main->BtnSaveBMP->toolTip(), reason);
        QCOMPARE(main->ActCopyCommandLine->statusTip(), reason);
        // The shortcut of a greyed save writes nothing.
        modals->fileAnswers.push_back(path(*dir, "out.bmp"));
        // A file answer is waiting in the queue, so if the shortcut got through the file would be
        // written and the check after it would fail.
        QTest::keyClick(main, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!QFileInfo::exists(path(*dir, "out.bmp")));
        // Escape takes back the value in use.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(edit->text(), inUseText);
        QVERIFY(edit->styleSheet().isEmpty());
        QVERIFY(main->BtnSaveBMP->isEnabled());
        QVERIFY(main->ActSaveSettings->isEnabled());
        QVERIFY(main->ActCopyCommandLine->isEnabled());
        QVERIFY(main->conversionSettings() == inUse);
        // The document has to agree with the field after Escape: its settings text holds the line
        // with the value in use, for example contrast=500.
        QVERIFY(main->document.settingsText().find(field.toStdString() + "=" + inUseText.toStdString() + "\n")
                != std::string::npos);
        // Reset leaves no field holding a refused value either.
        main->EdtContrast->setText("5000");
        // The other way out of a refused value: Reset puts the default into the field even though
        // the document itself may have held a valid value throughout.
        QTest::mouseClick(main->BtnReset, Qt::LeftButton);
        QCOMPARE(main->EdtContrast->text(), QString("100"));
        QVERIFY(main->notConvertedReason().empty());
    }

    void saveBitmapNames_data()
    {
        // The extension is added unless the name ends in one that belongs to a bitmap, in upper or
        // lower case. Another format's extension is kept as part of the name, so nobody gets a
        // bitmap called result.png.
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
        // The dialog object holds the final name, extension included, and not the one that was
        // typed.
        QCOMPARE(main->SvdBMPFile.fileName, path(*dir, written));
        const Bytes bytes = readFile(path(*dir, written).toStdString());
        QCOMPARE(bytes.size(), std::size_t{11766});
        QCOMPARE(modals->fileFilters.back(), QString("Bitmap files (*.bmp)"));
        // The file did not exist, so there is nothing to ask about.
        QVERIFY(modals->questions.empty());
    }

    // File > Save as PNG: the name rule of the save commands, and the
    // picture the bitmap holds, in its levels' grays.
    void savePngGivesTheBitmapsPixels()
    {
        open(squareBitmap());
        QVERIFY(main->ActSavePNG->isEnabled());
        modals->fileAnswers.push_back(path(*dir, "shared"));
        main->ActSavePNG->trigger();
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QCOMPARE(main->SvdPNGFile.fileName, path(*dir, "shared.png"));
        QCOMPARE(modals->fileFilters.back(), QString("PNG pictures (*.png)"));
        // The same picture is saved in both formats without a change in between, so the two files
        // hold one and the same result.
        modals->fileAnswers.push_back(path(*dir, "shared.bmp"));
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        kgraph::GSBitmap fromPng;
        kgraph::GSBitmap fromBmp;
        // Files of different formats cannot be compared as such, so both are read back and their
        // pixels compared.
        pipeline::openWhole(dir->path("shared.png"), fromPng);
        pipeline::openWhole(dir->path("shared.bmp"), fromBmp);
        QCOMPARE(fromPng.header()->biWidth, 160);
        QCOMPARE(Bytes(fromPng.pixels.get(), fromPng.pixels.get() + fromPng.pixels.size()),
                 Bytes(fromBmp.pixels.get(), fromBmp.pixels.get() + fromBmp.pixels.size()));
    }

    void saveDeviceFileNames_data()
    {
        // The rule is the bitmap's, with .kgs as the one extension that is kept: pic.KGS stays,
        // pic.bmp becomes pic.bmp.kgs.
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

    void bitmapSaveAsksBeforeReplacingAFile()
    {
        // Above all the picture that is open: its original is lost otherwise.
        const QString original = squareBitmap("original.bmp", 40);
        open(original);
        const Bytes before = readFile(original.toStdString());
        modals->fileAnswers.push_back(original);
        // The question is answered with no, and the file has to be unchanged byte for byte.
        modals->questionAnswers.push_back(false);
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        QCOMPARE(modals->questions.size(), std::size_t{1});
        QVERIFY(modals->questions.front().contains("original.bmp"));
        QCOMPARE(readFile(original.toStdString()), before);
        // Asked for the final name, and replaced when the user says so.
        writeFile(dir->path("result.bmp"), {1, 2, 3});
        // The name is chosen without an extension, while the file in the way is result.bmp. The
        // question must therefore come after the extension has been added, or the file would be
        // replaced unasked.
        modals->fileAnswers.push_back(path(*dir, "result"));
        modals->questionAnswers.push_back(true);
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        QCOMPARE(modals->questions.size(), std::size_t{2});
        QVERIFY(modals->questions.back().contains("result.bmp"));
        // The three bytes written before have given way to a whole bitmap.
        QCOMPARE(readFile(dir->path("result.bmp")).size(), std::size_t{11766});
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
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
        // Declined, so the three bytes are still there. The second round answers yes to the same
        // question.
        QCOMPARE(readFile(dir->path("pic.kgs")), (Bytes{1, 2, 3}));
        modals->fileAnswers.push_back(path(*dir, "pic"));
        modals->questionAnswers.push_back(true);
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        const Bytes written = readFile(dir->path("pic.kgs"));
        QVERIFY(written.size() > 8000);
        // A device file begins with these eight characters, so the check tells it from a file that
        // is merely large enough.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(written.data()), 8), QByteArray("KPVFILE1"));
    }

    void savingOverALinkWritesItsTarget_data()
    {
        QTest::addColumn<bool>("deviceFile");
        QTest::newRow("bitmap") << false;
        QTest::newRow("device file") << true;
    }

    void savingOverALinkWritesItsTarget()
    {
        QFETCH(bool, deviceFile);
        const std::string target = dir->path(deviceFile ? "kept/target.kgs" : "kept/target.bmp");
        const std::string link = dir->path(deviceFile ? "link.kgs" : "link.bmp");
        std::filesystem::create_directory(dir->path("kept"));
        // Three bytes stand for an older file, so the test can see whether the target or something
        // else was written.
        writeFile(target, {1, 2, 3});
        std::filesystem::create_symlink(target, link);
        open(squareBitmap());
        modals->fileAnswers.push_back(QString::fromStdString(link));
        // The file behind the link exists, so the save asks before replacing it; without this
        // answer nothing would be written.
        modals->questionAnswers.push_back(true);
        QTest::mouseClick(deviceFile ? main->BtnSaveKGS : main->BtnSaveBMP, Qt::LeftButton);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        // The link stays a link; the picture is in the file it points to.
        QVERIFY(std::filesystem::is_symlink(link));
        // A save that put a new file in place of the name would turn the link into a plain file
        // and leave the three old bytes in the target. Hence link, destination and target are all
        // checked.
        QCOMPARE(QString::fromStdString(std::filesystem::read_symlink(link).string()), QString::fromStdString(target));
        const Bytes written = readFile(target);
        QVERIFY(written.size() > 8000);
        // The first two characters tell the kinds apart: BM for a bitmap, KP for a device file.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(written.data()), 2),
                 QByteArray(deviceFile ? "KP" : "BM"));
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

        // The same steps are done here without a window: open, default table of eight grays,
        // default factors, contrast 150 with brightness -20, and false for dithering. These must
        // match what was set in the window above.
        kgraph::GSBitmap original, working;
        pipeline::openBitmap(file.toStdString(), original);
        auto table = kgraph::resetColortable(kgraph::createColortable(8));
        pipeline::convertCopy(original, working, *table.get(), {}, {150, -20}, false);
        working.saveToFile(dir->path("engine.bmp").c_str());
        kpv::KGSFile device;
        // The name goes in as it stands in the window's field. Had the window kept a name of its
        // own making, the device files would differ.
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
        // The stored name is read as text that ends at its first zero byte. Each of the two
        // special characters takes one byte in the device's code page, against three and two in
        // UTF-8, and .kgs is added to the name.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(written.data() + 60)), QByteArray("\xE7 5 \xCC.kgs"));
        // Opened again, the field shows the name as it was typed.
        open(path(*dir, "euro.kgs"));
        QCOMPARE(main->EdtPVFileName->text(), QString::fromUtf8("\xE2\x82\xAC 5 \xC6\x92"));
    }

    void factorsDialogShowsAndStores_data()
    {
        // how names the way out of the dialog and accepted says whether the factors must have been
        // taken: OK and Enter take them, the other three leave them.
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
            // The dialog is the global form, so its fields are reached through that pointer and
            // the script needs no cast.
            auto* form = FrmGrayscaleFactors;
            shown << form->EdtBlueFactor->text() << form->EdtGreenFactor->text() << form->EdtRedFactor->text();
            // The factors are scaled to add up to 1 when taken: 1, 1 and 2 add up to 4, which
            // gives 0.25, 0.25 and 0.5.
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
        // These were read before the script typed anything. The fields show three decimals, in the
        // order blue, green, red.
        QCOMPARE(shown, (QStringList{"0.110", "0.590", "0.300"}));
        QCOMPARE(FrmGrayscaleFactors->windowTitle(), QString("Grayscale factors"));
        QCOMPARE(FrmGrayscaleFactors->height(), 160);
        if (accepted) {
            QCOMPARE(main->grayFactors().blue, 0.25f);
            QCOMPARE(main->grayFactors().green, 0.25f);
            QCOMPARE(main->grayFactors().red, 0.5f);
            // One conversion for three changed factors, since they are taken together when the
            // dialog closes.
            QCOMPARE(main->conversionCount(), conversions + 1);
        } else {
            QCOMPARE(main->grayFactors().blue, 0.11f);
            QCOMPARE(main->grayFactors().red, 0.30f);
            QCOMPARE(main->conversionCount(), conversions);
        }
        QVERIFY(modals->messages.empty());
    }

    void factorsDialogUnchangedOkKeepsTheDefaults()
    {
        // OK with nothing changed reads the shown texts back, and that must not shift the factors.
        // No picture is open, so no conversion follows.
        modals->dialogScripts.push_back([](QDialog&) { FrmGrayscaleFactors->BtnOK->click(); });
        QTest::mouseClick(main->BtnAdjustFactors, Qt::LeftButton);
        QCOMPARE(main->grayFactors().blue, 0.11f);
        QCOMPARE(main->grayFactors().green, 0.59f);
        QCOMPARE(main->grayFactors().red, 0.3f);
        QCOMPARE(main->conversionCount(), 0);
    }

    void factorsDialogKeepsWhatWasTypedUntilTheFactorsAreTaken()
    {
        open(squareBitmap());
        const int conversions = main->conversionCount();
        QStringList shownAgain;
        // Collects the three fields in the order shown. It is called once in each later showing,
        // so the list compared below holds six texts.
        const auto typed = [] {
            return QStringList{FrmGrayscaleFactors->EdtBlueFactor->text(), FrmGrayscaleFactors->EdtGreenFactor->text(),
                               FrmGrayscaleFactors->EdtRedFactor->text()};
        };
        // A single click on the button leads to all three showings: the first is refused for its
        // text, the second for its sum, and the third is cancelled. Each showing takes one script.
        modals->dialogScripts.push_back([](QDialog&) {
            FrmGrayscaleFactors->EdtBlueFactor->setText("0,2");
            FrmGrayscaleFactors->EdtGreenFactor->setText("green");
            FrmGrayscaleFactors->EdtRedFactor->setText("0.5");
            FrmGrayscaleFactors->BtnOK->click();
        });
        // Shown again on the refusal, with what was typed; then factors
        // that add up to 0, refused too.
        modals->dialogScripts.push_back([&](QDialog&) {
            shownAgain << typed();
            // 0.5 - 0.5 + 0 is 0, and factors are scaled by their sum, so these cannot be used
            // although each is a valid number.
            FrmGrayscaleFactors->EdtBlueFactor->setText("0.5");
            FrmGrayscaleFactors->EdtGreenFactor->setText("-0.5");
            FrmGrayscaleFactors->EdtRedFactor->setText("0");
            FrmGrayscaleFactors->BtnOK->click();
        });
        modals->dialogScripts.push_back([&](QDialog&) {
            shownAgain << typed();
            FrmGrayscaleFactors->BtnCancel->click();
        });
        QTest::mouseClick(main->BtnAdjustFactors, Qt::LeftButton);
        QCOMPARE(modals->messages.size(), std::size_t{2});
        // The refusal names the field text that is no number at all, not the 0,2 with its decimal
        // comma.
        QCOMPARE(modals->messages[0].text, QString("'green' is not a valid floating point value."));
        QVERIFY(modals->messages[1].text.contains("add up to 0"));
        QCOMPARE(shownAgain, (QStringList{"0,2", "green", "0.5", "0.5", "-0.5", "0"}));
        // Nothing was taken: the program, its settings file and its command
        // line still have the factors shown before.
        QCOMPARE(main->grayFactors().blue, 0.11f);
        QCOMPARE(main->grayFactors().green, 0.59f);
        QCOMPARE(main->grayFactors().red, 0.3f);
        QVERIFY(!main->converterCommand().contains("--factors"));
        QCOMPARE(main->conversionCount(), conversions);

        // Corrected, they are taken at once.
        modals->dialogScripts.push_back([](QDialog&) {
            // A first refusal again, so the factors accepted in the next showing are ones
            // corrected in a dialog that had been sent back.
            FrmGrayscaleFactors->EdtGreenFactor->setText("x");
            FrmGrayscaleFactors->BtnOK->click();
        });
        modals->dialogScripts.push_back([](QDialog&) {
            FrmGrayscaleFactors->EdtGreenFactor->setText("0.5");
            FrmGrayscaleFactors->EdtBlueFactor->setText("0.25");
            FrmGrayscaleFactors->EdtRedFactor->setText("0.25");
            FrmGrayscaleFactors->BtnOK->click();
        });
        QTest::mouseClick(main->BtnAdjustFactors, Qt::LeftButton);
        // These add up to 1 and are therefore kept as typed, which makes them easy to find in the
        // command line.
        QCOMPARE(main->grayFactors().green, 0.5f);
        QVERIFY(main->converterCommand().contains("--factors 0.25,0.5,0.25"));
        QCOMPARE(main->conversionCount(), conversions + 1);
    }

    // A gray outside 0 to 255 or a letter is never wrapped into a gray:
    // the dialog says the converter's reason and stays open with what was
    // typed, the cell marked, until grays are taken or it is cancelled.
    void colorsDialogValues_data()
    {
        // An empty refusal means that the value is taken. 0, 255's neighbour 256 and -1 mark the
        // edges of the range.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("200") << "200" << "";
        QTest::newRow("0") << "0" << "";
        QTest::newRow("256") << "256" << "grays: '256' is not a whole number from 0 to 255.";
        QTest::newRow("300") << "300" << "grays: '300' is not a whole number from 0 to 255.";
        QTest::newRow("-1") << "-1" << "grays: '-1' is not a whole number from 0 to 255.";
        QTest::newRow("-5") << "-5" << "grays: '-5' is not a whole number from 0 to 255.";
        QTest::newRow("abc") << "abc" << "grays: 'abc' is not a whole number from 0 to 255.";
        QTest::newRow("empty") << "" << "grays: '' is not a whole number from 0 to 255.";
    }

    void colorsDialogValues()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        QStringList shown;
        QString kept;
        QString mark;
        modals->dialogScripts.push_back([&](QDialog&) {
            // value and setValue count the rows from 1, while item counts from 0, so row 8 and
            // item 7 are the same cell, that of the last level.
            for (int row = 1; row <= 8; ++row)
                shown << FrmColors->VleColors->value(row);
            FrmColors->VleColors->setValue(8, typed);
            mark = FrmColors->VleColors->item(7, 1)->toolTip();
            FrmColors->BtnOK->click();
        });
        // Shown again on a refusal: what was typed is still there.
        modals->dialogScripts.push_back([&](QDialog&) {
            // This script runs on the refusal alone; after an accepted value it stays unused in
            // the queue.
            kept = FrmColors->VleColors->value(8);
            FrmColors->BtnCancel->click();
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(shown, (QStringList{"0", "36", "73", "109", "146", "182", "219", "255"}));
        const auto entries = grayEntries(main);
        QCOMPARE(int(entries[6].rgbBlue), 219);
        if (refusal.isEmpty()) {
            QCOMPARE(int(entries[7].rgbBlue), typed.toInt());
            QVERIFY(modals->messages.empty());
            QVERIFY(mark.isEmpty());
        } else {
            // The refused row keeps the 255 it had, so nothing of the typed value has got into the
            // table.
            QCOMPARE(int(entries[7].rgbBlue), 255);
            QCOMPARE(modals->lastMessage(), refusal);
            QCOMPARE(kept, typed);
            // The cell's tooltip holds the bare reason; the message puts the name of the option
            // before it and a full stop after it.
            QCOMPARE("grays: " + mark + ".", refusal);
            // The two showings are the first one and the one after the refusal, which the second
            // script cancelled.
            QCOMPARE(modals->dialogsShown, 2);
        }
        QCOMPARE(FrmColors->windowTitle(), QString("Grayscale colors"));
        QCOMPARE(FrmColors->height(), 193);
    }

    void colorsDialogDefaultCancelAndEscape()
    {
        open(squareBitmap());
        pipeline::ConversionSettings tuned = main->conversionSettings();
        // A gray away from its default of 73, so it can be seen whether Default in the dialog
        // reached the window.
        tuned.grays[2] = 5;
        main->applyConversionSettings(tuned);
        // Reads the table again at each use, because the checks below follow it through several
        // showings.
        const auto entries = [this] { return grayEntries(main); };
        const int conversions = main->conversionCount();
        const QImage result = main->ImgGrayscale->image();

        modals->dialogScripts.push_back([](QDialog&) {
            FrmColors->BtnDefault->click();
            // Row 3 is level 2. Default fills in the grid and no more: after Cancel the window
            // still has its 5.
            QCOMPARE(FrmColors->VleColors->value(3), QString("73"));
            FrmColors->BtnCancel->click();
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(int(entries()[2].rgbBlue), 5);
        modals->dialogScripts.push_back([](QDialog&) { QTest::keyClick(FrmColors->VleColors, Qt::Key_Escape); });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(int(entries()[2].rgbBlue), 5);
        // Two showings left by Cancel and Escape have cost no conversion, and the result on the
        // screen is the same.
        QCOMPARE(main->conversionCount(), conversions);
        QCOMPARE(main->ImgGrayscale->image(), result);

        modals->dialogScripts.push_back([](QDialog&) { FrmColors->close(); });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(int(entries()[2].rgbBlue), 5);
        QCOMPARE(main->conversionCount(), conversions);

        modals->dialogScripts.push_back([](QDialog&) {
            FrmColors->BtnDefault->click();
            FrmColors->BtnOK->click();
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(int(entries()[2].rgbBlue), 73);
        // Default followed by OK is taken as one change, so it converts once.
        QCOMPARE(main->conversionCount(), conversions + 1);

        // Enter outside a cell being edited confirms like OK.
        modals->dialogScripts.push_back([](QDialog&) {
            FrmColors->VleColors->setValue(3, "90");
            // The focus is on the grid itself and no cell editor is open, so Return is free to
            // confirm the dialog.
            FrmColors->VleColors->setFocus();
            QTest::keyClick(FrmColors->VleColors, Qt::Key_Return);
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(int(entries()[2].rgbBlue), 90);
        QCOMPARE(main->conversionCount(), conversions + 2);
    }

    void droppedFileOpensLikeTheOpenCommand()
    {
        dropFile(squareBitmap("dropped.bmp"));
        // The opening may come after the drop event has been answered, so the name is waited for
        // instead of read at once.
        QTRY_COMPARE(main->EdtPVFileName->text(), QString("dropped"));
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QVERIFY(main->pictureLoaded());
    }

    // The offscreen platform has no drag and drop; the test runs again under
    // the minimal platform, whose drag is Qt's own (the forms_drop test).
    void realDropOpensAndIsAnsweredAsCopy()
    {
        if (QGuiApplication::platformName() == "offscreen")
            QSKIP("no drag and drop on the offscreen platform");
        const QString file = squareBitmap("dragged.bmp");
        QWidget source;
        // Beside the main window, so the drag starts outside it and has to enter.
        source.setGeometry(main->geometry().right() + 20, main->y(), 100, 100);
        source.show();
        QVERIFY(QTest::qWaitForWindowExposed(&source));
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(file)});
        // Qt takes care of the drag object once it has been run, and the drag owns its data, so
        // neither is deleted here.
        auto* drag = new QDrag(&source);
        drag->setMimeData(data);
        const QPoint over = main->ImgOriginal->mapTo(main, main->ImgOriginal->rect().center());
        // The drag runs its own loop; the mouse is moved over the window and let go there.
        QTimer::singleShot(50, main, [this, over] {
            // Inside the drag the mouse is followed at the level of windows, so the events go to
            // the QWindow and not to a widget. Two moves are sent, the first to enter and the
            // second to reach the place where the button is let go.
            QWindow* window = main->windowHandle();
            for (const QPoint& at : {over - QPoint(5, 5), over}) {
                QMouseEvent move(QEvent::MouseMove, at, main->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(window, &move);
            }
            QMouseEvent release(QEvent::MouseButtonRelease, over, main->mapToGlobal(over), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(window, &release);
        });
        // The source would delete its file on a move, which it proposes.
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        // Move was offered and proposed, and copy must come back to the source all the same.
        QCOMPARE(done, Qt::CopyAction);
        QTRY_COMPARE(main->EdtPVFileName->text(), QString("dragged"));
        QCOMPARE(main->EdtFileName->text(), file);
        QVERIFY(modals->messages.empty());
    }

    void filePreviewShowsBitmapsAndDecodedDevicePictures()
    {
        const QImage bitmap = formlib::previewOfFile(squareBitmap("preview.bmp", 30));
        // A preview keeps the picture's own size; it is not stretched to the device's 160 x 146.
        QCOMPARE(bitmap.size(), QSize(30, 30));
        const DevicePictureFile device = writeDeviceFile("Preview");
        const QImage decoded = formlib::previewOfFile(device.file);
        QCOMPARE(decoded.size(), QSize(160, 146));
        // The device picture is filled with level 3, which its own table shows as 200, so the
        // preview must use the file's grays and not the window's.
        QCOMPARE(decoded.pixel(5, 5), qRgb(200, 200, 200));
        QImage png(QSize(40, 20), QImage::Format_RGB32);
        png.fill(Qt::red);
        QVERIFY(png.save(path(*dir, "preview.png")));
        QCOMPARE(formlib::previewOfFile(path(*dir, "preview.png")).size(), QSize(40, 20));
        // Neither a missing file nor an unknown kind is an error here: the preview is merely a
        // null image.
        QVERIFY(formlib::previewOfFile(path(*dir, "missing.kgs")).isNull());
        QVERIFY(formlib::previewOfFile(path(*dir, "notes.txt")).isNull());
    }

    // Faults of the two dialogs, the main window's keys and repaint.

    void colorsDialogShowsEveryRow_data()
    {
        addFontScales();
    }

    void colorsDialogShowsEveryRow()
    {
        QFETCH(double, fontScale);
        // The font is set before the dialog is shown, so the grid has to lay its rows out for it.
        const QFont font = scaleFont(FrmColors, fontScale);
        std::vector<QRect> rows;
        QRect viewport;
        modals->dialogScripts.push_back([&](QDialog& dialog) {
            // Lets the pending layout finish; measured before that, the rows could still have
            // their former places.
            QApplication::processEvents();
            formlib::ValueListEditor* grid = FrmColors->VleColors;
            viewport = grid->viewport()->rect();
            // The rectangle of a row is that of its two cells together, name and value. It is
            // measured here because the grid is no longer on the screen after the dialog closes.
            for (int row = 0; row < 8; ++row)
                rows.push_back(grid->visualItemRect(grid->item(row, 1)).united(grid->visualItemRect(grid->item(row, 0))));
            dialog.close();
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(rows.size(), std::size_t{8});
        for (const QRect& row : rows) {
            QVERIFY2(viewport.contains(row), qPrintable(QStringLiteral("row %1,%2 %3x%4 outside %5x%6")
                                                            .arg(row.x()).arg(row.y()).arg(row.width())
                                                            .arg(row.height()).arg(viewport.width())
                                                            .arg(viewport.height())));
            // Tall enough for its text.
            QVERIFY(row.height() >= QFontMetrics(font).height());
        }
        // The dialog keeps its classic height at both font sizes, so the eight rows have to share
        // what there is.
        QCOMPARE(FrmColors->height(), 193);
    }

    void enterPressesTheFocusedDialogButton_data()
    {
        // tabs is the number of Tab presses from where the focus starts, and accepted whether
        // Enter must then take the values.
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<bool>("accepted");
        // Tab order: factors blue, green, red, Cancel, OK; colours grid, OK, Cancel, Default.
        QTest::newRow("factors, Cancel") << "factors" << 3 << false;
        QTest::newRow("factors, OK") << "factors" << 4 << true;
        QTest::newRow("factors, in a field") << "factors" << 1 << true;
        QTest::newRow("colours, OK") << "colours" << 1 << true;
        QTest::newRow("colours, Cancel") << "colours" << 2 << false;
    }

    void enterPressesTheFocusedDialogButton()
    {
        QFETCH(QString, dialog);
        QFETCH(int, tabs);
        QFETCH(bool, accepted);
        QWidget* focused = nullptr;
        modals->dialogScripts.push_back([&](QDialog& shown) {
            if (dialog == "factors") {
                // As factors 1, 1 and 2 give 0.5 for red once taken, the red factor alone tells
                // whether the dialog was accepted.
                FrmGrayscaleFactors->EdtBlueFactor->setText("1");
                FrmGrayscaleFactors->EdtGreenFactor->setText("1");
                FrmGrayscaleFactors->EdtRedFactor->setText("2");
            } else {
                FrmColors->VleColors->setValue(1, "7");
            }
            QVERIFY(shown.isActiveWindow() || QGuiApplication::platformName() == "offscreen");
            // The key goes to whatever has the focus at that moment, since each Tab moves it on.
            for (int i = 0; i < tabs; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            focused = QApplication::focusWidget();
            QTest::keyClick(focused, Qt::Key_Return);
            // Closes a dialog that Enter left open, so the test goes on to its comparisons without
            // waiting for the safety timer.
            if (shown.isVisible())
                shown.close();
        });
        QTest::mouseClick(dialog == "factors" ? main->BtnAdjustFactors : main->BtnAdjustColors, Qt::LeftButton);
        if (dialog == "factors") {
            // Holds the tab counts of the factor rows above; a new row with another count needs an
            // entry here, as at throws without one.
            const std::map<int, QWidget*> expected{{1, FrmGrayscaleFactors->EdtGreenFactor},
                                                   {3, FrmGrayscaleFactors->BtnCancel},
                                                   {4, FrmGrayscaleFactors->BtnOK}};
            QCOMPARE(focused, expected.at(tabs));
            QCOMPARE(main->grayFactors().red, accepted ? 0.5f : 0.3f);
        } else {
            QCOMPARE(focused, tabs == 1 ? static_cast<QWidget*>(FrmColors->BtnOK) : FrmColors->BtnCancel);
            QCOMPARE(int(grayEntries(main)[0].rgbBlue), accepted ? 7 : 0);
        }
    }

    void oneEscapeClosesTheColoursDialogWhileACellIsEdited()
    {
        bool closedByOneEscape = false;
        modals->dialogScripts.push_back([&](QDialog& dialog) {
            // The first digit opens the editor of the cell, and the second goes to that editor,
            // because the focus is asked for anew for each key.
            for (const char digit : {'1', '2'})
                QTest::keyClick(QApplication::focusWidget(), digit);
            QVERIFY(FrmColors->VleColors->isAncestorOf(QApplication::focusWidget())); // a cell editor
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            // Noted before the close that follows, which would hide the dialog in any case.
            closedByOneEscape = !dialog.isVisible();
            dialog.close();
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QVERIFY(closedByOneEscape);
        // The 12 being typed was dropped along with the dialog, and level 0 is still 0.
        QCOMPARE(int(grayEntries(main)[0].rgbBlue), 0);
    }

    void colourGridTakesTheFirstKeyAndLetsTabGo()
    {
        QWidget* focusAtStart = nullptr;
        QWidget* afterTab = nullptr;
        QWidget* afterSecondTab = nullptr;
        modals->dialogScripts.push_back([&](QDialog&) {
            focusAtStart = QApplication::focusWidget();
            // Row 0, column 1 is the value of the first gray, ready to be typed over without a
            // click.
            QCOMPARE(FrmColors->VleColors->currentRow(), 0);
            QCOMPARE(FrmColors->VleColors->currentColumn(), 1);
            // The first digit typed lands in "Color 0".
            for (const char digit : {'4', '2'})
                QTest::keyClick(QApplication::focusWidget(), digit);
            // Tab leaves the grid for the OK button instead of going to the next cell, and it
            // keeps the 42 that was still in the editor.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            afterTab = QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            afterSecondTab = QApplication::focusWidget();
            FrmColors->BtnOK->click();
        });
        QTest::mouseClick(main->BtnAdjustColors, Qt::LeftButton);
        QCOMPARE(focusAtStart, static_cast<QWidget*>(FrmColors->VleColors));
        QCOMPARE(afterTab, static_cast<QWidget*>(FrmColors->BtnOK));
        QCOMPARE(afterSecondTab, static_cast<QWidget*>(FrmColors->BtnCancel));
        QCOMPARE(int(grayEntries(main)[0].rgbBlue), 42);
    }

    void originalPreviewRepaintedWhenTheConversionFails()
    {
        open(squareBitmap("first.bmp"));
        // image is the picture the control holds and shownImage the one last painted. Painting
        // happens in the event loop, so the comparison is repeated until they agree.
        QTRY_COMPARE(main->ImgOriginal->shownImage(), main->ImgOriginal->image());
        clear(main->EdtContrast);
        const QImage before = main->ImgOriginal->image();
        const QString second = path(*dir, "second.bmp");
        // Channel 2 is red in a bitmap's byte order, so this picture is plain red and differs
        // clearly from the gradient opened before.
        writeBitmap(second.toStdString(), 20, 20, [](int, int, int channel) -> unsigned char { return channel == 2 ? 255 : 0; });
        open(second);
        // The field stays marked, and the new picture is on the screen.
        QVERIFY(modals->messages.empty());
        QCOMPARE(main->notConvertedReason(), std::string("Contrast: '' is not a whole number from 0 to 1000"));
        // The previous image is compared first; otherwise the wait below could succeed on the old
        // picture.
        QVERIFY(main->ImgOriginal->image() != before);
        QTRY_COMPARE(main->ImgOriginal->shownImage(), main->ImgOriginal->image());
    }

    void saveSaysNothingWasSavedBeforeAskingForAName_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("bitmap") << "BtnSaveBMP";
        QTest::newRow("device file") << "BtnSaveKGS";
    }

    void saveSaysNothingWasSavedBeforeAskingForAName()
    {
        QFETCH(QString, button);
        open(squareBitmap("first.bmp"));
        // With its signals blocked the field is emptied unnoticed by the window, so the empty text
        // is first met when the next picture is opened and converted.
        main->EdtContrast->blockSignals(true);
        main->EdtContrast->clear();
        main->EdtContrast->blockSignals(false);
        open(squareBitmap("second.bmp", 50));
        // Counted after both opens, which have each recorded a filter, so a file dialog shown by
        // the save would raise it.
        const std::size_t asked = modals->fileFilters.size();
        modals->fileAnswers.push_back(path(*dir, "out"));
        QPushButton* save = button == "BtnSaveBMP" ? main->BtnSaveBMP : main->BtnSaveKGS;
        // Greyed, naming the field to mend; asked for all the same (a
        // shortcut held over), it says so before asking for a name.
        QVERIFY(!save->isEnabled());
        QCOMPARE(save->toolTip(), QString("Contrast: '' is not a whole number from 0 to 1000"));
        // The handler is called directly because a disabled button passes no click on. guarded
        // shows what it throws, as the form library would.
        formlib::guarded(main, [&] { button == "BtnSaveBMP" ? main->BtnSaveBMPClick() : main->BtnSaveKGSClick(); });
        QCOMPARE(modals->lastMessage(), QString("The picture could not be converted (Contrast: '' is not a whole "
                                                "number from 0 to 1000); nothing was saved!"));
        // The answer queued above is still unused: the refusal came before the file dialog.
        QCOMPARE(modals->fileFilters.size(), asked);
        QVERIFY(modals->questions.empty());
    }

    void mainWindowButtonsAnswerEnter_data()
    {
        // Return and the keypad's Enter are different key codes in Qt, so About is tried with
        // both.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("About, Return") << "Button1" << int(Qt::Key_Return);
        QTest::newRow("About, Enter") << "Button1" << int(Qt::Key_Enter);
        QTest::newRow("open") << "BtnFileOpen" << int(Qt::Key_Return);
        QTest::newRow("colours") << "BtnAdjustColors" << int(Qt::Key_Return);
        QTest::newRow("Close") << "BtnClose" << int(Qt::Key_Return);
    }

    void mainWindowButtonsAnswerEnter()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        const std::map<QString, QPushButton*> buttons{{"Button1", main->Button1},
                                                       {"BtnFileOpen", main->BtnFileOpen},
                                                       {"BtnAdjustColors", main->BtnAdjustColors},
                                                       {"BtnClose", main->BtnClose}};
        QPushButton* pressed = buttons.at(button);
        // Needed by the colours row, whose dialog has to be closed; in the other rows it remains
        // unused.
        modals->dialogScripts.push_back([](QDialog& dialog) { dialog.close(); });
        pressed->setFocus();
        QTest::keyClick(pressed, static_cast<Qt::Key>(key));
        // Each button is recognised by the trace it leaves: a message, a recorded file filter, a
        // script used up, or the window gone. The open dialog has no answer queued and counts as
        // cancelled, but its filter is recorded.
        if (button == "Button1")
            QCOMPARE(modals->messages.size(), std::size_t{1});
        else if (button == "BtnFileOpen")
            QCOMPARE(modals->fileFilters.size(), std::size_t{1});
        else if (button == "BtnAdjustColors")
            QVERIFY(modals->dialogScripts.empty());
        else
            QVERIFY(!main->isVisible());
    }

    void captionsFitTheirFont_data()
    {
        addFontScales();
    }

    // Where the classic font is missing, the fallback draws wider; no
    // caption may run into its field or be cut.
    void captionsFitTheirFont()
    {
        QFETCH(double, fontScale);
        // A changed font must make each form lay itself out again, since the forms already exist
        // at this point.
        for (QWidget* form : std::initializer_list<QWidget*>{main, FrmGrayscaleFactors, FrmColors})
            scaleFont(form, fontScale);
        const std::pair<QLabel*, QWidget*> pairs[] = {
            {main->Label1, main->EdtFileName},
            {main->Label6, main->EdtPVFileName},
            {main->Label4, main->EdtContrast},
            {main->Label5, main->EdtBrightness},
            {FrmGrayscaleFactors->Label1, FrmGrayscaleFactors->EdtBlueFactor},
            {FrmGrayscaleFactors->Label2, FrmGrayscaleFactors->EdtGreenFactor},
            {FrmGrayscaleFactors->Label3, FrmGrayscaleFactors->EdtRedFactor}};
        for (const auto& [label, field] : pairs) {
            // Four conditions for a caption and its field: the text fits its label, the label ends
            // before the field begins, and both lie within the control that holds them.
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
            QVERIFY2(label->geometry().right() < field->x(), qPrintable(label->text()));
            QVERIFY2(field->parentWidget()->rect().contains(field->geometry()), qPrintable(label->text()));
            QVERIFY2(label->parentWidget()->rect().contains(label->geometry()), qPrintable(label->text()));
        }
        for (QLabel* label : {main->Label2, main->Label3})
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        QVERIFY(main->ChkFloydSteinberg->width() >= main->ChkFloydSteinberg->sizeHint().width());
        // "Spread levels" keeps the style's margins around its caption at every size, in the
        // column of commands, clear of the others; the check box does not run into Reset.
        QVERIFY(main->BtnSpreadLevels->width() >= main->BtnSpreadLevels->sizeHint().width());
        // At least 12 pixels more than the bare text, checked apart from the size hint so that a
        // style with a narrow hint does not pass.
        QVERIFY(main->BtnSpreadLevels->width()
                >= QFontMetrics(main->BtnSpreadLevels->font()).horizontalAdvance("Spread levels") + 12);
        QVERIFY(main->Client->rect().contains(main->BtnSpreadLevels->geometry()));
        for (QWidget* other : {static_cast<QWidget*>(main->BtnSaveBMP), static_cast<QWidget*>(main->Button1),
                               static_cast<QWidget*>(main->GpbImage)})
            QVERIFY(!main->BtnSpreadLevels->geometry().intersects(other->geometry()));
        QVERIFY(main->ChkFloydSteinberg->geometry().right() < main->BtnReset->x());
        // The buttons' captions fit the fallback of the classic font (not a larger one).
        for (QPushButton* button : {main->BtnFileOpen, main->BtnSaveKGS, main->BtnSaveBMP, main->Button1, main->BtnClose,
                                    main->BtnAdjustColors, main->BtnAdjustFactors, main->BtnReset})
            QVERIFY2(fontScale > 1.0 || button->width() >= QFontMetrics(button->font()).horizontalAdvance(button->text()) + 8,
                     qPrintable(button->text()));
        // Each dialog is wide enough for its caption in the title bar.
        const QFontMetrics title(QApplication::font());
        for (QDialog* dialog : std::initializer_list<QDialog*>{FrmGrayscaleFactors, FrmColors}) {
            // The title bar needs room for more than the words, so a margin of three line heights
            // is added, which grows with the font.
            QVERIFY2(dialog->width() >= title.horizontalAdvance(dialog->windowTitle()) + 3 * title.height(),
                     qPrintable(dialog->windowTitle()));
            // Only direct children are compared, because the geometry of deeper ones is relative
            // to their own parent and not to the dialog.
            for (QWidget* control : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                QVERIFY(dialog->rect().contains(control->geometry()));
        }
    }

    void classicLayoutWhereTheCaptionsFit()
    {
        const QFont applicationFont = QApplication::font();
        QFont small = applicationFont;
        // Small fonts of 7 and 8 pixels make sure that the captions fit, whatever font stands in
        // for the classic one, and the dialog then has no reason to depart from its classic
        // places.
        small.setPixelSize(7);
        QApplication::setFont(small);
        auto* factors = new TFrmGrayscaleFactors(main);
        QFont narrow = factors->font();
        narrow.setPixelSize(8);
        factors->setFont(narrow);
        // The sizes are copied while the small font is in force. The application's font is put
        // back before the comparisons, because a failing one leaves the function at once and would
        // pass the small font on to later tests.
        const QSize size = factors->size();
        const QRect blue = factors->EdtBlueFactor->geometry();
        const QRect ok = factors->BtnOK->geometry();
        QApplication::setFont(applicationFont);
        QCOMPARE(size, QSize(178, 160));
        QCOMPARE(blue, QRect(112, 13, 58, 21));
        QCOMPARE(ok, QRect(95, 127, 75, 25));
        delete factors;
    }

    // The menu bar and its commands.

    void menuBarCommands()
    {
        QStringList menus;
        // Texts are compared with their ampersands, so a moved access key shows as well as a
        // renamed or reordered menu.
        for (QAction* action : main->MnuMain->actions())
            menus << action->text();
        QCOMPARE(menus, (QStringList{"&File", "&Edit", "&View", "&Options", "&Help"}));
        QCOMPARE(main->MnuEdit->actions(), (QList<QAction*>{main->ActUndo, main->ActRedo}));
        QStringList file;
        for (QAction* action : main->MnuFile->actions())
            file << action->text();
        // The empty texts are the separators, which are actions of the menu too.
        QCOMPARE(file, (QStringList{"&Open...", "Open &Recent", "Con&vert several pictures...", "", "Save as &KGS file...", "Save as &BMP file...", "Save as &PNG...", "",
                                    "Save &settings...", "Load se&ttings...", "Copy co&mmand line", "", "&Quit"}));
        QCOMPARE(main->ActOpen->shortcut(), QKeySequence("Ctrl+O"));
        QCOMPARE(main->ActSaveKGS->shortcut(), QKeySequence("Ctrl+S"));
        QCOMPARE(main->ActSaveBMP->shortcut(), QKeySequence("Ctrl+Shift+S"));
        QCOMPARE(main->ActQuit->shortcut(), QKeySequence("Ctrl+Q"));
        QStringList nonSquare;
        for (QAction* action : main->MnuNonSquare->actions())
            nonSquare << action->text();
        QCOMPARE(nonSquare, (QStringList{"&Refuse them", "&Crop to the centred square", "&Pad onto white",
                                         "C&hoose the square..."}));
        QCOMPARE(main->MnuNonSquare->title(), QString("&Non-square pictures"));
        // Refusing is the choice a first run starts with.
        QVERIFY(main->MnuNonSquare->actions().first()->isChecked());
        // The menu command must show the same box as the About button.
        main->ActAbout->trigger();
        QCOMPARE(modals->messages.size(), std::size_t{1});
        QCOMPARE(modals->messages.front().caption, QString("About Shadeport for PV"));
    }

    void shortcuts_data()
    {
        // asked is the filter of the file dialog that the keys must bring up. It is empty for
        // Ctrl+Q, which asks nothing and closes the window.
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("asked");
        QTest::newRow("Ctrl+O") << QKeySequence("Ctrl+O")
                                << openFilter;
        QTest::newRow("Ctrl+S") << QKeySequence("Ctrl+S") << "KELVORA GrayScale Picture files (*.kgs)";
        QTest::newRow("Ctrl+Shift+S") << QKeySequence("Ctrl+Shift+S") << "Bitmap files (*.bmp)";
        QTest::newRow("Ctrl+Q") << QKeySequence("Ctrl+Q") << "";
    }

    void shortcuts()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, asked);
        open(squareBitmap());
        QApplication::setActiveWindow(main);
        // A shortcut works in the active window, so the test waits until the main window is
        // active.
        QVERIFY(QTest::qWaitForWindowActive(main));
        // Forgets the filter recorded when the picture was opened, leaving what the shortcut
        // brings up.
        modals->fileFilters.clear();
        // The keys are pressed with the focus in a text field, which must not keep them for
        // itself.
        main->EdtContrast->setFocus();
        QTest::keySequence(main, keys);
        if (asked.isEmpty()) {
            QVERIFY(!main->isVisible());
            QVERIFY(modals->fileFilters.empty());
        } else {
            // The whole list is compared, so one key press may bring up one dialog and not two.
            QCOMPARE(modals->fileFilters, (std::vector<QString>{asked}));
        }
        QVERIFY(modals->messages.empty());
    }

    void saveCommandsFollowTheButtons()
    {
        QVERIFY(!main->ActSaveBMP->isEnabled());
        QVERIFY(!main->ActSaveKGS->isEnabled());
        open(squareBitmap());
        QVERIFY(main->ActSaveBMP->isEnabled());
        QVERIFY(main->ActSaveKGS->isEnabled());
        // An empty name stops the device save alone; the bitmap holds no such name.
        main->EdtPVFileName->clear();
        QVERIFY(!main->ActSaveKGS->isEnabled());
        QVERIFY(!main->BtnSaveKGS->isEnabled());
        QApplication::setActiveWindow(main);
        QVERIFY(QTest::qWaitForWindowActive(main));
        // The button and its shortcut have to agree: what is greyed cannot be reached by its keys.
        QTest::keySequence(main, QKeySequence("Ctrl+S"));
        QCOMPARE(modals->fileFilters.size(), std::size_t{1}); // only the open
    }

    // What the program remembers between runs, and what it does not.

    void recentFilesAcrossARestart()
    {
        QStringList files;
        for (int i = 0; i < 9; ++i) {
            // Different sizes make nine different pictures, one more than the list keeps.
            files << squareBitmap(QStringLiteral("picture%1.bmp").arg(i), 20 + i);
            open(files.last());
        }
        open(files[3]);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        // After nine opens the list holds 8 down to 1, and picture 0 has fallen off the end.
        // Opening picture 3 again moves it to the front instead of listing it twice: 3, 8, 7, 6,
        // 5, 4, 2, 1.
        const QStringList expected{files[3], files[8], files[7], files[6], files[5], files[4], files[2], files[1]};
        QCOMPARE(main->recentFiles(), expected);

        restartProgram();
        QCOMPARE(main->recentFiles(), expected);
        const QList<QAction*> entries = main->MnuRecent->actions();
        QCOMPARE(entries.size(), 8);
        // The number before the name is the entry's access key; the full path is kept as the
        // action's data.
        QCOMPARE(entries[0]->text(), QStringLiteral("&1 %1").arg(files[3]));
        QCOMPARE(entries[7]->data().toString(), files[1]);
        QVERIFY(main->MnuRecent->isEnabled());
        // Opens picture 7, which moves to the front, so the menu is built anew. The entries list
        // taken above is not used after this point.
        entries[2]->trigger();
        QCOMPARE(main->EdtFileName->text(), files[7]);
        QCOMPARE(main->recentFiles().first(), files[7]);
        QCOMPARE(main->MnuRecent->actions().first()->data().toString(), files[7]);
        // A file that has gone is refused once and leaves the list.
        QVERIFY(QFile::remove(files[8]));
        // The order is now 7, 3, 8 and so on, so index 2 is the file just removed.
        main->MnuRecent->actions().at(2)->trigger();
        QCOMPARE(modals->lastMessage(), QString("GSBitmap: Unable to open file!"));
        QVERIFY(!main->recentFiles().contains(files[8]));
        // Eight entries less the one that has gone. Nothing takes the free place, as the list
        // keeps no reserve.
        QCOMPARE(main->MnuRecent->actions().size(), 7);
    }

    void emptyRecentListIsGreyedOut()
    {
        QVERIFY(main->recentFiles().isEmpty());
        QVERIFY(!main->MnuRecent->isEnabled());
    }

    void fileDialogsStartInTheFolderLastUsed()
    {
        QVERIFY(QDir().mkpath(path(*dir, "in")));
        QVERIFY(QDir().mkpath(path(*dir, "out")));
        open(squareBitmap("in/a.bmp"));
        // On the first run no folder is remembered, so the dialog is given none.
        QCOMPARE(modals->fileDirectories.back(), QString());
        restartProgram();
        modals->fileAnswers.push_back(path(*dir, "in/a.bmp"));
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        // The folder of the picture opened before the restart.
        QCOMPARE(modals->fileDirectories.back(), path(*dir, "in"));
        modals->fileAnswers.push_back(path(*dir, "out/result.bmp"));
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        // The save dialog starts in the folder used last, which was that of the open.
        QCOMPARE(modals->fileDirectories.back(), path(*dir, "in"));
        restartProgram();
        modals->fileAnswers.push_back(std::nullopt);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        // Saving counts as use as well: the next open, even after a restart, starts in the folder
        // saved to.
        QCOMPARE(modals->fileDirectories.back(), path(*dir, "out"));
    }

    void conversionSettingsStartAtTheirDefaultsEveryRun()
    {
        open(squareBitmap());
        main->EdtContrast->setText("150");
        main->EdtBrightness->setText("-20");
        main->ChkFloydSteinberg->setChecked(false);
        // Factors and grays have no control in the main window, so they are changed through the
        // settings. Every kind of conversion setting shown in the window has then been moved from
        // its default.
        pipeline::ConversionSettings tuned = main->conversionSettings();
        tuned.factors.red = 0.9f;
        tuned.grays[3] = 1;
        main->applyConversionSettings(tuned);
        restartProgram();
        QCOMPARE(main->EdtContrast->text(), QString("100"));
        QCOMPARE(main->EdtBrightness->text(), QString("0"));
        QVERIFY(main->ChkFloydSteinberg->isChecked());
        QCOMPARE(main->grayFactors().red, 0.3f);
        QCOMPARE(int(grayEntries(main)[3].rgbBlue), 109);
        QSettings settings(path(*dir, "settings.ini"), QSettings::IniFormat);
        // The file itself is read as a second witness: with just these two keys in it, no
        // conversion setting can have been remembered.
        QCOMPARE(settings.allKeys(), (QStringList{"lastFolder", "recentFiles"}));
    }

    // Pictures that are not square.

    void nonSquareChoiceGivesTheConvertersBytes_data()
    {
        // choice is the position in the window's menu and fit the converter's word for the same
        // thing. A wide and a tall picture are tried for both, the tall one with odd sides that do
        // not divide evenly.
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("fit");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("crop 4:3") << int(pipeline::FitChoice::Crop) << "crop" << 120 << 90;
        QTest::newRow("crop 2:5") << int(pipeline::FitChoice::Crop) << "crop" << 37 << 93;
        QTest::newRow("pad 4:3") << int(pipeline::FitChoice::Pad) << "pad" << 120 << 90;
        QTest::newRow("pad 2:5") << int(pipeline::FitChoice::Pad) << "pad" << 37 << 93;
    }

    void nonSquareChoiceGivesTheConvertersBytes()
    {
#ifndef SHADEPORT_CONVERT
        QSKIP("the converter is not built");
#else
        QFETCH(int, choice);
        QFETCH(QString, fit);
        QFETCH(int, width);
        QFETCH(int, height);
        // The menu entries stand in the order of FitChoice, so its number serves as the index. It
        // is chosen before the open, so no fit is asked for.
        main->MnuNonSquare->actions().at(choice)->trigger();
        const QString input = path(*dir, "wide.bmp");
        writeGradientBitmap(input.toStdString(), width, height);
        open(input);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        modals->fileAnswers.push_back(path(*dir, "window.kgs"));
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        modals->fileAnswers.push_back(path(*dir, "window.bmp"));
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));

        for (const QString& kind : {QString("kgs"), QString("bmp")}) {
            QProcess converter;
            // The same input and the same fit, with everything else at its default on both sides.
            // The kind serves both as the converter's output type and as the extension of the two
            // files compared.
            converter.start(SHADEPORT_CONVERT, {"--fit", fit, "-t", kind, "-o", path(*dir, "converter." + kind), input});
            QVERIFY(converter.waitForFinished(30000));
            QCOMPARE(converter.exitCode(), 0);
            const Bytes fromWindow = readFile(dir->path(("window." + kind).toStdString()));
            // Two empty files would compare equal, so the window's must have something in it.
            QVERIFY(!fromWindow.empty());
            QVERIFY2(fromWindow == readFile(dir->path(("converter." + kind).toStdString())), qPrintable(kind));
        }
#endif
    }

    void nonSquareChoiceIsRememberedAcrossARestart()
    {
        main->MnuNonSquare->actions().at(int(pipeline::FitChoice::Pad))->trigger();
        restartProgram();
        QCOMPARE(main->nonSquarePictures(), pipeline::FitChoice::Pad);
        QVERIFY(main->MnuNonSquare->actions().at(int(pipeline::FitChoice::Pad))->isChecked());
        const QString input = path(*dir, "wide.bmp");
        writeGradientBitmap(input.toStdString(), 40, 30);
        // With padding remembered, a 40 x 30 picture opens without a message; had the choice been
        // lost, it would have been refused.
        open(input);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QCOMPARE(main->EdtPVFileName->text(), QString("wide"));
    }

    void chosenSquareIsOpened()
    {
        main->setNonSquarePictures(pipeline::FitChoice::Choose);
        const QString input = path(*dir, "wide.bmp");
        writeGradientBitmap(input.toStdString(), 240, 180);
        pipeline::SquareWindow atStart, afterMove, afterCorner;
        QString caption;
        modals->dialogScripts.push_back([&](QDialog& dialog) {
            auto& chooser = static_cast<TFrmChooseSquare&>(dialog);
            caption = dialog.windowTitle();
            SquarePicker* picker = chooser.Picker;
            // 240 x 180 is shown twice as large.
            QCOMPARE(picker->size(), QSize(480, 360));
            // The square starts as large as the shorter side allows, 180, and centred along the
            // longer one: (240 - 180) / 2 = 30 from the left.
            atStart = picker->window();
            const QPoint centre = picker->frameRect().center();
            mouse(picker, QEvent::MouseButtonPress, centre);
            // At double size, 20 to the left and 10 down on the screen are 10 and 5 in the
            // picture. The left edge goes from 30 to 20; downwards there is no room, as the square
            // is as high as the picture.
            mouse(picker, QEvent::MouseMove, centre + QPoint(-20, 10));
            mouse(picker, QEvent::MouseButtonRelease, centre + QPoint(-20, 10));
            afterMove = picker->window();
            // Bottom-right corner to 300, 300: the top-left corner stays.
            const QPoint corner = picker->frameRect().bottomRight() + QPoint(1, 1);
            // One pixel beyond bottomRight, because QRect counts its last pixel as inside, while
            // the corner of the square lies at its outer edge.
            mouse(picker, QEvent::MouseButtonPress, corner);
            // 300, 300 on the screen is 150, 150 in the picture. From the fixed corner at 20, 0
            // that is 130 across and 150 down, and the square takes the larger as its side.
            mouse(picker, QEvent::MouseMove, QPoint(300, 300));
            mouse(picker, QEvent::MouseButtonRelease, QPoint(300, 300));
            afterCorner = picker->window();
            QTest::keyClick(picker, Qt::Key_Right);
            QTest::keyClick(picker, Qt::Key_Down);
            QTest::keyClick(picker, Qt::Key_Plus);
            QTest::keyClick(picker, Qt::Key_Return);
        });
        open(input);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QCOMPARE(caption, QString("Choose the square"));
        QCOMPARE(window(atStart), window({30, 0, 180}));
        QCOMPARE(window(afterMove), window({20, 0, 180}));
        QCOMPARE(window(afterCorner), window({20, 0, 150}));
        // Right and down by one pixel, then 2 larger around the centre.
        kgraph::GSBitmap expected;
        // The expected picture goes around the chooser: it is read whole and cut to the square
        // worked out by hand. The keys lead from 20, 0, 150 to 21, 1, 150 and then, 2 larger about
        // its centre, to 20, 0, 152.
        expected.loadFromFile(input.toStdString().c_str(), nullptr, 0);
        pipeline::fitToDevice(expected, pipeline::SquareWindow{20, 0, 152});
        QCOMPARE(main->originalBitmap().header()->biWidth, 160);
        QCOMPARE(main->originalBitmap().pixels.size(), expected.pixels.size());
        QVERIFY(std::equal(expected.pixels.get(), expected.pixels.get() + expected.pixels.size(),
                           main->originalBitmap().pixels.get()));
        QCOMPARE(main->EdtPVFileName->text(), QString("wide"));
    }

    // A cancelled chooser leaves the picture opened waiting for its square.
    void cancelledSquareLeavesThePictureWaiting()
    {
        open(squareBitmap("first.bmp"));
        main->setNonSquarePictures(pipeline::FitChoice::Choose);
        // Choosing this fit while a square picture is open asks nothing, as there is no square to
        // choose.
        QCOMPARE(modals->dialogsShown, 0);
        const QString input = path(*dir, "tall.bmp");
        writeGradientBitmap(input.toStdString(), 30, 90);
        pipeline::SquareWindow atStart;
        modals->dialogScripts.push_back([&](QDialog& dialog) {
            atStart = static_cast<TFrmChooseSquare&>(dialog).Picker->window();
            QTest::keyClick(static_cast<TFrmChooseSquare&>(dialog).Picker, Qt::Key_Escape);
        });
        open(input);
        // 30 x 90 leaves a square of side 30, centred at (90 - 30) / 2 = 30 from the top.
        QCOMPARE(window(atStart), window({0, 30, 30}));
        QVERIFY(modals->messages.empty());
        // Cancelling the chooser is no error and brings no message, but the first picture is not
        // brought back: the new file is the open one and has no pixels yet.
        QVERIFY(main->originalBitmap().pixels.empty());
        QCOMPARE(main->EdtFileName->text(), input);
        QVERIFY(!main->BtnSaveKGS->isEnabled());
        // Choosing the square later opens it.
        modals->dialogScripts.push_back([](QDialog& dialog) {
            static_cast<TFrmChooseSquare&>(dialog).Picker->setWindow({0, 10, 30});
            static_cast<TFrmChooseSquare&>(dialog).Buttons->button(QDialogButtonBox::Ok)->click();
        });
        // The fit is set to what it already is. For a picture that is waiting this still counts as
        // a request and brings up the chooser.
        main->setNonSquarePictures(pipeline::FitChoice::Choose);
        QCOMPARE(main->conversionSettings().square, (pipeline::SquareWindow{0, 10, 30}));
        QVERIFY(main->BtnSaveKGS->isEnabled());
    }

    // Any picture: PNG and JPEG through the converter's decoders.

    void anyPictureGivesTheConvertersBytes_data()
    {
        // route is the way the file gets into the window. The three ways must end in the same
        // bytes, so they are spread over the formats instead of trying each pair.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QSize>("size");
        QTest::newRow("PNG, open dialog") << "photo.png" << "dialog" << int(pipeline::FitChoice::Refuse) << QSize(90, 90);
        QTest::newRow("JPEG, command line") << "photo.jpg" << "command line" << int(pipeline::FitChoice::Refuse)
                                            << QSize(90, 90);
        QTest::newRow("JPEG, drop") << "photo.jpeg" << "drop" << int(pipeline::FitChoice::Refuse) << QSize(90, 90);
        QTest::newRow("PNG, crop") << "wide.png" << "dialog" << int(pipeline::FitChoice::Crop) << QSize(120, 70);
        QTest::newRow("JPEG, pad") << "wide.jpg" << "dialog" << int(pipeline::FitChoice::Pad) << QSize(120, 70);
        // The square chosen as it starts is the centred one crop takes.
        QTest::newRow("PNG, chosen square") << "wide.png" << "dialog" << int(pipeline::FitChoice::Choose)
                                            << QSize(120, 70);
    }

    void anyPictureGivesTheConvertersBytes()
    {
#ifndef SHADEPORT_CONVERT
        QSKIP("the converter is not built");
#else
        QFETCH(QString, name);
        QFETCH(QString, route);
        QFETCH(int, choice);
        QFETCH(QSize, size);
        const QString input = path(*dir, name);
        QImage picture(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 2, y * 3, (x + y) % 256));
        // With no format named, Qt goes by the extension; 95 is the quality, which matters for the
        // JPEG rows.
        QVERIFY(picture.save(input, nullptr, 95));
        main->setNonSquarePictures(static_cast<pipeline::FitChoice>(choice));
        // Queued for every row, though just the one with the chosen square shows a dialog. It
        // accepts the square as it starts.
        modals->dialogScripts.push_back([](QDialog& dialog) { static_cast<TFrmChooseSquare&>(dialog).accept(); });
        if (route == "dialog") {
            open(input);
        } else if (route == "command line") {
            main->openFromCommandLine({input});
        } else {
            dropFile(input);
        }
        // The dropped file may be opened after the drop has returned, so the name is waited for;
        // the other two routes have finished by now.
        QTRY_COMPARE(main->EdtFileName->text(), input);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QCOMPARE(main->EdtPVFileName->text(), QFileInfo(name).completeBaseName());
        modals->fileAnswers.push_back(path(*dir, "window.kgs"));
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));

        // The converter's word for each choice. Refuse is "square", which takes square pictures
        // alone, and a square chosen as it starts equals "crop".
        const QString fit = choice == int(pipeline::FitChoice::Pad) ? "pad" : choice == int(pipeline::FitChoice::Refuse) ? "square" : "crop";
        QProcess converter;
        converter.start(SHADEPORT_CONVERT, {"--fit", fit, "-o", path(*dir, "converter.kgs"), input});
        QVERIFY(converter.waitForFinished(30000));
        QCOMPARE(converter.exitCode(), 0);
        QVERIFY(readFile(dir->path("window.kgs")) == readFile(dir->path("converter.kgs")));
#endif
    }

    void nonSquareJpegIsRefusedNamingTheOption()
    {
        const QString input = path(*dir, "wide.jpg");
        QImage picture(QSize(40, 30), QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(input));
        open(input);
        // The words are those for a bitmap of the same shape: 40 x 30 is 4:3, and the format makes
        // no difference.
        QCOMPARE(modals->lastMessage(),
                 QString("Wrong size relation (required: 1:1, given: 4:3)\n\nPictures that are not square can be "
                         "cropped, padded or cut to a square of your choice: Options > Non-square pictures."));
        QVERIFY(!main->pictureLoaded());
    }

    // Conversion errors.

    void conversionErrorNamesItsFieldWithoutABox()
    {
        open(squareBitmap());
        clear(main->EdtContrast);
        QCOMPARE(main->notConvertedReason(), std::string("Contrast: '' is not a whole number from 0 to 1000"));
        // Other changes are taken while the field stays marked.
        QTest::keyClick(main->EdtContrast, Qt::Key_Backspace);
        // Read after the field has been emptied, because 10 and 1 were converted on the way from
        // 100. The extra Backspace in the empty field changes nothing.
        int conversions = main->conversionCount();
        QTest::keyClick(main->EdtBrightness, Qt::Key_Up);
        // The brightness is converted with the contrast still in use, so one refused field does
        // not hold up the others.
        QCOMPARE(main->conversionCount(), ++conversions);
        QTest::mouseClick(main->ChkFloydSteinberg, Qt::LeftButton);
        QCOMPARE(main->conversionCount(), ++conversions);
        QVERIFY(!main->notConvertedReason().empty());
        type(main->EdtContrast, "9");
        // One conversion for the 9, and with it the reason is gone.
        QCOMPARE(main->conversionCount(), ++conversions);
        QVERIFY(main->notConvertedReason().empty());
        main->EdtBrightness->setText("");
        QCOMPARE(main->notConvertedReason(), std::string("Brightness: '' is not a whole number from -100 to 100"));
        QVERIFY(modals->messages.empty());
    }

    // The command line.

    void commandLineOpensAPicture()
    {
        const QString file = squareBitmap("named.bmp");
        const QString previous = QDir::currentPath();
        // A name on the command line is relative to the current folder. That folder belongs to the
        // whole process, so it is put back right after the open and before a check can leave the
        // test.
        QDir::setCurrent(QString::fromStdString(dir->dir()));
        main->openFromCommandLine({"named.bmp"});
        QDir::setCurrent(previous);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        // The window shows the full path and not the name as given; the recent files need it too,
        // since a later run may start in another folder.
        QCOMPARE(main->EdtFileName->text(), file);
        QCOMPARE(main->EdtPVFileName->text(), QString("named"));
        QCOMPARE(main->recentFiles(), QStringList{file});
        modals->fileAnswers.push_back(std::nullopt);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        // The picture named on the command line sets the folder for the next dialog, like one
        // opened by hand.
        QCOMPARE(modals->fileDirectories.back(), QString::fromStdString(dir->dir()));
        main->openFromCommandLine({path(*dir, "missing.bmp")});
        QCOMPARE(modals->lastMessage(), QString("GSBitmap: Unable to open file!"));
        main->openFromCommandLine({});
        // Still the one message of the missing file: an empty command line opens nothing and
        // complains about nothing.
        QCOMPARE(modals->messages.size(), std::size_t{1});
    }

#ifdef SHADEPORT_PROGRAM
    // The help and the version need no display: they are given with no
    // platform named and no display to open, as over ssh or in a build.
    static std::pair<int, QString> runWithoutDisplay(const QStringList& arguments)
    {
        // A copy of the test's own environment without the three variables through which Qt would
        // find a platform or a display. The test process itself is not affected.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(name);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(SHADEPORT_PROGRAM, arguments);
        // A program that does not end in time, or crashes, gives -1 and its error output, so the
        // caller's comparison with 0 fails with a value no checked exit has.
        if (!program.waitForFinished(30000) || program.exitStatus() != QProcess::NormalExit)
            return {-1, QString::fromLocal8Bit(program.readAllStandardError())};
        return {program.exitCode(), QString::fromLocal8Bit(program.readAllStandardOutput())};
    }
#endif

    void programTellsItsArguments()
    {
#ifndef SHADEPORT_PROGRAM
        QSKIP("the program is not built");
#else
        const auto [helpExit, help] = runWithoutDisplay({"--help"});
        QCOMPARE(helpExit, 0);
        QVERIFY2(help.contains("[picture]"), qPrintable(help));
        const auto [versionExit, version] = runWithoutDisplay({"--version"});
        QCOMPARE(versionExit, 0);
        // trimmed removes the line end, whatever it is on the platform.
        QCOMPARE(version.trimmed(), QString("Shadeport for PV 1.05"));
#endif
    }

    // Without a display, or with an option it does not take, the program
    // says so and ends with status 2, never by an abort.
    void wrongStartIsAMessageAndStatus2_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        // The first row fails for want of a display, the next two for their arguments, and the
        // last names a platform that does not exist.
        QTest::newRow("no display") << QStringList{"photo.png"} << "shadeport: no display to show the window on";
        QTest::newRow("unknown option") << QStringList{"--frobnicate", "photo.png"} << "shadeport: Unknown option 'frobnicate'.";
        QTest::newRow("two pictures") << QStringList{"a.png", "b.png"} << "shadeport: only one picture";
        QTest::newRow("bad platform")
            << QStringList{"-platform", "nosuchplatform", "photo.png"} << "shadeport: no display to show the window on";
    }

    void wrongStartIsAMessageAndStatus2()
    {
#ifndef SHADEPORT_PROGRAM
        QSKIP("the program is not built");
#else
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(name);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(SHADEPORT_PROGRAM, arguments);
        QVERIFY(program.waitForFinished(30000));
        // Tells an orderly end from a crash; the exit code has a meaning after a normal exit only.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        const QString error = QString::fromLocal8Bit(program.readAllStandardError());
        // The message must come first in the error output, in the program's own words, whatever
        // else may follow it.
        QVERIFY2(error.startsWith(said), qPrintable(error));
        // "Reinstalling" belongs to the text Qt itself prints when it finds no platform to run on.
        // It must not appear, as the program is to notice the lack before Qt does.
        QVERIFY2(!error.contains("Reinstalling"), qPrintable(error));
#endif
    }

    // The program's --help names every format it opens with its
    // extensions, from the table of formats, as the open dialog lists them.
    void helpNamesEveryFormat()
    {
#ifndef SHADEPORT_PROGRAM
        QSKIP("the program is not built");
#else
        const auto [exitCode, output] = runWithoutDisplay({"--help"});
        QCOMPARE(exitCode, 0);
        // Qt breaks the description into lines: compare with single spaces.
        const QString help = output.simplified();
        // Goes through the table itself, so a format added there is checked with no change here.
        // An extension has its dot, which makes "*" plus ".png" the pattern in the dialog's
        // filter.
        for (const pipeline::PictureFormat& format : pipeline::pictureFormats()) {
            QVERIFY2(help.contains(QString::fromStdString(format.inWords)), qPrintable(help));
            for (const std::string& extension : format.extensions) {
                QVERIFY2(help.contains(QString::fromStdString(extension)), qPrintable(help));
                QVERIFY(openFilter.contains("*" + QString::fromStdString(extension)));
            }
        }
#endif
    }

    // Renders the manual's pictures: the main window with a picture open,
    // and the square-choosing dialog on the way to it.

    // The device name: said as it is typed, refused when saved, never changed.

    void deviceNameThePVCannotShowIsSaidAndRefused_data()
    {
        // Two scripts the device has no characters for, and two cases that are easily overlooked
        // because nothing is seen of them: a no-break space and a tab.
        QTest::addColumn<QString>("name");
        QTest::newRow("Greek") << QString::fromUtf8("Ελλάδα");
        QTest::newRow("Japanese") << QString::fromUtf8("日本");
        QTest::newRow("no-break space") << QString::fromUtf8("a\u00A0b");
        QTest::newRow("tab") << QString("a\tb");
    }

    void deviceNameThePVCannotShowIsSaidAndRefused()
    {
        QFETCH(QString, name);
        open(squareBitmap());
        const std::size_t dialogsBefore = modals->fileTitles.size();
        main->EdtPVFileName->setText(name);
        // Each character once, in the converter's words.
        QStringList characters;
        // The pipeline lists a character as often as it occurs. In the Greek name one letter comes
        // twice, but the message must name it once, in the order of first appearance.
        for (const std::string& character : pipeline::deviceNameFromUtf8(name.toStdString()).unshowable)
            if (!characters.contains(QString::fromStdString(character)))
                characters << QString::fromStdString(character);
        const QString problem = "PV file name: the PV cannot show " + characters.join(", ");
        QCOMPARE(main->nameProblem(), problem);
        QVERIFY(main->LblNameProblem->isVisible());
        QVERIFY2(main->LblNameProblem->text().endsWith(problem), qPrintable(main->LblNameProblem->text()));
#ifdef SHADEPORT_CONVERT
        QProcess converter;
        // The converter is given the same name and has to refuse it too, with status 2 and the
        // same words after the name of its own option.
        converter.start(SHADEPORT_CONVERT, {"-n", name, "-o", path(*dir, "c.kgs"), path(*dir, "photo.BMP")});
        QVERIFY(converter.waitForFinished(30000));
        QCOMPARE(converter.exitCode(), 2);
        QVERIFY2(QString::fromUtf8(converter.readAllStandardError())
                     .contains("--name: the PV cannot show " + characters.first()),
                 qPrintable(characters.first()));
#endif
        // Saving is refused with the same words, before a file is asked for.
        modals->fileAnswers.push_back(path(*dir, "named.kgs"));
        // The name has an allowed length, so the button is enabled; the refusal comes from the
        // click itself.
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        QCOMPARE(modals->lastMessage(), problem);
        QCOMPARE(modals->fileTitles.size(), dialogsBefore);
        QVERIFY(!QFileInfo::exists(path(*dir, "named.kgs")));

        main->EdtPVFileName->setText("Hellas");
        QVERIFY(main->nameProblem().isEmpty());
        QVERIFY(main->LblNameProblem->text().isEmpty());
        // The file answer queued for the refused save was never asked for, so it is still in the
        // queue and serves this one.
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        QVERIFY(QFileInfo::exists(path(*dir, "named.kgs")));
    }

    void fileNameThePVCannotShowIsSaidOnOpening()
    {
        open(squareBitmap(QString::fromUtf8("Ελλάδα.bmp")));
        QCOMPARE(main->EdtPVFileName->text(), QString::fromUtf8("Ελλάδα"));
        // The character is given by its code as well as its shape, since this capital looks just
        // like a Latin E.
        QVERIFY2(main->LblNameProblem->text().contains("the PV cannot show U+0395 'Ε'"),
                 qPrintable(main->LblNameProblem->text()));
        modals->fileAnswers.push_back(path(*dir, "greek.kgs"));
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        // The picture itself opens as usual; it is the device save that has to wait for another
        // name. The answer queued for it remains unused.
        QVERIFY(!QFileInfo::exists(path(*dir, "greek.kgs")));
        QVERIFY(modals->lastMessage().startsWith("PV file name: the PV cannot show U+0395 'Ε'"));
    }

    // A stretch change reads the same square of the open picture again.

    void stretchChangeKeepsTheChosenSquareAndNeverAsks()
    {
        main->setNonSquarePictures(pipeline::FitChoice::Choose);
        const QString input = path(*dir, "wide.bmp");
        writeGradientBitmap(input.toStdString(), 240, 160);
        modals->dialogScripts.push_back([](QDialog& dialog) {
            // A square off the centre, so one that was lost and centred again would give other
            // bytes.
            static_cast<TFrmChooseSquare&>(dialog).Picker->setWindow({70, 10, 120});
            static_cast<TFrmChooseSquare&>(dialog).Buttons->button(QDialogButtonBox::Ok)->click();
        });
        open(input);
        QCOMPARE(modals->dialogsShown, 1);
        // Reads the file anew at each call, because fitToDevice works on the picture it is given.
        const auto expected = [&](pipeline::Stretch stretch) {
            kgraph::GSBitmap picture;
            picture.loadFromFile(input.toStdString().c_str(), nullptr, 0);
            pipeline::fitToDevice(picture, pipeline::SquareWindow{70, 10, 120}, stretch);
            return Bytes(picture.pixels.get(), picture.pixels.get() + picture.pixels.size());
        };
        const auto shown = [&] {
            return Bytes(main->originalBitmap().pixels.get(),
                         main->originalBitmap().pixels.get() + main->originalBitmap().pixels.size());
        };
        QVERIFY(shown() == expected(pipeline::Stretch::Bilinear));
        main->setStretch(pipeline::Stretch::Area);
        // Still the one showing from the opening: the square is remembered and not asked for
        // again.
        QCOMPARE(modals->dialogsShown, 1);
        QVERIFY(shown() == expected(pipeline::Stretch::Area));
        main->setStretch(pipeline::Stretch::Bilinear);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        QCOMPARE(modals->dialogsShown, 1);
        // Going back must give exactly the first bytes. That works if the picture is read from its
        // file each time; stretched from the area version, it would have lost something.
        QVERIFY(shown() == expected(pipeline::Stretch::Bilinear));
        QCOMPARE(main->EdtFileName->text(), input);
    }

    void fitChangeFitsTheOpenPictureAgainAtOnce()
    {
        main->setNonSquarePictures(pipeline::FitChoice::Pad);
        const QString input = path(*dir, "tall.bmp");
        writeGradientBitmap(input.toStdString(), 60, 90);
        open(input);
        // A name typed by the user must outlast the two readings that follow, which do not count
        // as opening another picture.
        main->EdtPVFileName->setText("Typed");
        main->setNonSquarePictures(pipeline::FitChoice::Crop);
        main->setStretch(pipeline::Stretch::Area);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        kgraph::GSBitmap expected;
        // Fit and stretch were changed one after the other, and the result must equal opening the
        // file with both from the start.
        pipeline::openPicture(input.toStdString(), expected, pipeline::Fit::Crop, pipeline::Stretch::Area);
        QVERIFY(std::equal(expected.pixels.get(), expected.pixels.get() + expected.pixels.size(),
                           main->originalBitmap().pixels.get()));
        QCOMPARE(main->EdtPVFileName->text(), QString("Typed"));
    }

    // Every control that takes the focus looks different with it.

    void everyFocusableControlShowsFocus()
    {
        open(squareBitmap());
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));
        // Each control as it looks without the focus, the file name field holding it.
        main->EdtFileName->setFocus();
        QApplication::processEvents();
        // Disabled and hidden controls cannot take the focus and are left out. A picture is open,
        // so the save buttons are enabled and included.
        std::map<QWidget*, QImage> unfocused;
        for (QWidget* control : main->Client->findChildren<QWidget*>())
            if (control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus))
                unfocused[control] = control->grab().toImage();
        QVERIFY(unfocused.count(main->UpdContrast));
        QVERIFY(unfocused.count(main->UpdBrightness));
        // Then reached by Tab, as the user goes round the window.
        std::set<QWidget*> reached;
        // As many Tabs as there are controls make one full round, which ends at the field it
        // started from.
        for (std::size_t i = 0; i < unfocused.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            // Guards the lookup below as well: the map would quietly add an empty image for an
            // unknown control, and the comparison would then pass.
            QVERIFY(unfocused.count(focused));
            if (focused == main->EdtFileName)
                continue;
            reached.insert(focused);
            // Any difference in the picture will do, a frame, a colour or a cursor; what matters
            // is that the user can see where the focus is.
            QVERIFY2(focused->grab().toImage() != unfocused[focused],
                     qPrintable(QString(focused->metaObject()->className()) + " "
                                + (qobject_cast<QAbstractButton*>(focused)
                                       ? qobject_cast<QAbstractButton*>(focused)->text()
                                       : QString())));
        }
        // The spinners are named on their own because a spinner that was skipped by Tab would
        // otherwise go unnoticed.
        QVERIFY(reached.count(main->UpdContrast));
        QVERIFY(reached.count(main->UpdBrightness));
    }

    // Captions: message boxes, save dialogs, the open dialog's columns.

    void messageBoxIsWideEnoughForItsCaption_data()
    {
        addFontScales();
    }

    void messageBoxIsWideEnoughForItsCaption()
    {
        QFETCH(double, fontScale);
        const QFont before = QApplication::font();
        QFont font = before;
        // 13 pixels, or 16 at the larger scale, as 16.25 is rounded. The whole application's font
        // is set, since a title is measured with it.
        font.setPixelSize(static_cast<int>(std::lround(13 * fontScale)));
        QApplication::setFont(font);
        for (const auto& [icon, buttons] :
             {std::pair{QMessageBox::Critical, QMessageBox::StandardButtons(QMessageBox::Ok)},
              std::pair{QMessageBox::Question, QMessageBox::Yes | QMessageBox::No}}) {
            // A short text with a single button makes the narrowest box, so it is the caption that
            // has to set the width.
            const auto box = formlib::messageBox(main, "Shadeport for PV", "Bad.", icon, buttons);
            box->show();
            QVERIFY(QTest::qWaitForWindowExposed(box.get()));
            QVERIFY2(box->width() >= formlib::captionWidth(box->windowTitle()),
                     qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(formlib::captionWidth("Shadeport for PV"))));
        }
        // The font belongs to the whole application, so it is put back for the tests that follow.
        QApplication::setFont(before);
    }

    void saveDialogsAreTitledAndProposeThePicturesName()
    {
        const QString other = QString::fromStdString(dir->path("other"));
        QVERIFY(QDir().mkpath(other));
        open(squareBitmap("holiday.2026.dib"));
        // Drops what the open has recorded, so the lists below hold the three save dialogs and
        // nothing else.
        modals->fileTitles.clear();
        modals->fileProposals.clear();
        modals->fileAnswers.push_back(std::nullopt);
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        modals->fileAnswers.push_back(std::nullopt);
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        modals->fileAnswers.push_back(std::nullopt);
        main->ActSaveSettings->trigger();
        QCOMPARE(modals->fileTitles,
                 (std::vector<QString>{"Save as KGS file", "Save as BMP file", "Save settings"}));
        // Each dialog was cancelled, but what it proposed had been recorded before. The last
        // extension is replaced and the inner dot of holiday.2026 stays.
        QCOMPARE(modals->fileProposals, (std::vector<QString>{path(*dir, "holiday.2026.kgs"),
                                                              path(*dir, "holiday.2026.bmp"),
                                                              path(*dir, "holiday.2026.ini")}));
        // After a save elsewhere, the next save proposes that folder; a
        // device file is never proposed as its own output.
        modals->fileAnswers.push_back(other + "/mine.kgs");
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        modals->fileAnswers.push_back(std::nullopt);
        QTest::mouseClick(main->BtnSaveBMP, Qt::LeftButton);
        // The name still comes from the open picture, while the folder is the one just saved to.
        QCOMPARE(modals->fileProposals.back(), other + "/holiday.2026.bmp");
        open(other + "/mine.kgs");
        modals->fileAnswers.push_back(std::nullopt);
        QTest::mouseClick(main->BtnSaveKGS, Qt::LeftButton);
        // The open picture is mine.kgs in this folder, so proposing its own name would invite the
        // user to overwrite it; a number is added instead.
        QCOMPARE(modals->fileProposals.back(), other + "/mine-2.kgs");
        modals->fileAnswers.push_back(std::nullopt);
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QCOMPARE(modals->fileTitles.back(), QString("Open picture"));
    }

    void openDialogShowsTheKindOfEachFileWhole()
    {
        const QString folder = QString::fromStdString(dir->path("kinds"));
        QVERIFY(QDir().mkpath(folder));
        for (const char* name : {"a.jpg", "b.png", "c.bmp", "d.kgs", "e.jpeg"}) {
            QFile file(folder + "/" + name);
            // Opening for writing creates an empty file, which is enough, because the list tells
            // the kind by the name.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A name left over from before could lead the dialog to another folder, so it is cleared
        // before the folder is set.
        main->OpdFile.fileName.clear();
        main->OpdFile.directory = folder;
        QFileDialog dialog(main);
        // As a column narrowed in an earlier run would come back.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (auto* list = dialog.findChild<QTreeView*>())
            list->header()->resizeSection(2, 30);
        // Called after the column has been narrowed, so it has to widen it again.
        formlib::prepareFileDialog(dialog, main->OpdFile);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Looked up again, because the first lookup was limited to the narrowing and the list must
        // exist by now.
        auto* list = dialog.findChild<QTreeView*>();
        QVERIFY(list);
        // The file model reads the folder in the background, so the five rows appear after a
        // while.
        QTRY_COMPARE(list->model()->rowCount(list->rootIndex()), 5);
        QApplication::processEvents();
        for (int row = 0; row < 5; ++row) {
            const QString kind = list->model()->index(row, 2, list->rootIndex()).data().toString();
            QVERIFY(!kind.isEmpty());
            // The column must be at least as wide as the longest kind needs; it may adjust a
            // little later, hence the repeated check.
            QTRY_VERIFY2(list->header()->sectionSize(2) >= list->fontMetrics().horizontalAdvance(kind),
                         qPrintable(kind));
        }
    }

    void screenshot()
    {
        // The two variables name the files to write. With neither set the test is skipped, and
        // with one set that picture alone is written.
        const QString target = QString::fromLocal8Bit(qgetenv("SHADEPORT_SCREENSHOT"));
        const QString squareTarget = QString::fromLocal8Bit(qgetenv("SHADEPORT_SQUARE_SCREENSHOT"));
        if (target.isEmpty() && squareTarget.isEmpty())
            QSKIP("set SHADEPORT_SCREENSHOT and SHADEPORT_SQUARE_SCREENSHOT to render the pictures");
        // A 4:3 evening sky with a sun, opened through a chosen square.
        const QString file = path(*dir, "sunset.bmp");
        const int width = 320, height = 240;
        BmpSpec spec;
        spec.width = width;
        spec.height = height;
        // stride gives the bytes of a row with its padding: 320 pixels of 3 bytes are 960, already
        // a multiple of 4.
        spec.rows.assign(stride(width, 24) * height, 0);
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) {
                unsigned char* p = spec.rows.data() + row * stride(width, 24) + 3 * x;
                // The distance from the sun's centre at 215, 140. Its square is compared with the
                // square of the radius 38, which needs no root.
                const int dx = x - 215, dy = row - 140;
                const bool sun = dx * dx + dy * dy < 38 * 38;
                // The bytes are blue, green and red. Outside the sun each changes slowly with the
                // row and stays within a byte: red is at most 200 + 40 = 240, on the faint stripes
                // 2 pixels wide at every 32.
                p[0] = static_cast<unsigned char>(sun ? 60 : 90 + row / 3);
                p[1] = static_cast<unsigned char>(sun ? 200 : 60 + row / 2);
                p[2] = static_cast<unsigned char>(sun ? 255 : 200 - row / 4 + (x % 32 < 2 ? 40 : 0));
            }
        writeFile(file.toStdString(), buildBmp(spec));
        main->setNonSquarePictures(pipeline::FitChoice::Choose);
        modals->dialogScripts.push_back([&](QDialog& dialog) {
            SquarePicker* picker = static_cast<TFrmChooseSquare&>(dialog).Picker;
            // 100 + 200 is 300 of 320 across and 20 + 200 is 220 of 240 down, so the square lies
            // inside the picture.
            picker->setWindow({100, 20, 200});
            if (!squareTarget.isEmpty())
                QVERIFY(dialog.grab().save(squareTarget));
            static_cast<TFrmChooseSquare&>(dialog).Buttons->button(QDialogButtonBox::Ok)->click();
        });
        open(file);
        QVERIFY2(modals->messages.empty(), qPrintable(modals->lastMessage()));
        // The field shows where a reader would keep the picture, not the
        // test's temporary folder.
        main->EdtFileName->setText("/home/ada/Pictures/sunset.bmp");
        // The cursor at the start makes the field show the beginning of the path, should it be too
        // long for it.
        main->EdtFileName->setCursorPosition(0);
        if (!target.isEmpty())
            QVERIFY(main->grab().save(target));
    }

private:
    struct DevicePictureFile {
        QString file;
    };
    // Writes a device file as the tests need it: one flat picture, with a gray table of its own.
    // The file name is fixed, so a second call in the same test replaces the first file; the name
    // passed in is the one stored inside.
    DevicePictureFile writeDeviceFile(const std::string& name)
    {
        // Header and colours stand one behind the other in one structure, as in a bitmap, because
        // setPicture is given the header alone and finds the colours after it.
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colors[8];
        } info{};
        info.header = kgraph::infoHeader(kpv::pictureWidth, kpv::pictureHeight, 8, 8);
        // Deliberately not the window's grays: level 3 is 200 here against 109 there, so a test
        // can tell whose table was used.
        const unsigned char grays[8] = {10, 40, 70, 200, 130, 160, 190, 250};
        for (int i = 0; i < 8; ++i)
            info.colors[i] = RGBQUAD{grays[i], grays[i], grays[i], 0};
        // Each pixel is level 3, so whichever pixel a test looks at must show 200.
        std::vector<unsigned char> pixels(kpv::picturePixels, 3);
        kpv::KGSFile device;
        device.setPicture(&info.header, pixels.data(), name.c_str());
        const QString file = path(*dir, "device.kgs");
        device.saveToFile(file.toStdString().c_str());
        return {file};
    }
};

// Supplies the main function, with a QApplication for the widgets, and runs the private slots as
// tests. The .moc file follows because the class with Q_OBJECT stands in this source file.
QTEST_MAIN(FormsTest)
#include "forms_test.moc"
