#ifndef APP_ADJUSTMENTDIALOG_H
#define APP_ADJUSTMENTDIALOG_H

#include <QDialog>

// A dialog of the Options menu whose every change is shown in the main
// window while it is open: OK keeps what it shows; Cancel, Escape and the
// close box take it back (what was previewed is for the caller to undo).
class AdjustmentDialog : public QDialog
{
public:
    explicit AdjustmentDialog(QWidget *parent = nullptr);

protected:
    // Shows the dialog through the modal seam; true when it was closed by OK.
    bool run();
    // Whether the dialog is being shown: changes are previewed only then.
    bool isShown() const { return shown; }

private:
    bool shown = false;
};

#endif
