/*
 * Two fixed-size dialogs let the user edit the three grayscale factors and the eight gray levels.
 * In both, execute writes the current values into the controls, shows the dialog through
 * formlib::Modals and, once it has closed, reads the controls back. The flag accepted links the
 * click handlers to execute: it is cleared before each showing and set by OK alone, so Cancel,
 * Escape and the close box end as a cancel. Input that fails to parse or that take refuses is
 * reported, and the loop shows the same dialog again. The caller's data is written last, after
 * take has agreed.
 */
#include "colors_unit.h"
#include "formlib.h"
#include "grayscalefactors_unit.h"
#include "pipeline/options.h"
#include "platform/runtime.h"

#include <QTableWidgetItem>

#include <QKeyEvent>

#include <algorithm>
#include <utility>

TFrmGrayscaleFactors* FrmGrayscaleFactors = nullptr;
TFrmColors* FrmColors = nullptr;

namespace {

// The width of a fixed dialog: the designed one, or more when its caption
// would be cut in the title bar.
int widthFor(const QDialog& dialog, int width)
{
    // A caption that needs 200 pixels widens a dialog designed at 178 to 200; one that needs 150
    // leaves it at 178.
    return std::max(width, formlib::captionWidth(dialog.windowTitle()));
}

// Fixed single border, close box only, Tahoma 11 pixels.
void setUpDialog(QDialog& dialog, const char* caption, int width, int height)
{
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint);
    QFont font("Tahoma");
    font.setPixelSize(11);
    dialog.setFont(font);
    dialog.setFixedSize(widthFor(dialog, width), height);
    dialog.setModal(true);
}

void centreOverOwner(QDialog& dialog)
{
    // A dialog without a parent stays where the window system puts it.
    if (QWidget* owner = dialog.parentWidget())
        formlib::centreOver(dialog, *owner);
}

// In a dialog a focused button is the one Enter presses; the default
// button takes Enter everywhere else.
QPushButton* button(QWidget* parent, const char* caption, int left, int top)
{
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(left, top, 75, 25);
    return b;
}

} // namespace

// The setFont call in setUpDialog can raise a FontChange before the controls exist. BtnOK is made
// last, so changeEvent tests it to know that placeControls has its controls.
TFrmGrayscaleFactors::TFrmGrayscaleFactors(QWidget* owner) : QDialog(owner)
{
    setUpDialog(*this, "Grayscale factors", 178, 160);
    Label1 = new QLabel("Blue color factor:", this);
    EdtBlueFactor = new QLineEdit(this);
    Label2 = new QLabel("Green color factor:", this);
    EdtGreenFactor = new QLineEdit(this);
    Label3 = new QLabel("Red color factor:", this);
    EdtRedFactor = new QLineEdit(this);
    BtnCancel = button(this, "Cancel", 8, 127);
    BtnOK = button(this, "OK", 95, 127);
    BtnOK->setDefault(true);
    placeControls();
    setTabOrder(EdtBlueFactor, EdtGreenFactor);
    setTabOrder(EdtGreenFactor, EdtRedFactor);
    setTabOrder(EdtRedFactor, BtnCancel);
    setTabOrder(BtnCancel, BtnOK);
    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
    // The dialog is the filter's parent and deletes it.
    new formlib::KeyPreview(this, [this](const QKeyEvent& key) { return FormKeyDown(key); });
}

void TFrmGrayscaleFactors::placeControls()
{
    const std::pair<QLabel*, int> labels[] = {{Label1, 16}, {Label2, 48}, {Label3, 81}};
    for (const auto& [label, top] : labels) {
        label->move(8, top);
        label->adjustSize();
    }
    // The fields and OK move right as far as the longest caption needs.
    const int shift = formlib::captionOverflow({Label1, Label2, Label3}, 112);
    // At shift 0 the fields end at 112 + 58 = 170, as OK does at 95 + 75, which leaves 8 pixels of
    // the 178. A shift of 10 moves both ends to 180 and asks for a width of 188.
    const std::pair<QLineEdit*, int> fields[] = {{EdtBlueFactor, 13}, {EdtGreenFactor, 45}, {EdtRedFactor, 78}};
    for (const auto& [field, top] : fields)
        field->setGeometry(112 + shift, top, 58, 21);
    BtnOK->move(95 + shift, 127);
    setFixedSize(widthFor(*this, 178 + shift), 160);
}

void TFrmGrayscaleFactors::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && BtnOK)
        placeControls();
}

