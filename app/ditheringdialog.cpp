/*
 * Lets the user choose how a picture is dithered and stretched, with a live preview. setOptions
 * fills the controls, and options() and stretch() read them back, with the enum values kept as
 * item data. The controls' signals meet in optionChanged, which hands the current choices to the
 * preview callback unless the dialog is hidden, is being filled or holds a refused strength.
 * updateActions greys out what the chosen method or the main window's check box makes meaningless.
 * execute ties these together for one modal showing and writes to the caller's variables after OK.
 */
#include "ditheringdialog.h"

#include "formlib.h"
#include "pipeline/presets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

DitheringDialog::DitheringDialog(QWidget *parent)
    : AdjustmentDialog(parent)
{
    setWindowTitle(tr("Dithering"));

    offNote = new QLabel(tr("Dithering is off: the main window's \"Floyd-Steinberg dithering\" box is "
                            "unchecked. The choices below apply once it is checked."),
                         this);
    offNote->setWordWrap(true);
    offNote->hide();

    // "None" is the check box's unchecked state, so it is no method here.
    methodBox = new QComboBox(this);
    // The enum value travels as item data, so an item's index need not match the enum once None is
    // skipped.
    for (const kgraph::DitherMethod method : kgraph::ditherMethods) {
        if (method != kgraph::DitherMethod::None)
            methodBox->addItem(QString::fromLatin1(kgraph::ditherMethodTitle(method)), static_cast<int>(method));
    }
    serpentineBox = new QCheckBox(tr("&Serpentine scanning (every other row right to left)"), this);
    // One spin box under two types: strength gives checkStrength the typedInRange of
    // LimitedSpinBox, and strengthBox is the plain QSpinBox that the header makes public.
    strengthBox = strength = new LimitedSpinBox(this, 0, 100, -999, 9999);
    strengthBox->setSuffix(tr(" %"));
    linearBox = new QCheckBox(tr("Diffuse the error in &linear light"), this);
    stretchBox = new QComboBox(this);
    stretchBox->addItem(tr("Bilinear"), static_cast<int>(pipeline::Stretch::Bilinear));
    stretchBox->addItem(tr("Area average"), static_cast<int>(pipeline::Stretch::Area));
    stretchBox->setToolTip(tr("How a picture is stretched to 160 x 146 when it is opened"));

    // The choices that measure best, beside the button box rather than in
    // it: a button added to a box after it was made is left out of the
    // box's Tab order, and Tab from it goes back to the box's first button.
    bestQualityButton = new QPushButton(tr("&Best quality"), this);
    // In a QDialog an auto-default button takes Enter while it has the focus. With the flag off,
    // Enter stays with the dialog's default button.
    bestQualityButton->setAutoDefault(false);
    bestQualityButton->setToolTip(tr("Direct binary search in linear light: the result that looks closest to "
                                     "the picture, found in a moment after the quick one shows"));
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel
                                       | QDialogButtonBox::RestoreDefaults,
                                   this);
    buttons->button(QDialogButtonBox::RestoreDefaults)->setText(tr("Restore &Defaults"));

    auto *form = new QFormLayout;
    form->addRow(tr("&Method:"), methodBox);
    form->addRow(QString(), serpentineBox);
    form->addRow(tr("S&trength:"), strengthBox);
    form->addRow(QString(), linearBox);
    form->addRow(tr("St&retch:"), stretchBox);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(offNote);
    layout->addLayout(form);
    layout->addWidget(refusalNote);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(bestQualityButton);
    buttonRow->addWidget(buttons, 1);
    layout->addLayout(buttonRow);
    // The dialog follows its layout's size hint, so it grows and shrinks as offNote comes and
    // goes.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            [this] { setOptions({}, pipeline::Stretch::Bilinear); });
    connect(bestQualityButton, &QPushButton::clicked, this, [this] {
        const pipeline::DitheringPreset* best = pipeline::ditheringPreset("best");
        setOptions(best->dither, best->stretch);
    });
    connect(methodBox, &QComboBox::currentIndexChanged, this, [this] {
        // The search's box is greyed at the one strength that searches.
        if (!settingOptions
            && static_cast<kgraph::DitherMethod>(methodBox->currentData().toInt())
                   == kgraph::DitherMethod::DirectBinarySearch) {
            {
                // With its signals blocked the box starts no preview of its own; the single call
                // of optionChanged below covers both the new method and the strength. The blocker
                // also keeps textChanged from checkStrength, which is therefore called by hand
                // once the blocker is gone.
                const QSignalBlocker quiet(strengthBox);
                strengthBox->setValue(kgraph::ditheroptions_t{}.strength);
            }
            checkStrength();
        }
        updateActions();
        optionChanged();
    });
    connect(serpentineBox, &QCheckBox::toggled, this, &DitheringDialog::optionChanged);
    connect(strengthBox, &QSpinBox::valueChanged, this, &DitheringDialog::optionChanged);
    connect(strengthBox, &QSpinBox::textChanged, this, &DitheringDialog::checkStrength);
    connect(linearBox, &QCheckBox::toggled, this, &DitheringDialog::optionChanged);
    connect(stretchBox, &QComboBox::currentIndexChanged, this, &DitheringDialog::optionChanged);
    // No preview function is set yet, so this fills the controls without previewing.
    setOptions({}, pipeline::Stretch::Bilinear);
}

