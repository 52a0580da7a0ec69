#ifndef APP_DITHERINGDIALOG_H
#define APP_DITHERINGDIALOG_H

#include "kgraph/dither.h"
#include "pipeline/pipeline.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QSpinBox;

// Options > Dithering: how the "Floyd-Steinberg dithering" check box
// dithers when it is checked (the method, serpentine scanning, strength,
// linear light) and how an opened picture is stretched to the device size.
class DitheringDialog : public QDialog
{
public:
    explicit DitheringDialog(QWidget *parent = nullptr);

    void setOptions(const kgraph::ditheroptions_t &options, pipeline::Stretch stretch);
    kgraph::ditheroptions_t options() const;
    pipeline::Stretch stretch() const;

    // Shows the dialog through the modal seam with these options; on OK
    // stores the chosen ones and returns true, on Cancel changes nothing.
    bool execute(kgraph::ditheroptions_t &options, pipeline::Stretch &stretch);

    QComboBox *methodBox;
    QCheckBox *serpentineBox;
    QSpinBox *strengthBox;
    QCheckBox *linearBox;
    QComboBox *stretchBox;
    QDialogButtonBox *buttons;

private:
    void updateActions();
};

#endif
