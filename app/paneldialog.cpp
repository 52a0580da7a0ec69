/*
 * Runs a modal form that takes one mix number per panel level and turns the numbers into grays.
 * Each change of a box ends in numbersChanged, which rewrites the gray beside every box, sets the
 * state of OK and, while the dialog is up, hands the grays to the caller's preview. A box holding
 * 0 counts as empty, and OK waits until none is left. execute fills the boxes, shows the dialog
 * and reads the outcome from the dialog's result and the nominalChosen flag, so the save and
 * preview callbacks are to be set before it.
 */
#include "paneldialog.h"

#include "formlib.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

PanelDialog::PanelDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Panel calibration"));
    setModal(true);

    note = new QLabel(tr("Save the calibration picture and show it on the PV. For each level 1 to 6, "
                         "note the number of the mix beside it that looks as bright as its patch, seen "
                         "from arm's length, and enter it here. The grays of the levels then show what "
                         "the panel shows, and are kept for this PV."),
                      this);
    note->setWordWrap(true);
    saveButton = new QPushButton(tr("Save &calibration picture..."), this);

    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    for (int level = 0; level < kgraph::panelLevels; ++level) {
        numberBoxes[level] = new QSpinBox(this);
        // 0 is a box left empty: nothing is read off the device yet.
        numberBoxes[level]->setRange(0, kgraph::panelMixCount);
        // Qt shows this text in place of the minimum value, here 0. It is a space because an empty
        // string would switch the special text off and show the 0.
        numberBoxes[level]->setSpecialValueText(QStringLiteral(" "));
        numberBoxes[level]->setMinimumWidth(56);
        grayLabels[level] = new QLabel(this);
        auto *row = new QHBoxLayout;
        row->addWidget(numberBoxes[level]);
        row->addWidget(grayLabels[level]);
        row->addStretch();
        auto *label = new QLabel(tr("Level &%1:").arg(level + 1), this);
        label->setBuddy(numberBoxes[level]);
        form->addRow(label, row);
        // numbersChanged reads every box and the OK button, so no box may change its value until
        // the constructor has made them all.
        connect(numberBoxes[level], &QSpinBox::valueChanged, this, &PanelDialog::numbersChanged);
    }

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    nominalButton = buttons->addButton(tr("&Nominal grays"), QDialogButtonBox::ResetRole);
    nominalButton->setToolTip(tr("Forget the calibration: the levels take the nominal grays 0, 36, 73, 109, 146, "
                                 "182, 219 and 255 again."));
    // Enter presses OK alone, and only once all six are given.
    for (QPushButton *button : {saveButton, nominalButton})
        button->setAutoDefault(false);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(saveButton, 0, Qt::AlignLeft);
    layout->addLayout(form);
    layout->addWidget(buttons);
    note->setMinimumWidth(320);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (complete())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Closes as accepted even with boxes left empty, and the flag is what lets execute tell this
    // from OK.
    connect(nominalButton, &QPushButton::clicked, this, [this] {
        nominalChosen = true;
        accept();
    });
    connect(saveButton, &QPushButton::clicked, this, [this] {
        if (save)
            save();
    });
    // No box has signalled a change yet, so these two calls give the save button, the labels and
    // OK their first state.
    setSaveCalibration(nullptr);
    numbersChanged();
}

void PanelDialog::setSaveCalibration(std::function<void()> newSave)
{
    save = std::move(newSave);
    saveButton->setEnabled(static_cast<bool>(save));
}

void PanelDialog::setPreview(Preview newPreview)
{
    preview = std::move(newPreview);
}

// Signals are held back while the boxes are filled, or numbersChanged would run on a mix of old
// and new numbers. It runs once at the end instead.
void PanelDialog::setNumbers(const int numbers[kgraph::panelLevels])
{
    for (int level = 0; level < kgraph::panelLevels; ++level) {
        const QSignalBlocker quiet(numberBoxes[level]);
        numberBoxes[level]->setValue(numbers[level]);
    }
    numbersChanged();
}

void PanelDialog::numbers(int numbers[kgraph::panelLevels]) const
{
    for (int level = 0; level < kgraph::panelLevels; ++level)
        numbers[level] = numberBoxes[level]->value();
}

bool PanelDialog::complete() const
{
    for (QSpinBox *box : numberBoxes)
        if (box->value() < 1)
            return false;
    return true;
}

void PanelDialog::numbersChanged()
{
    // Each number shows its own gray; a box left empty shows none, and the
    // levels keep their grays until all six are given.
    int chosen[kgraph::panelLevels];
    numbers(chosen);
    for (int level = 0; level < kgraph::panelLevels; ++level) {
        if (chosen[level] < 1) {
            grayLabels[level]->setText(tr("not entered"));
            continue;
        }
        // The grays are worked out for a full set of numbers, so the other levels stand in as 1
        // and only this level's gray is read. With 5 in the third box the set is 1, 1, 5, 1, 1, 1
        // and the label shows grays[3], as grays[0] belongs to level 0.
        int alone[kgraph::panelLevels];
        for (int& number : alone)
            number = 1;
        alone[level] = chosen[level];
        unsigned char grays[8];
        kgraph::panelGrays(alone, grays);
        grayLabels[level]->setText(tr("gray %1").arg(grays[level + 1]));
    }
    // Comes before the early return, since OK must be right for the starting numbers too.
    updateActions();
    if (!shown || !preview)
        return;
    if (complete()) {
        unsigned char grays[8];
        kgraph::panelGrays(chosen, grays);
        preview(grays);
    } else {
        preview(nullptr);
    }
}

void PanelDialog::updateActions()
{
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    int missing = 0;
    for (QSpinBox *box : numberBoxes)
        missing += box->value() < 1 ? 1 : 0;
    ok->setEnabled(missing == 0);
    ok->setToolTip(missing == 0 ? QString()
                                : tr("Enter the number of the mix for each of the six levels (%1 to go).").arg(missing));
}

// The starting numbers go in before shown is set, so they do not reach the preview. Result and
// flag are cleared first, or a second run could report the outcome of the one before. Only
// Calibrated writes to the caller's array.
PanelDialog::Outcome PanelDialog::execute(int numbers[kgraph::panelLevels])
{
    setNumbers(numbers);
    nominalChosen = false;
    setResult(QDialog::Rejected);
    shown = true;
    formlib::Modals::current().showModal(*this);
    shown = false;
    if (result() != QDialog::Accepted)
        return Outcome::Cancelled;
    if (nominalChosen)
        return Outcome::Nominal;
    this->numbers(numbers);
    return Outcome::Calibrated;
}