void DitheringDialog::setPreview(Preview newPreview)
{
    preview = std::move(newPreview);
}

void DitheringDialog::checkStrength()
{
    const bool taken = strength->typedInRange();
    showRefusal(taken ? nullptr : strengthBox,
                taken ? QString() : tr("The strength is a whole number from 0 to 100 %."),
                buttons->button(QDialogButtonBox::Ok));
}

// setOptions can change five controls in a row. settingOptions holds back the previews their
// signals ask for until setOptions calls here itself.
void DitheringDialog::optionChanged()
{
    // A refused strength is not shown: the result stays that of the last
    // options taken.
    if (isShown() && !settingOptions && preview && refusal().isEmpty())
        preview(options(), stretch());
}

void DitheringDialog::setOptions(const kgraph::ditheroptions_t &options, pipeline::Stretch stretch)
{
    // Set together, previewed once.
    settingOptions = true;
    const int method = methodBox->findData(static_cast<int>(options.method));
    // DitherMethod::None has no item, so findData gives -1 for it and the first method is shown.
    // options() then returns that method, not None.
    methodBox->setCurrentIndex(method < 0 ? 0 : method);
    serpentineBox->setChecked(options.serpentine);
    strengthBox->setValue(options.strength);
    linearBox->setChecked(options.linear);
    stretchBox->setCurrentIndex(stretchBox->findData(static_cast<int>(stretch)));
    // The flag must be down before optionChanged, which would otherwise return without a preview.
    // checkStrength goes ahead of it too, since an old refusal would also hold the preview back.
    settingOptions = false;
    checkStrength();
    updateActions();
    optionChanged();
}

kgraph::ditheroptions_t DitheringDialog::options() const
{
    kgraph::ditheroptions_t options;
    options.method = static_cast<kgraph::DitherMethod>(methodBox->currentData().toInt());
    options.serpentine = serpentineBox->isChecked();
    options.strength = strengthBox->value();
    options.linear = linearBox->isChecked();
    return options;
}

pipeline::Stretch DitheringDialog::stretch() const
{
    return static_cast<pipeline::Stretch>(stretchBox->currentData().toInt());
}

bool DitheringDialog::execute(kgraph::ditheroptions_t &options, pipeline::Stretch &stretch)
{
    setOptions(options, stretch);
    if (!run())
        return false;
    // this-> is needed because the parameters hide the methods of the same names. Both references
    // keep their values when run returns false.
    options = this->options();
    stretch = this->stretch();
    return true;
}

void DitheringDialog::setDitheringOn(bool on)
{
    ditheringOn = on;
    offNote->setVisible(!on);
    updateActions();
}

void DitheringDialog::updateActions()
{
    // The stretch box is not in the list, because an opened picture is stretched whether or not it
    // is dithered. The strength box is set again below, where the method counts as well.
    for (QWidget *choice : {static_cast<QWidget *>(methodBox), static_cast<QWidget *>(strengthBox),
                            static_cast<QWidget *>(linearBox)})
        choice->setEnabled(ditheringOn);
    // Ordered methods scan no rows and carry no error: serpentine means
    // nothing to them, nor to the search, which works on the whole
    // picture; the search is on or off, with no strength between.
    const auto method = static_cast<kgraph::DitherMethod>(methodBox->currentData().toInt());
    const bool search = method == kgraph::DitherMethod::DirectBinarySearch;
    const QString title = methodBox->currentText();
    // A method with a diffusion kernel passes its error on along the rows, which is what makes the
    // scanning direction matter.
    const bool scans = kgraph::diffusionKernel(method) != nullptr;
    serpentineBox->setEnabled(ditheringOn && scans);
    strengthBox->setEnabled(ditheringOn && !search);
    const QString off = tr("The main window's \"Floyd-Steinberg dithering\" box is unchecked.");
    // The tests run from the widest reason to the narrowest: with dithering off, that is the
    // reason given even for a method that would grey the box anyway. A usable box gets an empty
    // tooltip.
    serpentineBox->setToolTip(!ditheringOn ? off
                              : search     ? tr("%1 searches the whole picture: it scans no rows.").arg(title)
                              : !scans     ? tr("%1 scans no rows and carries no error.").arg(title)
                                           : QString());
    // Methods without a kernel, other than the search, keep their strength, which then scales the
    // pattern instead of the error.
    strengthBox->setToolTip(!ditheringOn ? off
                            : search     ? tr("%1 takes no strength: it searches at full strength, and a strength "
                                              "of 0 would be no dithering.")
                                               .arg(title)
                                         : tr("Per cent of the error passed on, or of the pattern's swing"));
}
