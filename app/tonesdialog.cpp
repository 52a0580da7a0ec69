/*
 * Edits the black point, white point and gamma in a modal form, with a check that runs on the text
 * as it is typed. checkValues finds the first thing wrong and records it as the refusal, and that
 * decides whether the spread button works and whether toneChanged passes the tones to the preview.
 * Values set by the program go through setTones, which silences both handlers through settingTones
 * and then runs each once. execute wraps this into one call that changes the caller's tones only
 * when the dialog is accepted.
 */
#include "tonesdialog.h"

#include "formlib.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The black range stops one short of the highest white and the white range starts one above the
// lowest black, so each value allowed has a partner on its proper side. The ranges still overlap,
// so checkValues compares the two points as well.
constexpr int lowestBlack = kgraph::minimumBlackPoint;
constexpr int highestBlack = kgraph::maximumWhitePoint - 1;
constexpr int lowestWhite = kgraph::minimumBlackPoint + 1;
constexpr int highestWhite = kgraph::maximumWhitePoint;

} // namespace

TonesDialog::TonesDialog(QWidget *parent)
    : AdjustmentDialog(parent)
{
    setWindowTitle(tr("Tones"));

    note = new QLabel(tr("Applied to the intensity after contrast and brightness: at or below the black "
                         "point is black, at or above the white point white; a gamma above 1 lightens "
                         "the middle tones, below 1 darkens them."),
                      this);
    note->setWordWrap(true);
    spreadEachNote = new QLabel(tr("Spread each picture is on (spread=on): every picture is spread over the 8 "
                                   "levels by its own black and white points. A point set here turns it off."),
                                this);
    spreadEachNote->setWordWrap(true);
    spreadEachNote->setVisible(false);

    blackBox = black = new LimitedSpinBox(this, lowestBlack, highestBlack, -999, 9999);
    whiteBox = white = new LimitedSpinBox(this, lowestWhite, highestWhite, -999, 9999);
    // The limits are kept in hundredths and the box works in plain gamma, so a limit of 150 would
    // read 1.50 here.
    gammaBox = gamma =
        new LimitedDoubleSpinBox(this, kgraph::minimumGamma / 100.0, kgraph::maximumGamma / 100.0, 0.0, 99.99);
    gammaBox->setDecimals(2);
    gammaBox->setSingleStep(0.05);
    spreadButton = new QPushButton(tr("&Spread levels"), this);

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
    layout->addWidget(spreadEachNote);
    layout->addLayout(form);
    layout->addWidget(refusalNote);
    layout->addWidget(buttons);
    note->setMinimumWidth(300);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The button has the reset role, so it triggers neither accepted nor rejected: the dialog
    // stays open with the default tones in its boxes.
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            [this] { setTones({}); });
    // The spread starts from the values in the boxes, so it is not run while one of them is
    // refused.
    connect(spreadButton, &QPushButton::clicked, this, [this] {
        if (spread && refusal().isEmpty())
            setTones(spread(tones()));
    });
    // Typing is followed through the inner line edit, because text that is not a number changes no
    // value and would go unnoticed by valueChanged. The box is passed on so that checkValues knows
    // which one was edited.
    for (QAbstractSpinBox *box : {static_cast<QAbstractSpinBox *>(blackBox), static_cast<QAbstractSpinBox *>(whiteBox),
                                  static_cast<QAbstractSpinBox *>(gammaBox)})
        connect(box->findChild<QLineEdit *>(), &QLineEdit::textChanged, this, [this, box] { checkValues(box); });
    connect(blackBox, &QSpinBox::valueChanged, this, &TonesDialog::toneChanged);
    connect(whiteBox, &QSpinBox::valueChanged, this, &TonesDialog::toneChanged);
    connect(gammaBox, &QDoubleSpinBox::valueChanged, this, &TonesDialog::toneChanged);
    // Comes last because it runs checkValues and updateActions, which need the boxes and buttons
    // in place.
    setTones({});
}

void TonesDialog::setPreview(Preview newPreview)
{
    preview = std::move(newPreview);
}