bool TFrmGrayscaleFactors::execute(kgraph::grayfactors_t& factors,
                                   const std::function<std::string(const kgraph::grayfactors_t&)>& take)
{
    // Three decimals are shown and read back: 0.11449 appears as 0.114, and pressing OK without an
    // edit hands 0.114 to normalizeGrayfactors.
    EdtBlueFactor->setText(QString::fromStdString(platform::Format("%3.3f", static_cast<double>(factors.blue))));
    EdtGreenFactor->setText(QString::fromStdString(platform::Format("%3.3f", static_cast<double>(factors.green))));
    EdtRedFactor->setText(QString::fromStdString(platform::Format("%3.3f", static_cast<double>(factors.red))));
    centreOverOwner(*this);
    EdtBlueFactor->setFocus();
    for (;;) {
        // A true left over from the last round would turn an Escape in this one into an OK.
        accepted = false;
        formlib::Modals::current().showModal(*this);
        if (!accepted)
            return false;
        // All three are read before any is taken: a field that is not a
        // number, or factors the conversion refuses, change nothing, and the
        // dialog is shown again with what was typed.
        std::string refusal;
        kgraph::grayfactors_t edited;
        QLineEdit* wrong = nullptr;
        try {
            // wrong is moved ahead of each read, so that when StrToFloat throws it already points
            // at the field to go back to.
            wrong = EdtBlueFactor;
            edited.blue = static_cast<float>(platform::StrToFloat(EdtBlueFactor->text().toStdString()));
            wrong = EdtGreenFactor;
            edited.green = static_cast<float>(platform::StrToFloat(EdtGreenFactor->text().toStdString()));
            wrong = EdtRedFactor;
            edited.red = static_cast<float>(platform::StrToFloat(EdtRedFactor->text().toStdString()));
            // The factors are now judged together, so a refusal from here on sends the focus to
            // the first field.
            wrong = EdtBlueFactor;
            kgraph::normalizeGrayfactors(edited);
            if (take)
                refusal = take(edited);
        } catch (const std::exception& error) {
            refusal = error.what();
        }
        if (refusal.empty()) {
            factors = edited;
            return true;
        }
        formlib::showException(this, platform::Exception(refusal));
        wrong->setFocus();
        // The whole text is selected, so the next key typed replaces it.
        wrong->selectAll();
    }
}

// close ends the exec inside Modals::showModal, and execute then finds accepted set.
void TFrmGrayscaleFactors::BtnOKClick()
{
    accepted = true;
    close();
}

void TFrmGrayscaleFactors::BtnCancelClick()
{
    close();
}

// Returning true makes KeyPreview swallow the key; false lets it go on to the control it was meant
// for.
bool TFrmGrayscaleFactors::FormKeyDown(const QKeyEvent& key)
{
    if (key.key() != Qt::Key_Escape)
        return false;
    close();
    return true;
}

// Levels count from 0. The editor's value and setValue count rows from 1, while item and
// setCurrentCell count from 0: "Color 3" is value(4) and item(3, 1).
TFrmColors::TFrmColors(QWidget* owner) : QDialog(owner)
{
    setUpDialog(*this, "Grayscale colors", 242, 193);
    QStringList keys;
    for (int level = 0; level < 8; ++level)
        keys << QStringLiteral("Color %1").arg(level);
    VleColors = new formlib::ValueListEditor(this, "Color", "Byte value", keys);
    VleColors->setGeometry(8, 8, 133, 177);
    VleColors->setColumnWidth(0, 60);
    VleColors->setColumnWidth(1, 67);
    BtnDefault = button(this, "Default", 159, 8);
    BtnCancel = button(this, "Cancel", 159, 129);
    BtnOK = button(this, "OK", 159, 160);
    BtnOK->setDefault(true);
    setTabOrder(VleColors, BtnOK);
    setTabOrder(BtnOK, BtnCancel);
    setTabOrder(BtnCancel, BtnDefault);
    // A cell is marked as soon as it holds what the converter refuses.
    connect(VleColors, &QTableWidget::itemChanged, this, [this] { markCells(); });
    connect(BtnDefault, &QPushButton::clicked, this, [this] { BtnDefaultClick(); });
    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
    new formlib::KeyPreview(this, [this](const QKeyEvent& key) { return FormKeyDown(key); });
}

