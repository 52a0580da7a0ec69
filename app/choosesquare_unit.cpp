/*
 * Lets the user choose a square part of a picture by mouse or keys over a scaled preview. The
 * frame is kept in picture pixels, and scale converts it for drawing and for finding what the
 * mouse is over. Mouse and key handlers all change it through setWindow, which limits the side and
 * the position and repaints. setPicture has to come first, since scale and the limits rest on it;
 * execute does that, shows the dialog and hands the frame back on OK.
 */
#include "choosesquare_unit.h"

#include "formlib.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// How near a corner of the frame the mouse must be to take hold of it.
constexpr int cornerReach = 7;

// When low is above high, low wins, as in clampTo(5, 9, 7), which gives 9; std::clamp would be
// undefined there.
long long clampTo(long long value, long long low, long long high)
{
    return std::max(low, std::min(value, high));
}

} // namespace

SquarePicker::SquarePicker(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is down, and the cursor could not change
    // on hovering.
    setMouseTracking(true);
}

void SquarePicker::setPicture(const kgraph::GSBitmap& picture, long long width, long long height,
                              const pipeline::SquareWindow& window)
{
    const BITMAPINFOHEADER* header = picture.header();
    pictureWidth = width;
    pictureHeight = height;
    // Large pictures are shown smaller, small ones larger (at most 8 times),
    // so that the frame can be taken hold of.
    scale = std::min(8.0, static_cast<double>(largestSide) / static_cast<double>(std::max(pictureWidth, pictureHeight)));
    // A picture of 1920 by 1080 gets scale 0.25 and is shown as 480 by 270; one of 20 by 20 is
    // held at 8 and shown as 160 by 160. At 4000 by 2 the height would round to 0, so it is kept
    // at 1.
    const auto shownWidth = std::max(1, static_cast<int>(std::lround(static_cast<double>(pictureWidth) * scale)));
    const auto shownHeight = std::max(1, static_cast<int>(std::lround(static_cast<double>(pictureHeight) * scale)));
    // The preview may be larger than the control by a pixel or so.
    if (header->biWidth > shownWidth || std::abs(header->biHeight) > shownHeight) {
        kgraph::GSBitmap smaller;
        smaller.assign(picture);
        smaller.resize(static_cast<unsigned>(shownWidth), static_cast<unsigned>(shownHeight));
        shown = formlib::imageOfPicture(smaller);
    } else {
        shown = formlib::imageOfPicture(picture);
    }
    setFixedSize(shownWidth, shownHeight);
    setWindow(window);
}

void SquarePicker::setWindow(const pipeline::SquareWindow& window)
{
    // The side is settled first, since the room for left and top depends on it. In a picture of
    // 100 by 60, a window at 80, -5 with side 50 becomes 50, 0 with side 50.
    const long long side = clampTo(window.side, smallestSide(), std::min(pictureWidth, pictureHeight));
    frame = pipeline::SquareWindow{clampTo(window.left, 0, pictureWidth - side), clampTo(window.top, 0, pictureHeight - side),
                                   side};
    update();
}

long long SquarePicker::smallestSide() const
{
    // At least 16 pixels on the screen, unless the picture is smaller.
    const auto onScreen = static_cast<long long>(std::ceil(16.0 / scale));
    return std::max(1LL, std::min(std::min(pictureWidth, pictureHeight), onScreen));
}

QRect SquarePicker::frameRect() const
{
    return QRectF(static_cast<double>(frame.left) * scale, static_cast<double>(frame.top) * scale,
                  static_cast<double>(frame.side) * scale, static_cast<double>(frame.side) * scale)
        .toRect();
}

QPointF SquarePicker::toPicture(const QPointF& point) const
{
    return point / scale;
}

int SquarePicker::cornerAt(const QPoint& point) const
{
    const QRect r = frameRect();
    // QRect::right and bottom name the last pixel inside, hence the 1 added. The order of the
    // corners is the one mousePressEvent and mouseMoveEvent count on.
    const QPoint corners[] = {r.topLeft(), QPoint(r.right() + 1, r.top()), QPoint(r.right() + 1, r.bottom() + 1),
                              QPoint(r.left(), r.bottom() + 1)};
    // In a frame 16 pixels wide the reaches cover 0 to 7 and 9 to 16, so they do not meet; in a
    // smaller one the lower index wins.
    for (int i = 0; i < 4; ++i)
        if (std::abs(point.x() - corners[i].x()) <= cornerReach && std::abs(point.y() - corners[i].y()) <= cornerReach)
            return i;
    return -1;
}

void SquarePicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1.0);
    painter.drawImage(rect(), shown);
    const QRect r = frameRect();
    // What lies outside the square is dimmed.
    QRegion outside(rect());
    outside -= QRegion(r);
    painter.setClipRegion(outside);
    painter.fillRect(rect(), QColor(0, 0, 0, 120));
    // The frame's lines lie inside the region cut out, so the clip must go before they are drawn.
    painter.setClipping(false);
    painter.setPen(QPen(Qt::black, 1));
    // With a pen one pixel wide, drawRect reaches one pixel further right and down than its
    // rectangle.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
    painter.drawRect(r.adjusted(1, 1, -2, -2));
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    for (const QPoint& corner : {r.topLeft(), QPoint(r.right() + 1, r.top()), QPoint(r.right() + 1, r.bottom() + 1),
                                 QPoint(r.left(), r.bottom() + 1)})
        painter.drawRect(QRect(corner - QPoint(3, 3), QSize(6, 6)));
    if (hasFocus()) {
        // The white brush of the corner handles would otherwise fill the whole control.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void SquarePicker::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPoint point = event->position().toPoint();
    draggedCorner = cornerAt(point);
    dragStart = event->position();
    // Moves are measured from this copy, so rounding does not add up over a drag, and a frame
    // stopped at the edge comes back in step with the mouse.
    frameAtStart = frame;
    if (draggedCorner >= 0) {
        drag = Drag::Corner;
        // The opposite corner stays where it is.
        const double right = static_cast<double>(frame.left + frame.side);
        const double bottom = static_cast<double>(frame.top + frame.side);
        const double left = static_cast<double>(frame.left);
        const double top = static_cast<double>(frame.top);
        // Indexed by the dragged corner: 0, top-left, holds bottom-right in place.
        const QPointF opposite[] = {{right, bottom}, {left, bottom}, {left, top}, {right, top}};
        anchor = opposite[draggedCorner];
    } else if (frameRect().contains(point)) {
        drag = Drag::Move;
        setCursor(Qt::ClosedHandCursor);
    }
}

