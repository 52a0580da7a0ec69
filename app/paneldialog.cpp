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
                         "the panel shows."),
                      this);
    note->setWordWrap(true);
    saveButton = new QPushButton(tr("Save &calibration picture..."), this);

    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    for (int level = 0; level < kgraph::panelLevels; ++level) {
        numberBoxes[level] = new QSpinBox(this);
        numberBoxes[level]->setRange(1, kgraph::panelMixCount);
        grayLabels[level] = new QLabel(this);
        auto *row = new QHBoxLayout;
        row->addWidget(numberBoxes[level]);
        row->addWidget(grayLabels[level]);
        row->addStretch();
        auto *label = new QLabel(tr("Level &%1:").arg(level + 1), this);
        label->setBuddy(numberBoxes[level]);
        form->addRow(label, row);
        connect(numberBoxes[level], &QSpinBox::valueChanged, this, &PanelDialog::showGrays);
    }

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(saveButton, 0, Qt::AlignLeft);
    layout->addLayout(form);
    layout->addWidget(buttons);
    note->setMinimumWidth(320);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, [this] {
        if (save)
            save();
    });
    setSaveCalibration(nullptr);
    showGrays();
}

void PanelDialog::setSaveCalibration(std::function<void()> newSave)
{
    save = std::move(newSave);
    saveButton->setEnabled(static_cast<bool>(save));
}

void PanelDialog::setNumbers(const int numbers[kgraph::panelLevels])
{
    for (int level = 0; level < kgraph::panelLevels; ++level)
        numberBoxes[level]->setValue(numbers[level]);
    showGrays();
}

void PanelDialog::numbers(int numbers[kgraph::panelLevels]) const
{
    for (int level = 0; level < kgraph::panelLevels; ++level)
        numbers[level] = numberBoxes[level]->value();
}

void PanelDialog::showGrays()
{
    int chosen[kgraph::panelLevels];
    numbers(chosen);
    unsigned char grays[8];
    kgraph::panelGrays(chosen, grays);
    for (int level = 0; level < kgraph::panelLevels; ++level)
        grayLabels[level]->setText(tr("gray %1").arg(grays[level + 1]));
}

bool PanelDialog::execute(unsigned char grays[8])
{
    int nearest[kgraph::panelLevels];
    kgraph::panelNumbersNearest(grays, nearest);
    setNumbers(nearest);
    setResult(QDialog::Rejected);
    formlib::Modals::current().showModal(*this);
    if (result() != QDialog::Accepted)
        return false;
    int chosen[kgraph::panelLevels];
    numbers(chosen);
    kgraph::panelGrays(chosen, grays);
    return true;
}
