#ifndef APP_COLORS_UNIT_H
#define APP_COLORS_UNIT_H

#include "formlib.h"
#include "kgraph/gsbitmap.h"

#include <QDialog>
#include <QPushButton>

#include <functional>
#include <string>

// The modal dialog that edits the gray value of each of the 8 levels.
class TFrmColors : public QDialog {
public:
    explicit TFrmColors(QWidget* owner);

    formlib::ValueListEditor* VleColors;
    QPushButton* BtnDefault;
    QPushButton* BtnCancel;
    QPushButton* BtnOK;

    bool accepted = false;

    // Shows the grays, and on OK offers the edited ones, as the settings
    // file's `grays` value, to `take`, which answers why it refuses them or
    // "". A value that is no gray of 0 to 255 is never wrapped into one: it
    // is told, its cell marked, and the dialog stays open with what was
    // typed until grays are taken (true) or it is cancelled.
    bool execute(kgraph::colortable_t& table, const std::function<std::string(const std::string&)>& take = nullptr);
    void showTable(const kgraph::colortable_t& table);
    // The grays typed, one per level, as the converter's --grays takes them.
    std::string typedGrays() const;
    // The first level whose cell the converter refuses, or -1.
    int refusedLevel() const;
    void storeTable(kgraph::colortable_t& table);
    // Marks each cell the converter refuses, its reason in its tooltip.
    void markCells();
    void BtnDefaultClick();
    void BtnOKClick();
    void BtnCancelClick();
    // Escape closes the dialog whichever control has the focus.
    bool FormKeyDown(const QKeyEvent& key);
};

extern TFrmColors* FrmColors;

#endif
