// Every keyed conversion option has a control in the desktop program, or is
// listed here as left out on purpose: each command that proposes settings
// is run with every input of its dialog moved off its value, and the keys
// whose values changed are the keys the program controls.

#include "colors_unit.h"
#include "formlib.h"
#include "grayscalefactors_unit.h"
#include "main_unit.h"
#include "pipeline/options.h"
#include "support.h"
#include "viewtestsupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;
using namespace viewtestsupport;

namespace {

// The keys no control of the desktop program sets, and why.
const std::map<std::string, std::string> hiddenOnDesktop = {
    // Each picture spread on its own is for batches: a loaded settings file
    // turns it on, the tones dialog shows it, and a point set there turns it off.
    {"spread", "no switch turns it on"},
};

std::map<std::string, std::string> valuesOf(const pipeline::ConversionSettings& settings)
{
    std::map<std::string, std::string> values;
    for (const pipeline::ConversionOption& option : pipeline::conversionOptions())
        if (!option.key.empty())
            values[option.key] = option.format(settings);
    return values;
}

// The kinds of input a dialog has, each moved on its own: one may disable
// another (a method without rows to reverse, a spread that sets the points).
enum class Input { Number, Box, List, Text };
constexpr Input inputs[] = {Input::Number, Input::Box, Input::List, Input::Text};

// Moves every input of one kind off its value, then presses OK.
void changeAndAccept(QDialog& dialog, Input input)
{
    // Stepped as the arrows step, within the range the dialog takes.
    if (input == Input::Number)
        for (QAbstractSpinBox* box : dialog.findChildren<QAbstractSpinBox*>()) {
            const QString before = box->text();
            box->stepUp();
            if (box->text() == before)
                box->stepDown();
        }
    if (input == Input::Box)
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
            box->click();
    if (input == Input::List)
        for (QComboBox* box : dialog.findChildren<QComboBox*>())
            if (box->count() > 1)
                box->setCurrentIndex((box->currentIndex() + 1) % box->count());
    if (input == Input::Text)
        for (QLineEdit* field : dialog.findChildren<QLineEdit*>()) {
            if (qobject_cast<QAbstractSpinBox*>(field->parent()))
                continue;
            bool number = false;
            const double value = field->text().toDouble(&number);
            if (number)
                field->setText(QString::number(value + 0.0123456, 'g', 9));
        }
    for (QDialogButtonBox* buttons : dialog.findChildren<QDialogButtonBox*>())
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) {
            ok->click();
            return;
        }
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text().remove('&') == "OK") {
            button->click();
            return;
        }
    dialog.accept();
}

unsigned char wide(int x, int row, int channel)
{
    return static_cast<unsigned char>((x * 3 + row * 5 + channel * 40) % 256);
}

} // namespace

class ControlsTest : public QObject, private MainWindowFixture {
    Q_OBJECT

private:
    // The keys whose values a command changed.
    std::set<std::string> changedBy(const std::function<void()>& command)
    {
        const auto before = valuesOf(main->conversionSettings());
        command();
        QCoreApplication::processEvents();
        std::set<std::string> changed;
        for (const auto& [key, value] : valuesOf(main->conversionSettings()))
            if (before.at(key) != value)
                changed.insert(key);
        return changed;
    }

    std::function<void()> dialogOf(const std::function<void()>& open, Input input)
    {
        return [this, open, input] {
            modals->scripts.push_back([input](QDialog& dialog) { changeAndAccept(dialog, input); });
            open();
        };
    }

    std::function<void()> typed(QLineEdit* field, const QString& text)
    {
        return [field, text] {
            field->selectAll();
            QTest::keyClicks(field, text);
            QTest::keyClick(field, Qt::Key_Enter);
        };
    }

private slots:
    void initTestCase() { isolateSettings(); }

    void init()
    {
        QSettings().clear();
        QVERIFY(startMainWindow());
        FrmGrayscaleFactors = new TFrmGrayscaleFactors(main);
        FrmColors = new TFrmColors(main);
        writeBitmap(file("wide.bmp").toStdString(), 240, 120, wide);
        modals->fileAnswers.push_back(file("wide.bmp"));
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QCOMPARE(main->EdtFileName->text(), file("wide.bmp"));
    }

    void cleanup() { stopMainWindow(); }

    void everyKeyHasADesktopControlOrIsListedAsHidden()
    {
        const QList<QAction*> fitActions = main->GrpNonSquare->actions();
        // Every field, box and command of the window that proposes settings.
        std::vector<std::pair<std::string, std::function<void()>>> commands = {
            {"contrast field", typed(main->EdtContrast, "137")},
            {"brightness field", typed(main->EdtBrightness, "-7")},
            {"Crop to the centred square", [&fitActions] { fitActions.at(1)->trigger(); }},
        };
        const std::vector<std::pair<std::string, std::function<void()>>> dialogs = {
            {"grayscale factors dialog", [this] { main->BtnAdjustFactors->click(); }},
            {"colors dialog", [this] { main->BtnAdjustColors->click(); }},
            {"dithering dialog", [this] { main->ActDithering->trigger(); }},
            {"tones dialog", [this] { main->ActTones->trigger(); }},
            {"panel calibration dialog", [this] { main->ActPanel->trigger(); }},
            {"square chooser", [&fitActions] { fitActions.at(3)->trigger(); }},
        };
        for (const auto& [name, open] : dialogs)
            for (const Input input : inputs)
                commands.emplace_back(name, dialogOf(open, input));
        // Last, as the dithering dialog's inputs are off while it is off.
        commands.emplace_back("dithering box", [this] { main->ChkFloydSteinberg->click(); });
        std::map<std::string, std::string> controlOf;
        for (const auto& [name, command] : commands)
            for (const std::string& key : changedBy(command))
                controlOf.emplace(key, name);
        for (const pipeline::ConversionOption& option : pipeline::conversionOptions()) {
            if (option.key.empty())
                continue;
            const bool hidden = hiddenOnDesktop.count(option.key) != 0;
            const bool controlled = controlOf.count(option.key) != 0;
            QVERIFY2(hidden || controlled,
                     (option.key + " has no control in the desktop program, nor is it listed as hidden").c_str());
            QVERIFY2(!(hidden && controlled),
                     (option.key + " is listed as hidden but the " + controlOf[option.key] + " sets it").c_str());
        }
        for (const auto& [key, why] : hiddenOnDesktop)
            QVERIFY2(pipeline::optionOfKey(key), (key + " is no settings key").c_str());
    }
};

QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