bool TFrmColors::execute(kgraph::colortable_t& table, const std::function<std::string(const std::string&)>& take)
{
    showTable(table);
    centreOverOwner(*this);
    // The first key typed goes into the value of "Color 0".
    VleColors->setCurrentCell(0, 1);
    VleColors->setFocus();
    for (;;) {
        accepted = false;
        formlib::Modals::current().showModal(*this);
        if (!accepted)
            return false;
        std::string refusal;
        const int wrong = refusedLevel();
        if (wrong >= 0) {
            try {
                // The same conversion is run again for its message, which refusedLevel drops. It
                // throws here because the cell has not changed since.
                pipeline::wholeNumber(VleColors->value(wrong + 1).toStdString(), 0, 255);
            } catch (const std::exception& error) {
                refusal = "grays: " + std::string(error.what());
            }
        } else if (take) {
            refusal = take(typedGrays());
        }
        if (refusal.empty()) {
            storeTable(table);
            return true;
        }
        formlib::showException(this, platform::Exception(refusal));
        // When take was the one to refuse, wrong is -1 and the cursor goes to "Color 0".
        VleColors->setCurrentCell(std::max(wrong, 0), 1);
        VleColors->setFocus();
    }
}

// The blue component stands for the gray, since storeTable writes the same value to red, green and
// blue.
void TFrmColors::showTable(const kgraph::colortable_t& table)
{
    const RGBQUAD* entries = kgraph::colortableEntries(table);
    for (int level = 0; level < 8; ++level)
        VleColors->setValue(level + 1, QString::number(entries[level].rgbBlue));
    markCells();
}

// The cells are joined as typed, with no check: 0, 36 and 72 in the first three rows begin the
// text as 0,36,72.
std::string TFrmColors::typedGrays() const
{
    std::string text;
    for (int level = 0; level < 8; ++level)
        text += (level ? "," : "") + VleColors->value(level + 1).toStdString();
    return text;
}

// wholeNumber answers by exception, so catching one is the test. The search stops at the first
// refused level; marking the others is left to markCells.
int TFrmColors::refusedLevel() const
{
    for (int level = 0; level < 8; ++level) {
        try {
            pipeline::wholeNumber(VleColors->value(level + 1).toStdString(), 0, 255);
        } catch (const std::exception&) {
            return level;
        }
    }
    return -1;
}

// Setting a color or a tooltip raises itemChanged, which calls this method again. A
// QTableWidgetItem ignores data equal to what it holds, so the nested calls find nothing left to
// change and stop.
void TFrmColors::markCells()
{
    for (int level = 0; level < 8; ++level) {
        QTableWidgetItem* cell = VleColors->item(level, 1);
        if (!cell)
            continue;
        QString refusal;
        try {
            pipeline::wholeNumber(cell->text().toStdString(), 0, 255);
        } catch (const std::exception& error) {
            refusal = QString::fromUtf8(error.what());
        }
        // An empty brush takes the mark away again and restores the table's own colors.
        cell->setBackground(refusal.isEmpty() ? QBrush() : QBrush(QColor(0xff, 0xd7, 0xd7)));
        cell->setForeground(refusal.isEmpty() ? QBrush() : QBrush(QColor(0xa0, 0, 0)));
        cell->setToolTip(refusal);
    }
}

void TFrmColors::storeTable(kgraph::colortable_t& table)
{
    // Only called with every cell a gray of 0 to 255.
    RGBQUAD* entries = kgraph::colortableEntries(table);
    for (int level = 0; level < 8; ++level) {
        // The range check makes the cast to BYTE lossless: 255 is the largest value that gets this
        // far.
        const auto value = static_cast<BYTE>(pipeline::wholeNumber(VleColors->value(level + 1).toStdString(), 0, 255));
        entries[level].rgbRed = value;
        entries[level].rgbGreen = value;
        entries[level].rgbBlue = value;
    }
}

// Fills the cells and nothing else: the caller's table keeps its values until OK, so Cancel still
// undoes a press of Default.
void TFrmColors::BtnDefaultClick()
{
    auto defaults = kgraph::resetColortable(kgraph::createColortable(8));
    showTable(*defaults.get());
}

void TFrmColors::BtnOKClick()
{
    // A value still being typed counts.
    VleColors->commitEditing();
    accepted = true;
    close();
}

void TFrmColors::BtnCancelClick()
{
    close();
}

// KeyPreview offers the key here before a cell editor sees it, so one Escape closes the dialog
// instead of just ending the edit.
bool TFrmColors::FormKeyDown(const QKeyEvent& key)
{
    // Also while a cell is being edited: its typed value is dropped.
    if (key.key() != Qt::Key_Escape)
        return false;
    close();
    return true;
}
