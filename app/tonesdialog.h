#ifndef APP_TONESDIALOG_H
#define APP_TONESDIALOG_H

#include "adjustmentdialog.h"
#include "kgraph/tones.h"

#include <functional>

class QAbstractSpinBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

// Options > Tones: the black point, the white point and the gamma applied
// to the adjusted intensity before its level is chosen. Each change is
// shown at once; Cancel takes the changes back. A value outside its range,
// or a black point not below the white point, stays as typed, marked, with
// a line saying why; nothing is previewed or kept until it is mended.
class TonesDialog : public AdjustmentDialog
{
public:
    explicit TonesDialog(QWidget *parent = nullptr);

    void setTones(const kgraph::tones_t &tones);
    // The tones as the boxes show them (refused ones included).
    kgraph::tones_t tones() const;

    // Called with the tones shown each time one of them changes while the
    // dialog is open, so that their result can be shown at once.
    using Preview = std::function<void(const kgraph::tones_t &)>;
    void setPreview(Preview preview);
    // What "Spread levels" in the dialog asks for: the tones that spread the
    // open picture, given the tones shown (the gamma is kept).
    using Spread = std::function<kgraph::tones_t(const kgraph::tones_t &)>;
    void setSpread(Spread spread);
    // Whether the settings spread each picture by its own points
    // (spread=on): a line says so, and that points set here end it.
    void setSpreadEach(bool on);

    // Shows the dialog through the modal seam with these tones; on OK
    // stores the chosen ones and returns true, on Cancel changes nothing
    // (what was previewed is for the caller to undo).
    bool execute(kgraph::tones_t &tones);

    QSpinBox *blackBox;
    QSpinBox *whiteBox;
    QDoubleSpinBox *gammaBox;
    QPushButton *spreadButton;
    QLabel *note;
    QLabel *spreadEachNote;
    QDialogButtonBox *buttons;

private:
    void toneChanged();
    // Checks the text of the boxes as it is typed: marks a refused value
    // and says why, and enables what needs values that are taken.
    void checkValues(QAbstractSpinBox *edited);
    void updateActions();

    Preview preview;
    Spread spread;
    bool settingTones = false;
    LimitedSpinBox *black;
    LimitedSpinBox *white;
    LimitedDoubleSpinBox *gamma;
};

#endif
