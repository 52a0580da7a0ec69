/*
 * Runs an adjustment dialog modally and keeps the one refusal it may have at a time. run reads the
 * state that showRefusal leaves: OK counts as accepted while that reason is empty.
 */
#include "adjustmentdialog.h"

#include "formlib.h"

#include <QAbstractSpinBox>
#include <QLabel>
#include <QPushButton>

AdjustmentDialog::AdjustmentDialog(QWidget *parent)
    : QDialog(parent)
{
    setModal(true);
    refusalNote = new QLabel(this);
    refusalNote->setWordWrap(true);
    refusalNote->setStyleSheet("color: #c80000");
    refusalNote->hide();
}

bool AdjustmentDialog::run()
{
    setResult(QDialog::Rejected);
    shown = true;
    formlib::Modals::current().showModal(*this);
    shown = false;
    return result() == QDialog::Accepted && refused.isEmpty();
}

void AdjustmentDialog::showRefusal(QAbstractSpinBox *box, const QString &why, QPushButton *ok)
{
    // Also runs when box is null, so the box marked last loses its colours once its value is
    // taken.
    if (marked && marked != box)
        marked->setStyleSheet(QString());
    if (box)
        box->setStyleSheet("background: #ffe0e0; color: #a00000");
    marked = box;
    refused = why;
    refusalNote->setText(why.isEmpty() ? QString() : QString::fromUtf8("\u26A0 ") + why);
    refusalNote->setVisible(!why.isEmpty());
    ok->setEnabled(why.isEmpty());
    ok->setToolTip(why);
}
