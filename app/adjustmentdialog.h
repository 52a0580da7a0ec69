#ifndef APP_ADJUSTMENTDIALOG_H
#define APP_ADJUSTMENTDIALOG_H

#include <QDialog>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <algorithm>

class QAbstractSpinBox;
class QLabel;
class QPushButton;

// A dialog of the Options menu whose every change is shown in the main
// window while it is open: OK keeps what it shows; Cancel, Escape and the
// close box take it back (what was previewed is for the caller to undo).
// A value it refuses stays as typed, marked, with a line saying why, and
// OK is greyed until it is mended.
class AdjustmentDialog : public QDialog
{
public:
    explicit AdjustmentDialog(QWidget *parent = nullptr);

    // Why a value typed is refused, and the box that is marked for it;
    // empty and null while every value is taken.
    QString refusal() const { return refused; }
    QAbstractSpinBox *refusedBox() const { return marked; }
    // The line below the fields that says why.
    QLabel *refusalNote;

protected:
    // Shows the dialog through the modal seam; true when it was closed by
    // OK with no value refused.
    bool run();
    // Whether the dialog is being shown: changes are previewed only then.
    bool isShown() const { return shown; }
    // Marks `box` and says `why` (both empty: nothing is refused); greys `ok`
    // with the reason as its tooltip.
    void showRefusal(QAbstractSpinBox *box, const QString &why, QPushButton *ok);

private:
    bool shown = false;
    QString refused;
    QAbstractSpinBox *marked = nullptr;
};

// A spin box whose arrows stop at the values the conversion takes, while
// typing may go past them: a value typed is shown as it is and refused
// with its reason, never cut to the nearest one without a word. Typing is
// taken at Enter or on leaving the box, so a number is not previewed digit
// by digit on its way (200 is not 2, then 20).
template <class Box, class Value>
class LimitedBox : public Box
{
public:
    LimitedBox(QWidget *parent, Value lowest, Value highest, Value typedLowest, Value typedHighest)
        : Box(parent), lowest(lowest), highest(highest)
    {
        Box::setRange(typedLowest, typedHighest);
        Box::setKeyboardTracking(false);
    }
    Value lowestTaken() const { return lowest; }
    Value highestTaken() const { return highest; }
    // The number the text stands for as it is being typed; false when it
    // is none yet ("", "-").
    bool typedValue(double &value) const
    {
        bool ok = false;
        value = Box::locale().toDouble(Box::cleanText(), &ok);
        return ok;
    }
    bool typedInRange() const
    {
        double value = 0;
        return typedValue(value) && value >= lowest && value <= highest;
    }
    void stepBy(int steps) override
    {
        Box::setValue(std::clamp(static_cast<Value>(Box::value() + steps * Box::singleStep()), lowest, highest));
        Box::selectAll();
    }

protected:
    QAbstractSpinBox::StepEnabled stepEnabled() const override
    {
        QAbstractSpinBox::StepEnabled enabled = QAbstractSpinBox::StepNone;
        if (Box::value() > lowest)
            enabled |= QAbstractSpinBox::StepDownEnabled;
        if (Box::value() < highest)
            enabled |= QAbstractSpinBox::StepUpEnabled;
        return enabled;
    }

private:
    Value lowest;
    Value highest;
};

using LimitedSpinBox = LimitedBox<QSpinBox, int>;
using LimitedDoubleSpinBox = LimitedBox<QDoubleSpinBox, double>;

#endif
