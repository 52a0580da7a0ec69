#include "adjustmentdialog.h"

#include "formlib.h"

AdjustmentDialog::AdjustmentDialog(QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
}

bool AdjustmentDialog::run()
{
    setResult(QDialog::Rejected);
    shown = true;
    formlib::Modals::current().showModal(*this);
    shown = false;
    return result() == QDialog::Accepted;
}