void SquarePicker::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF point = event->position();
    if (drag == Drag::Move) {
        const QPointF moved = (point - dragStart) / scale;
        setWindow({frameAtStart.left + std::llround(moved.x()), frameAtStart.top + std::llround(moved.y()),
                   frameAtStart.side});
    } else if (drag == Drag::Corner) {
        const QPointF at = toPicture(point);
        const auto ax = static_cast<long long>(anchor.x());
        const auto ay = static_cast<long long>(anchor.y());
        // The side follows whichever way the mouse went further, within
        // the room the picture leaves on the dragged corner's side.
        const bool towardsRight = draggedCorner == 1 || draggedCorner == 2;
        const bool towardsBottom = draggedCorner == 2 || draggedCorner == 3;
        // In a picture of 100 by 60 with the anchor at 30, 20, dragging bottom-right leaves the
        // lesser of 70 and 40. A mouse at 90, 50 asks for 60 and gets 40.
        const long long room = std::min(towardsRight ? pictureWidth - ax : ax, towardsBottom ? pictureHeight - ay : ay);
        const long long wanted = std::llround(std::max(std::abs(at.x() - anchor.x()), std::abs(at.y() - anchor.y())));
        const long long side = clampTo(wanted, std::min(smallestSide(), room), room);
        setWindow({towardsRight ? ax : ax - side, towardsBottom ? ay : ay - side, side});
    } else {
        const int corner = cornerAt(point.toPoint());
        if (corner == 0 || corner == 2)
            setCursor(Qt::SizeFDiagCursor);
        else if (corner == 1 || corner == 3)
            setCursor(Qt::SizeBDiagCursor);
        else if (frameRect().contains(point.toPoint()))
            setCursor(Qt::OpenHandCursor);
        else
            unsetCursor();
    }
}

void SquarePicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && drag != Drag::None) {
        drag = Drag::None;
        setCursor(Qt::OpenHandCursor);
    }
}

void SquarePicker::moveBy(long long dx, long long dy)
{
    setWindow({frame.left + dx, frame.top + dy, frame.side});
}

void SquarePicker::resizeAround(long long delta)
{
    // Limited before the position is worked out: at the largest or smallest side the difference is
    // 0, and the key does not shift the frame.
    const long long side = clampTo(frame.side + delta, smallestSide(), std::min(pictureWidth, pictureHeight));
    // The centre stays where it is as far as the picture allows.
    setWindow({frame.left - (side - frame.side) / 2, frame.top - (side - frame.side) / 2, side});
}

void SquarePicker::keyPressEvent(QKeyEvent* event)
{
    // One step is one pixel on the screen; with Shift ten.
    const long long step = std::max(1LL, std::llround(1.0 / scale)) * (event->modifiers() & Qt::ShiftModifier ? 10 : 1);
    // At scale 0.25 a step is 4 picture pixels, with Shift 40; at scale 8 it would round to 0, so
    // it is kept at 1.
    switch (event->key()) {
    case Qt::Key_Left:
        moveBy(-step, 0);
        break;
    case Qt::Key_Right:
        moveBy(step, 0);
        break;
    case Qt::Key_Up:
        moveBy(0, -step);
        break;
    case Qt::Key_Down:
        moveBy(0, step);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Twice the step, so that each edge moves by one.
        resizeAround(2 * step);
        break;
    case Qt::Key_Minus:
        resizeAround(-2 * step);
        break;
    default:
        // QWidget ignores the key, which then goes on to the dialog, so Enter and Escape still
        // work there.
        QWidget::keyPressEvent(event);
    }
}

TFrmChooseSquare::TFrmChooseSquare(QWidget* owner) : QDialog(owner)
{
    setWindowTitle("Choose the square");
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    LblHelp = new QLabel("Drag the square over the part of the picture to open, or drag one of its corners to "
                         "change its size. The arrow keys move it, + and - change its size.",
                         this);
    LblHelp->setWordWrap(true);
    Picker = new SquarePicker(this);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(LblHelp);
    layout->addWidget(Picker, 0, Qt::AlignHCenter);
    layout->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool TFrmChooseSquare::execute(const kgraph::GSBitmap& shown, const pipeline::WholeSize& size,
                               pipeline::SquareWindow& window)
{
    Picker->setPicture(shown, static_cast<long long>(size.width), static_cast<long long>(size.height), window);
    LblHelp->setFixedWidth(std::max(Picker->width(), 320));
    Picker->setFocus();
    if (QWidget* owner = parentWidget()) {
        // The final size must be known before the dialog is centred.
        adjustSize();
        formlib::centreOver(*this, *owner);
    }
    setResult(QDialog::Rejected);
    formlib::Modals::current().showModal(*this);
    if (result() != QDialog::Accepted)
        return false;
    window = Picker->window();
    return true;
}