void TonesDialog::setSpreadEach(bool on)
{
    spreadEachNote->setVisible(on);
}

void TonesDialog::setSpread(Spread newSpread)
{
    spread = std::move(newSpread);
    updateActions();
}

// Ranges are tested before the order, and only the first problem is reported. Black 120 with white
// 100 passes both ranges and is refused for the order, and equal points are refused too. The mark
// goes on the white box if that was edited, else on the black one, also when edited is null as
// from setTones. With nothing wrong, box stays null and why empty.
void TonesDialog::checkValues(QAbstractSpinBox *edited)
{
    if (settingTones)
        return;
    QString why;
    QAbstractSpinBox *box = nullptr;
    double blackTyped = 0, whiteTyped = 0;
    if (!black->typedInRange()) {
        why = tr("The black point is a whole number from %1 to %2.").arg(lowestBlack).arg(highestBlack);
        box = blackBox;
    } else if (!white->typedInRange()) {
        why = tr("The white point is a whole number from %1 to %2.").arg(lowestWhite).arg(highestWhite);
        box = whiteBox;
    } else if (!gamma->typedInRange()) {
        // The limits are written in the widget's locale, with the two decimals the gamma box
        // itself uses.
        why = tr("The gamma is from %1 to %2.")
                  .arg(locale().toString(gamma->lowestTaken(), 'f', 2), locale().toString(gamma->highestTaken(), 'f', 2));
        box = gammaBox;
    } else if (black->typedValue(blackTyped) && white->typedValue(whiteTyped) && blackTyped >= whiteTyped) {
        why = tr("The black point (%1) must be below the white point (%2).").arg(blackTyped).arg(whiteTyped);
        // The box the order was broken in is the one to mend.
        box = edited == whiteBox ? static_cast<QAbstractSpinBox *>(whiteBox) : blackBox;
    }
    showRefusal(box, why, buttons->button(QDialogButtonBox::Ok));
    // Follows showRefusal because the spread button's state and tooltip are taken from the
    // refusal.
    updateActions();
}

void TonesDialog::updateActions()
{
    const QString refused = refusal();
    spreadButton->setEnabled(static_cast<bool>(spread) && refused.isEmpty());
    spreadButton->setToolTip(!spread ? tr("Open a picture to spread it over the 8 levels.")
                             : !refused.isEmpty()
                                 ? refused
                                 : tr("The black and white points at the darkest and brightest 1 % of the picture"));
}

void TonesDialog::toneChanged()
{
    if (settingTones)
        return;
    // A refused value is not shown: the result stays that of the last
    // values taken.
    if (refusal().isEmpty() && isShown() && preview)
        preview(tones());
}

// Changing the boxes one by one could pass through a wrong order: going from 10 and 100 to 120 and
// 200 sets black to 120 while white is still 100. The flag keeps the handlers from acting on that.
void TonesDialog::setTones(const kgraph::tones_t &tones)
{
    // Set together, checked and previewed once.
    settingTones = true;
    blackBox->setValue(tones.black);
    whiteBox->setValue(tones.white);
    gammaBox->setValue(tones.gamma / 100.0);
    settingTones = false;
    // The check has to come first, since toneChanged reads the refusal it leaves.
    checkValues(nullptr);
    toneChanged();
}

// Reads the values of the boxes without looking at the refusal, so callers that act on the tones
// check that themselves. Gamma is rounded because a product can fall just short: 1.15 * 100 gives
// 114.99999999999999, which a plain cast would cut to 114.
kgraph::tones_t TonesDialog::tones() const
{
    kgraph::tones_t tones;
    tones.black = blackBox->value();
    tones.white = whiteBox->value();
    // The box holds two decimals: hundredths exactly.
    tones.gamma = static_cast<std::int32_t>(std::lround(gammaBox->value() * 100));
    return tones;
}

// On cancel the caller's tones stay as they were, but tones already sent to the preview are not
// taken back here.
bool TonesDialog::execute(kgraph::tones_t &tones)
{
    setTones(tones);
    if (!run())
        return false;
    tones = this->tones();
    return true;
}
