#ifndef TESTS_FORMS_VIEWTESTSUPPORT_H
#define TESTS_FORMS_VIEWTESTSUPPORT_H

// What the tests of the large view share: the pictures they draw, as
// channel functions of a column and a storage row, and settings kept apart
// from the user's.

#include "formlib.h"
#include "main_unit.h"
#include "support.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <functional>

namespace viewtestsupport {

// Remembered settings go to a file of the tests' own, never the user's.
inline QString isolateSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    static QTemporaryDir folder;
    const QString file = folder.filePath("shadeport.ini");
    formlib::useSettingsFile(file);
    return file;
}

inline void clearSettings()
{
    formlib::settings()->clear();
}

// A device-size picture of varied colours, not a gradient a bug could
// reproduce by accident.
inline unsigned char varied(int x, int row, int channel)
{
    return static_cast<unsigned char>((x * 7 + row * 13 + channel * 71 + (x * row) % 37) % 256);
}

inline unsigned char darkRamp(int x, int row, int)
{
    // Intensities 20 to 60: low contrast, dark.
    return static_cast<unsigned char>(20 + (row * 160 + x) * 40 / (160 * 146 - 1));
}

// Answers the main window's modal showings: file dialogs from a queue,
// questions with yes, messages recorded, each dialog shown by the next
// script (closed when there is none).
class ScriptedModals : public formlib::Modals {
public:
    std::deque<QString> fileAnswers;
    std::deque<std::function<void(QDialog&)>> scripts;
    QStringList messages;

    void message(QWidget*, const QString&, const QString& text, QMessageBox::Icon) override { messages << text; }
    int choose(QWidget*, const QString&, const QString& text, const QStringList&) override
    {
        messages << text;
        return -1;
    }
    bool ask(QWidget*, const QString&, const QString&) override { return true; }
    bool chooseFile(QWidget*, formlib::FileDialog& dialog) override
    {
        if (fileAnswers.empty())
            return false;
        dialog.fileName = fileAnswers.front();
        fileAnswers.pop_front();
        return true;
    }
    void showModal(QDialog& dialog) override
    {
        if (scripts.empty()) {
            dialog.close();
            return;
        }
        const auto script = scripts.front();
        scripts.pop_front();
        script(dialog);
    }
};

// What a test of the main window holds: the window, with the modal
// showings answered by `modals`, and a folder of its own.
class MainWindowFixture {
protected:
    ScriptedModals* modals = nullptr;
    TFrmMain* main = nullptr;
    testsupport::TempDir* dir = nullptr;

    // The window shown and active; false when it did not become active.
    bool startMainWindow()
    {
        modals = new ScriptedModals;
        formlib::Modals::install(modals);
        dir = new testsupport::TempDir;
        main = FrmMain = new TFrmMain(nullptr);
        main->show();
        main->activateWindow();
        return QTest::qWaitForWindowActive(main);
    }

    void stopMainWindow()
    {
        delete main;
        main = FrmMain = nullptr;
        formlib::Modals::install(nullptr);
        delete modals;
        modals = nullptr;
        delete dir;
        dir = nullptr;
    }

    QString file(const QString& name) const { return QString::fromStdString(dir->path(name.toStdString())); }
};

} // namespace viewtestsupport

#endif
