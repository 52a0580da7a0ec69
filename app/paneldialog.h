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
// shows. OK sets the grays of the levels (kgraph::panelGrays).
class PanelDialog : public QDialog
{
public:
    explicit PanelDialog(QWidget *parent = nullptr);

    // What "Save calibration picture" asks for: the save, with its dialog.
    void setSaveCalibration(std::function<void()> save);

    // Shows the dialog through the modal seam, its numbers those nearest
    // `grays`; on OK sets all eight grays from the numbers and returns true.
    bool execute(unsigned char grays[8]);

    void setNumbers(const int numbers[kgraph::panelLevels]);
    void numbers(int numbers[kgraph::panelLevels]) const;

    QLabel *note;
    QPushButton *saveButton;
    QSpinBox *numberBoxes[kgraph::panelLevels];
    QLabel *grayLabels[kgraph::panelLevels];
    QDialogButtonBox *buttons;

private:
    void showGrays();
    std::function<void()> save;
};

#endif
