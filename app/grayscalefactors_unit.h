#ifndef APP_GRAYSCALEFACTORS_UNIT_H
#define APP_GRAYSCALEFACTORS_UNIT_H

#include "kgraph/gsbitmap.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// The modal dialog that edits the blue, green and red weights.
class TFrmGrayscaleFactors : public QDialog {
public:
    explicit TFrmGrayscaleFactors(QWidget* owner);

    QLabel* Label1;
    QLineEdit* EdtBlueFactor;
    QLabel* Label2;
    QLineEdit* EdtGreenFactor;
    QLabel* Label3;
    QLineEdit* EdtRedFactor;
    QPushButton* BtnCancel;
    QPushButton* BtnOK;

    bool accepted = false;

    // Shows the factors, and on OK stores the edited ones, normalised.
    bool execute(kgraph::grayfactors_t& factors);
    void BtnOKClick();
    void BtnCancelClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

extern TFrmGrayscaleFactors* FrmGrayscaleFactors;

#endif
