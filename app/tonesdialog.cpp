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

// A spin box whose arrows stop at the values the conversion takes, while
// typing may go past them: a value typed is shown as it is and refused
// with its reason, never cut to the nearest one without a word.
template <class Box, class Value>
class LimitedBox : public Box
{
public:
    LimitedBox(QWidget *parent, Value lowest, Value highest, Value typedLowest, Value typedHighest)
        : Box(parent), lowest(lowest), highest(highest)
    {
        Box::setRange(typedLowest, typedHighest);
        // Typing is taken at Enter or on leaving the box: a number is not
        // previewed digit by digit on its way (200 is not 2, then 20).
        Box::setKeyboardTracking(false);
    }
    void stepBy(int steps) override
    {
        Box::setValue(std::clamp(static_cast<Value>(Box::value() + steps * Box::singleStep()), lowest, highest));
        Box::selectAll();
    }

protected:
    QAbstractSpinBox::StepEnabled stepEnabled() const override
    {
        QAbstractSpinBox::StepEnabled enabled = QAbstractSpinBox::StepNone;
        if (Box::value() > lowest)
            enabled |= QAbstractSpinBox::StepDownEnabled;
        if (Box::value() < highest)
            enabled |= QAbstractSpinBox::StepUpEnabled;
        return enabled;
    }

private:
    Value lowest;
    Value highest;
};

using LimitedSpinBox = LimitedBox<QSpinBox, int>;
using LimitedDoubleSpinBox = LimitedBox<QDoubleSpinBox, double>;

constexpr int lowestBlack = kgraph::minimumBlackPoint;
constexpr int highestBlack = kgraph::maximumWhitePoint - 1;
constexpr int lowestWhite = kgraph::minimumBlackPoint + 1;
constexpr int highestWhite = kgraph::maximumWhitePoint;

// The number a box's text stands for as it is being typed; false when it
// is none yet ("", "-").
bool typedNumber(const QSpinBox &box, double &number)
{
    bool ok = false;
    number = box.locale().toInt(box.cleanText(), &ok);
    return ok;
}

bool typedNumber(const QDoubleSpinBox &box, double &number)
{
    bool ok = false;
    number = box.locale().toDouble(box.cleanText(), &ok);
    return ok;
}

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

    blackBox = new LimitedSpinBox(this, lowestBlack, highestBlack, -999, 9999);
    whiteBox = new LimitedSpinBox(this, lowestWhite, highestWhite, -999, 9999);
    gammaBox = new LimitedDoubleSpinBox(this, kgraph::minimumGamma / 100.0, kgraph::maximumGamma / 100.0, 0.0, 99.99);
    gammaBox->setDecimals(2);
    gammaBox->setSingleStep(0.05);
    spreadButton = new QPushButton(tr("&Spread levels"), this);
    refusalNote = new QLabel(this);
    refusalNote->setWordWrap(true);
    refusalNote->setStyleSheet("color: #c80000");
    refusalNote->hide();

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
    layout->addWidget(refusalNote);
    layout->addWidget(buttons);
    note->setMinimumWidth(300);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            [this] { setTones({}); });
    connect(spreadButton, &QPushButton::clicked, this, [this] {
        if (spread && refused.isEmpty())
            setTones(spread(tones()));
    });
    for (QAbstractSpinBox *box : {static_cast<QAbstractSpinBox *>(blackBox), static_cast<QAbstractSpinBox *>(whiteBox),
                                  static_cast<QAbstractSpinBox *>(gammaBox)})
        connect(box->findChild<QLineEdit *>(), &QLineEdit::textChanged, this, [this, box] { checkValues(box); });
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
    updateActions();
}

void TonesDialog::checkValues(QAbstractSpinBox *edited)
{
    if (settingTones)
        return;
    double black = 0, white = 0, gamma = 0;
    const bool blackTyped = typedNumber(*blackBox, black);
    const bool whiteTyped = typedNumber(*whiteBox, white);
    const bool gammaTyped = typedNumber(*gammaBox, gamma);
    const QString gammaRange = QStringLiteral("%1 to %2")
                                   .arg(locale().toString(kgraph::minimumGamma / 100.0, 'f', 2),
                                        locale().toString(kgraph::maximumGamma / 100.0, 'f', 2));
    QString why;
    QAbstractSpinBox *box = nullptr;
    if (!blackTyped || black < lowestBlack || black > highestBlack) {
        why = tr("The black point is a whole number from %1 to %2.").arg(lowestBlack).arg(highestBlack);
        box = blackBox;
    } else if (!whiteTyped || white < lowestWhite || white > highestWhite) {
        why = tr("The white point is a whole number from %1 to %2.").arg(lowestWhite).arg(highestWhite);
        box = whiteBox;
    } else if (!gammaTyped || gamma < kgraph::minimumGamma / 100.0 || gamma > kgraph::maximumGamma / 100.0) {
        why = tr("The gamma is from %1.").arg(gammaRange);
        box = gammaBox;
    } else if (black >= white) {
        why = tr("The black point (%1) must be below the white point (%2).").arg(black).arg(white);
        // The box the order was broken in is the one to mend.
        box = edited == whiteBox ? static_cast<QAbstractSpinBox *>(whiteBox) : blackBox;
    }
    if (marked && marked != box)
        marked->setStyleSheet(QString());
    if (box)
        box->setStyleSheet("background: #ffe0e0; color: #a00000");
    marked = box;
    refused = why;
    refusalNote->setText(why.isEmpty() ? QString() : QString::fromUtf8("\u26A0 ") + why);
    refusalNote->setVisible(!why.isEmpty());
    updateActions();
}

void TonesDialog::updateActions()
{
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(refused.isEmpty());
    ok->setToolTip(refused);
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
    if (refused.isEmpty() && isShown() && preview)
        preview(tones());
}

void TonesDialog::setTones(const kgraph::tones_t &tones)
{
    // Set together, checked and previewed once.
    settingTones = true;
    blackBox->setValue(tones.black);
    whiteBox->setValue(tones.white);
    gammaBox->setValue(tones.gamma / 100.0);
    settingTones = false;
    checkValues(nullptr);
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
    if (!run() || !refused.isEmpty())
        return false;
    tones = this->tones();
    return true;
}
