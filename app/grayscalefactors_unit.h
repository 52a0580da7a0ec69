#ifndef APP_GRAYSCALEFACTORS_UNIT_H
#define APP_GRAYSCALEFACTORS_UNIT_H

#include "kgraph/gsbitmap.h"

#include <QDialog>

#include <functional>
#include <string>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// The modal dialog that edits the blue, green and red weights.
class TFrmGrayscaleFactors : public QDialog {
public:
    explicit TFrmGrayscaleFactors(QWidget* owner);

    QLabel* Label1 = nullptr;
    QLineEdit* EdtBlueFactor = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* EdtGreenFactor = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* EdtRedFactor = nullptr;
    QPushButton* BtnCancel = nullptr;
    QPushButton* BtnOK = nullptr;

    bool accepted = false;

    // Shows the factors, and on OK offers the edited ones, normalised, to
    // `take`, which answers why it refuses them or "". A refusal is told
    // and the dialog stays open with what was typed, until factors are
    // taken (true) or it is cancelled.
    bool execute(kgraph::grayfactors_t& factors,
                 const std::function<std::string(const kgraph::grayfactors_t&)>& take = nullptr);
    void BtnOKClick();
    void BtnCancelClick();
    // Escape closes the dialog whichever control has the focus.
    bool FormKeyDown(const QKeyEvent& key);

protected:
    void changeEvent(QEvent* event) override;

private:
    // The designed layout, with the fields moved right where a caption
    // in the form's font would run into them.
    void placeControls();
};

extern TFrmGrayscaleFactors* FrmGrayscaleFactors;

#endif
