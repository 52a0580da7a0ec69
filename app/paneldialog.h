#ifndef APP_PANELDIALOG_H
#define APP_PANELDIALOG_H

#include "kgraph/panel.h"

#include <QDialog>

#include <functional>

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QSpinBox;

// Options > Panel calibration: the grays of the levels as the owner's own
// PV shows them. The calibration picture is saved from here and shown on
// the device; for each level 1 to 6 the number of the mix that looks as
// bright as its patch goes into a box, beside which the gray it gives
// shows. The boxes start empty (or at the calibration kept for this PV),
// and OK waits until all six are given: a calibration is the six numbers
// read off the device, never a guess. "Nominal grays" forgets it.
class PanelDialog : public QDialog
{
public:
    explicit PanelDialog(QWidget *parent = nullptr);

    // What "Save calibration picture" asks for: the save, with its dialog.
    void setSaveCalibration(std::function<void()> save);

    // Called with the grays the six numbers give each time they change while
    // all six are given, and with none (null) while one is missing, so that
    // the result shows them at once.
    using Preview = std::function<void(const unsigned char *grays)>;
    void setPreview(Preview preview);

    enum class Outcome { Cancelled, Calibrated, Nominal };
    // Shows the dialog through the modal seam starting at `numbers` (0: not
    // given); Calibrated stores the six numbers given in `numbers`.
    Outcome execute(int numbers[kgraph::panelLevels]);

    void setNumbers(const int numbers[kgraph::panelLevels]);
    // The numbers in the boxes, 0 for a box left empty.
    void numbers(int numbers[kgraph::panelLevels]) const;
    bool complete() const;

    QLabel *note;
    QPushButton *saveButton;
    QSpinBox *numberBoxes[kgraph::panelLevels];
    QLabel *grayLabels[kgraph::panelLevels];
    QDialogButtonBox *buttons;
    QPushButton *nominalButton;

private:
    void updateActions();
    void numbersChanged();
    std::function<void()> save;
    Preview preview;
    bool shown = false;
    bool nominalChosen = false;
};

#endif
