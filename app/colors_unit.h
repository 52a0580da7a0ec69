#ifndef APP_COLORS_UNIT_H
#define APP_COLORS_UNIT_H

#include "formlib.h"
#include "kgraph/gsbitmap.h"

#include <QDialog>
#include <QPushButton>

// The modal dialog that edits the gray value of each of the 8 levels.
class TFrmColors : public QDialog {
public:
    explicit TFrmColors(QWidget* owner);

    formlib::ValueListEditor* VleColors;
    QPushButton* BtnDefault;
    QPushButton* BtnCancel;
    QPushButton* BtnOK;

    bool accepted = false;

    bool execute(kgraph::colortable_t& table);
    void showTable(const kgraph::colortable_t& table);
    void storeTable(kgraph::colortable_t& table);
    void BtnDefaultClick();
    void BtnOKClick();
    void BtnCancelClick();
    // Escape closes the dialog whichever control has the focus.
    bool FormKeyDown(const QKeyEvent& key);
};

extern TFrmColors* FrmColors;

#endif
