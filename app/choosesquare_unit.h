#ifndef APP_CHOOSESQUARE_UNIT_H
#define APP_CHOOSESQUARE_UNIT_H

#include "kgraph/gsbitmap.h"
#include "pipeline/pipeline.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QWidget>

// The picture with a square frame over it that the user drags and resizes;
// the frame stays square and inside the picture.
class SquarePicker : public QWidget {
public:
    explicit SquarePicker(QWidget* parent);

    // Shows a picture of width x height pixels by `shown`, a preview of it
    // (colour form, of any size up to the picture's), with the frame at
    // `window`, in the picture's own pixels.
    void setPicture(const kgraph::GSBitmap& shown, long long width, long long height,
                    const pipeline::SquareWindow& window);
    const pipeline::SquareWindow& window() const { return frame; }
    void setWindow(const pipeline::SquareWindow& window);
    // Where the frame is drawn, in this control's pixels.
    QRect frameRect() const;
    // How many picture pixels one pixel of the control stands for.

    // The most the control shows of a picture, on either side.
    static constexpr int largestSide = 480;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Drag { None, Move, Corner };
    // The corner of the frame under a point, or -1: 0 top-left, 1 top-right,
    // 2 bottom-right, 3 bottom-left.
    int cornerAt(const QPoint& point) const;
    QPointF toPicture(const QPointF& point) const;
    void moveBy(long long dx, long long dy);
    void resizeAround(long long delta);
    long long smallestSide() const;

    QImage shown;
    long long pictureWidth = 0;
    long long pictureHeight = 0;
    double scale = 1.0;
    pipeline::SquareWindow frame;
    Drag drag = Drag::None;
    QPointF dragStart;
    pipeline::SquareWindow frameAtStart;
    // The corner that stays put while another one is dragged.
    QPointF anchor;
    int draggedCorner = -1;
};

// The dialog in which the user chooses the square of a picture that is not
// square; OK opens that square.
class TFrmChooseSquare : public QDialog {
public:
    explicit TFrmChooseSquare(QWidget* owner);

    QLabel* LblHelp;
    SquarePicker* Picker;
    QDialogButtonBox* Buttons;

    // Shows the picture of `size` by its preview `shown` with the frame at
    // `window`, in the picture's own pixels; on OK `window` is the chosen
    // square and the result is true.
    bool execute(const kgraph::GSBitmap& shown, const pipeline::WholeSize& size, pipeline::SquareWindow& window);
};

#endif
