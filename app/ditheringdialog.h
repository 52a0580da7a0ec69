#ifndef APP_DITHERINGDIALOG_H
#define APP_DITHERINGDIALOG_H

#include "kgraph/dither.h"
#include "pipeline/pipeline.h"

#include "adjustmentdialog.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QSpinBox;

// Options > Dithering: how the "Floyd-Steinberg dithering" check box
// dithers when it is checked (the method, serpentine scanning, strength,
// linear light) and how an opened picture is stretched to the device size.
class DitheringDialog : public AdjustmentDialog
{
public:
    explicit DitheringDialog(QWidget *parent = nullptr);

    void setOptions(const kgraph::ditheroptions_t &options, pipeline::Stretch stretch);
    // Whether the main window's dithering box is checked: when it is not,
    // the dithering choices are kept but greyed out, and a line says why.
    void setDitheringOn(bool on);
    kgraph::ditheroptions_t options() const;
    pipeline::Stretch stretch() const;

    // Called with the options shown each time one of them changes while
    // the dialog is open, so that their result can be shown at once.
    using Preview = std::function<void(const kgraph::ditheroptions_t &, pipeline::Stretch)>;
    void setPreview(Preview preview);

    // Shows the dialog through the modal seam with these options; on OK
    // stores the chosen ones and returns true, on Cancel changes nothing
    // (what was previewed is for the caller to undo).
    bool execute(kgraph::ditheroptions_t &options, pipeline::Stretch &stretch);

    QLabel *offNote;
    QComboBox *methodBox;
    QCheckBox *serpentineBox;
    QSpinBox *strengthBox;
    QCheckBox *linearBox;
    QComboBox *stretchBox;
    QDialogButtonBox *buttons;
    // Sets the "best" preset's choices (Restore Defaults sets the classic ones).
    QPushButton *bestQualityButton;

private:
    void updateActions();
    void optionChanged();
    // A strength typed outside 0 to 100 is refused, as typed, with its reason.
    void checkStrength();

    Preview preview;
    bool ditheringOn = true;
    bool settingOptions = false;
    LimitedSpinBox *strength;
};

#endif
