#include "tonesdialog.h"

#include "formlib.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

TonesDialog::TonesDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Tones"));
    setModal(true);

    note = new QLabel(tr("Applied to the intensity after contrast and brightness: at or below the black "
                         "point is black, at or above the white point white; a gamma above 1 lightens "
                         "the middle tones, below 1 darkens them."),
                      this);
    note->setWordWrap(true);

    blackBox = new QSpinBox(this);
    blackBox->setRange(kgraph::minimumBlackPoint, kgraph::maximumWhitePoint - 1);
    whiteBox = new QSpinBox(this);
    whiteBox->setRange(kgraph::minimumBlackPoint + 1, kgraph::maximumWhitePoint);
    gammaBox = new QDoubleSpinBox(this);
    gammaBox->setDecimals(2);
    gammaBox->setRange(kgraph::minimumGamma / 100.0, kgraph::maximumGamma / 100.0);
    gammaBox->setSingleStep(0.05);
    spreadButton = new QPushButton(tr("&Spread levels"), this);
    spreadButton->setToolTip(tr("The black and white points at the darkest and brightest 1 % of the picture"));

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel
                                       | QDialogButtonBox::RestoreDefaults,
                                   this);
    buttons->button(QDialogButtonBox::RestoreDefaults)->setText(tr("Restore &Defaults"));

    auto *form = new QFormLayout;
    // Three numbers of a few digits: the fields keep their own width.
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->addRow(tr("&Black point:"), blackBox);
    form->addRow(tr("&White point:"), whiteBox);
    form->addRow(tr("&Gamma:"), gammaBox);
    form->addRow(QString(), spreadButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addLayout(form);
    layout->addWidget(buttons);
    note->setMinimumWidth(300);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            [this] { setTones({}); });
    connect(spreadButton, &QPushButton::clicked, this, [this] {
        if (spread)
            setTones(spread(tones()));
    });
    connect(blackBox, &QSpinBox::valueChanged, this, &TonesDialog::toneChanged);
    connect(whiteBox, &QSpinBox::valueChanged, this, &TonesDialog::toneChanged);
    connect(gammaBox, &QDoubleSpinBox::valueChanged, this, &TonesDialog::toneChanged);
    setTones({});
}

void TonesDialog::setPreview(Preview newPreview)
{
    preview = std::move(newPreview);
}

void TonesDialog::setSpread(Spread newSpread)
{
    spread = std::move(newSpread);
    spreadButton->setEnabled(static_cast<bool>(spread));
}

void TonesDialog::keepOrder()
{
    // Each box stops one short of the other, so a black point can never
    // reach the white point; the ranges follow every change.
    blackBox->setMaximum(whiteBox->value() - 1);
    whiteBox->setMinimum(blackBox->value() + 1);
}

void TonesDialog::toneChanged()
{
    if (settingTones)
        return;
    keepOrder();
    if (open && preview)
        preview(tones());
}

void TonesDialog::setTones(const kgraph::tones_t &tones)
{
    // Set together, previewed once; the ranges are opened first so that no
    // value is cut by the other box's old one.
    settingTones = true;
    blackBox->setRange(kgraph::minimumBlackPoint, kgraph::maximumWhitePoint - 1);
    whiteBox->setRange(kgraph::minimumBlackPoint + 1, kgraph::maximumWhitePoint);
    blackBox->setValue(tones.black);
    whiteBox->setValue(tones.white);
    gammaBox->setValue(tones.gamma / 100.0);
    settingTones = false;
    toneChanged();
}

kgraph::tones_t TonesDialog::tones() const
{
    kgraph::tones_t tones;
    tones.black = blackBox->value();
    tones.white = whiteBox->value();
    // The box holds two decimals: hundredths exactly.
    tones.gamma = static_cast<std::int32_t>(std::lround(gammaBox->value() * 100));
    return tones;
}

bool TonesDialog::execute(kgraph::tones_t &tones)
{
    setTones(tones);
    setResult(QDialog::Rejected);
    open = true;
    formlib::Modals::current().showModal(*this);
    open = false;
    if (result() != QDialog::Accepted)
        return false;
    tones = this->tones();
    return true;
}
