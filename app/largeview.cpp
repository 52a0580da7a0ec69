/*
 * Shows the original or the converted picture enlarged in a window of its own, beside a histogram
 * of the gray levels and a report on the pixel under the pointer. showPictures stores copies of
 * both pictures with their factors, adjustment and tones, and zooming, the before/after switch and
 * the pixel report work from these copies. Zoom changes pass through applyZoom, which redraws the
 * surface and keeps the scroll position centred. Mouse input on the picture arrives through
 * eventFilter, not through handlers of the picture widget. Place and zoom are read from the
 * settings at construction and written back on closing.
 */
#include "largeview.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>

#include "formlib.h"
#include <QWheelEvent>

#include <algorithm>

// The picture at the view's zoom, drawn by the pipeline into a surface of
// its own and painted 1:1, so nothing on the way smooths it.
class LargePicture : public QWidget {
public:
    // Mouse tracking delivers moves without a pressed button, which the pixel report needs. The
    // opaque attribute skips erasing the background, which is allowed because paintEvent covers
    // the exposed area from the image. Drawing an empty picture at once gives the widget a size
    // and a white surface before the first real one.
    explicit LargePicture(QWidget* parent) : QWidget(parent)
    {
        setMouseTracking(true);
        setCursor(Qt::OpenHandCursor);
        setAttribute(Qt::WA_OpaquePaintEvent);
        draw(kgraph::GSBitmap(), 1);
    }

    // Redraws the whole surface at `zoom`. The image is allocated anew just when the size changes,
    // and the fixed size set with it is what gives the surrounding scroll area its new scroll
    // range.
    void draw(const kgraph::GSBitmap& picture, int zoom)
    {
        const QSize size(kpv::pictureWidth * zoom, kpv::pictureHeight * zoom);
        if (image.size() != size) {
            image = QImage(size, QImage::Format_RGB32);
            setFixedSize(size);
        }
        // A picture covers the whole surface; before the first one it is white.
        if (picture.pixels.empty())
            image.fill(Qt::white);
        // The surface points straight into the image's memory, so it is built after a possible
        // reallocation and lives no longer than this call. Lines are stepped by bytesPerLine.
        DrawSurface surface{reinterpret_cast<std::uint32_t*>(image.bits()), size.width(), size.height(),
                            static_cast<int>(image.bytesPerLine())};
        pipeline::drawZoomed(picture, zoom, &surface);
        update();
    }
    const QImage& drawn() const { return image; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Source and target are the same rectangle, so the exposed part is copied pixel for pixel
        // without scaling.
        painter.drawImage(event->rect(), image, event->rect());
    }

private:
    QImage image;
};

// The share of the picture at each level: one row per level with a bar in
// the level's gray, the count and the per cent.
class LevelHistogram : public QWidget {
public:
    // Rows have a fixed height, so eight of them plus a small margin need 8 * 22 + 4 = 180 pixels.
    // A larger rowHeight raises this minimum with it.
    explicit LevelHistogram(QWidget* parent) : QWidget(parent) { setMinimumSize(320, 8 * rowHeight + 4); }

    // `newCounts` and `newGrays` are both indexed by level. Empty counts make paintEvent show the
    // text instead of bars, and then `why` matters: a reason "x" reads "The picture is not
    // converted: x."
    void setLevels(const std::vector<std::size_t>& newCounts, const std::vector<unsigned>& newGrays,
                   const QString& why = QString())
    {
        counts = newCounts;
        grays = newGrays;
        emptyText = why.isEmpty() ? QString("No picture yet.") : "The picture is not converted: " + why + ".";
        update();
    }
    // What is drawn without levels.
    const QString& noLevelsText() const { return emptyText; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        // Leaving here also keeps max_element below from being dereferenced on an empty list.
        if (counts.empty()) {
            painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, emptyText);
            return;
        }
        std::size_t total = 0;
        for (std::size_t count : counts)
            total += count;
        // Bars are drawn against the fullest level, so small shares can be told apart.
        const std::size_t fullest = *std::max_element(counts.begin(), counts.end());
        // One digit's width is enough for the labels of levels 0 to 7; ten or more levels would
        // need a wider column.
        const int labelWidth = metrics.horizontalAdvance("7") + 8;
        const int textWidth = metrics.horizontalAdvance("23360 (100.0 %)") + 8;
        // What the label and the text leave goes to the bars, but at least 20 pixels, so the width
        // stays positive in a narrow widget.
        const int barSpace = std::max(20, width() - labelWidth - textWidth);
        // The highest level from the top, like a scale from white to black.
        for (std::size_t i = 0; i < counts.size(); ++i) {
            // With 8 counts, row 0 shows level 7 and row 7 shows level 0.
            const std::size_t level = counts.size() - 1 - i;
            const int top = static_cast<int>(i) * rowHeight;
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(QRect(0, top, labelWidth, rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                             QString::number(level));
            // The per cent is taken of all counted pixels, while the bar's length is taken of the
            // fullest level. Both divisions are guarded, since counts may all be zero.
            const double share = total ? static_cast<double>(counts[level]) / static_cast<double>(total) : 0.0;
            // Adding 0.5 before the cast rounds to the nearest pixel: 50 against a fullest level
            // of 200 in a space of 90 gives 22.5 + 0.5, so 23 pixels. The fullest level fills the
            // space exactly.
            const int bar = fullest ? static_cast<int>(static_cast<double>(counts[level]) * barSpace
                                                       / static_cast<double>(fullest) + 0.5)
                                    : 0;
            // A level without a gray of its own is drawn black instead of reading past the end of
            // the list.
            const int gray = level < grays.size() ? static_cast<int>(grays[level]) : 0;
            const QRect frame(labelWidth, top + 3, barSpace, rowHeight - 6);
            painter.setPen(QColor(128, 128, 128));
            painter.setBrush(Qt::NoBrush);
            // An outline drawn with a one-pixel pen reaches one pixel beyond its rectangle to the
            // right and below, hence the shrinking. The bar is filled afterwards and covers the
            // outline along its length.
            painter.drawRect(frame.adjusted(0, 0, -1, -1));
            painter.fillRect(QRect(frame.left(), frame.top(), bar, frame.height()), QColor(gray, gray, gray));
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(QRect(labelWidth + barSpace + 6, top, textWidth, rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                             QStringLiteral("%1 (%2 %)").arg(counts[level]).arg(share * 100, 0, 'f', 1));
        }
    }

private:
    static constexpr int rowHeight = 22;
    std::vector<std::size_t> counts;
    std::vector<unsigned> grays;
    QString emptyText = "No picture yet.";
};

namespace {

const char* geometryKey = "LargeView/geometry";
const char* zoomKey = "LargeView/zoom";
// Equals the index of "Fit" as long as the lowest zoom is 1: 1x to 8x then take the indices 0 to 7
// and "Fit" gets 8.
constexpr int fitChoice = TFrmLargeView::maximumZoom; // the combo's entry after 1x to 8x

} // namespace

// The controls come first, because placing the window asks the layout for its minimum size and
// setting the zoom works on the scroll area and the combo. Without a usable saved geometry
// restoreGeometry returns false and the window is placed beside its owner.
TFrmLargeView::TFrmLargeView(QWidget* owner) : QWidget(owner, Qt::Window)
{
    buildControls();
    const auto settings = formlib::settings();
    if (restoreGeometry(settings->value(geometryKey).toByteArray()))
        keepOnScreen();
    else
        placeBeside(owner);
    // 0 stands for "Fit", as saveGeometryAndZoom writes it. A missing entry or a value outside the
    // zoom range ends up there too.
    const int remembered = settings->value(zoomKey, 0).toInt();
    if (remembered >= minimumZoom && remembered <= maximumZoom)
        setZoom(remembered);
    else
        setFit();
}

// Chooses the first place and size when none was saved. Without any screen the window keeps the
// preferred size and is left where the system puts it.
void TFrmLargeView::placeBeside(QWidget* owner)
{
    resize(1000, 680);
    const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The room less what a window manager's frame takes, which is not
    // known before the window is shown.
    const QRect room = screen->availableGeometry().adjusted(0, 0, -16, -48);
    resize(std::min(width(), room.width()), std::min(height(), room.height()));
    if (!owner) {
        move(room.center() - rect().center());
        return;
    }
    // Beside the main window, right or left where there is more room,
    // narrowed to that room as far as the picture's 2x allows, so that it
    // hides neither of the main window's previews; where neither side has
    // room, the place that hides least of them.
    const QRect window = owner->frameGeometry();
    // Free columns on each side of the main window, less a gap of 8. QRect::right() is the last
    // column inside: with the room ending at 1903 and the window at 903, 992 columns are left. A
    // negative value means the window reaches into the gap or beyond the room.
    const int right = room.right() - window.right() - 8;
    const int left = window.left() - room.left() - 8;
    const int narrowest = minimumSizeHint().width();
    const int side = std::max(right, left);
    if (side >= narrowest) {
        resize(std::min(width(), side), height());
        // Starting 9 after the last column of the main window leaves exactly 8 free: for a window
        // ending at 903 the gap is 904 to 911 and this one begins at 912.
        const int x = right >= left ? window.right() + 9 : window.left() - 8 - width();
        // The top lines up with the main window's, raised if the bottom would leave the room. The
        // outer max comes last, so for a window too tall the top edge wins and the title bar stays
        // reachable.
        move(x, std::max(room.top(), std::min(window.top(), room.bottom() + 1 - height())));
        return;
    }
    QList<QRect> previews;
    for (const formlib::PictureImage* pane : owner->findChildren<formlib::PictureImage*>())
        previews << QRect(pane->mapToGlobal(QPoint(0, 0)), pane->size());
    resize(std::min(width(), narrowest), height());
    move(formlib::placeBeside(room, window, size(), previews));
}

QString TFrmLargeView::spreadLevelsHint()
{
    return "Black and white points that spread the picture over the 8 levels:\n"
           "the darkest 1 % at the first level, the brightest 1 % at the last (Ctrl+Z undoes it)";
}

// A window still open stores its place here. One that is not visible keeps what was stored before,
// as closeEvent does when it is closed.
TFrmLargeView::~TFrmLargeView()
{
    if (isVisible())
        saveGeometryAndZoom();
}

void TFrmLargeView::buildControls()
{
    setWindowTitle("Large view");
    // Closing merely hides the window, so its pictures, zoom and position are still there when it
    // is shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Closing the main window ends the program with this window open.
    setAttribute(Qt::WA_QuitOnClose, false);

    CmbZoom = new QComboBox(this);
    // The entry at index i is the zoom i + minimumZoom. The handler below and showZoomChoice both
    // convert on this basis, so the entries must stay in order and without gaps.
    for (int zoom = minimumZoom; zoom <= maximumZoom; ++zoom)
        CmbZoom->addItem(QStringLiteral("%1x").arg(zoom));
    CmbZoom->addItem("Fit");
    CmbZoom->setToolTip("Zoom (Ctrl+wheel, Ctrl+plus, Ctrl+minus)");
    BtnBefore = new QToolButton(this);
    BtnBefore->setText("Before");
    BtnBefore->setCheckable(true);
    BtnBefore->setToolTip("Show the stretched original (or hold B)");
    BtnSpreadLevels = new QPushButton("Spread levels", this);
    BtnSpreadLevels->setToolTip(spreadLevelsHint());

    ScbPicture = new QScrollArea(this);
    ScbPicture->setAlignment(Qt::AlignCenter);
    ScbPicture->setBackgroundRole(QPalette::Dark);
    // Both members point to the same widget: largePicture gives access to draw() and drawn(),
    // ImgPicture serves for events and the pointer position.
    ImgPicture = largePicture = new LargePicture(ScbPicture);
    ScbPicture->setWidget(ImgPicture);
    // The viewport is watched for the wheel, so that Ctrl+wheel can be taken before the scroll
    // area scrolls. The picture does not handle the wheel itself, and the event passes up to the
    // viewport.
    ScbPicture->viewport()->installEventFilter(this);
    // However small the window, the picture keeps room for itself at 2x.
    const int frame = 2 * ScbPicture->frameWidth();
    ScbPicture->setMinimumSize(2 * kpv::pictureWidth + frame, 2 * kpv::pictureHeight + frame);
    ImgPicture->installEventFilter(this);

    LblInspector = new QLabel(this);
    LblInspector->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LblInspector->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for the four lines of a report, so the panel does not jump.
    LblInspector->setMinimumHeight(4 * LblInspector->fontMetrics().lineSpacing() + 4);
    ImgHistogram = histogram = new LevelHistogram(this);
    LblCrushed = new QLabel(this);
    LblCrushed->setStyleSheet("color: #c80000");
    LblCrushed->setWordWrap(true);

    auto* tools = new QHBoxLayout;
    tools->addWidget(new QLabel("Zoom:", this));
    tools->addWidget(CmbZoom);
    tools->addWidget(BtnBefore);
    tools->addWidget(BtnSpreadLevels);
    tools->addStretch();
    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel("Levels:", this));
    side->addWidget(ImgHistogram);
    side->addWidget(LblCrushed);
    side->addSpacing(8);
    side->addWidget(new QLabel("Pixel:", this));
    side->addWidget(LblInspector);
    side->addStretch();
    auto* body = new QHBoxLayout;
    body->addWidget(ScbPicture, 1);
    body->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addLayout(body, 1);
    // A position outside the picture stands for "no pixel" and brings up the hint text.
    inspect(-1, -1);

    // activated is raised by the user's choice, not by setCurrentIndex, so showZoomChoice can
    // update the combo without coming back here.
    connect(CmbZoom, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        if (index == fitChoice)
            setFit();
        else
            setZoom(index + minimumZoom);
    });
    connect(BtnBefore, &QToolButton::toggled, this, [this](bool checked) { setBefore(checked); });
    // The platform's zoom keys and the plain ones, each once: a key bound
    // twice would be ambiguous and do nothing.
    auto bind = [this](QKeySequence::StandardKey standard, std::initializer_list<QKeySequence> plain,
                       const std::function<void()>& action) {
        QList<QKeySequence> all = QKeySequence::keyBindings(standard);
        for (const QKeySequence& keys : plain)
            if (!all.contains(keys))
                all << keys;
        for (const QKeySequence& keys : all)
            connect(new QShortcut(keys, this), &QShortcut::activated, this, action);
    };
    bind(QKeySequence::ZoomIn, {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         [this] { zoomIn(); });
    bind(QKeySequence::ZoomOut, {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { zoomOut(); });
    // Escape and Ctrl+W close it as they close a document window (F2, the
    // main window's command, is among the actions it is given).
    bind(QKeySequence::Close, {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}, [this] { close(); });
    // With the focus on the scroll area the arrow keys scroll from the start, and B passes up to
    // keyPressEvent. The combo would take a letter for its own search.
    ScbPicture->setFocus();
}

// Replaces everything the window shows. The members are set before redraw and inspectUnderPointer,
// which read them; zoom and the before/after choice stay as they are.
void TFrmLargeView::showPictures(const kgraph::GSBitmap& newOriginal, const kgraph::GSBitmap& newConverted,
                                 const kgraph::grayfactors_t& newFactors, const kgraph::adjustment_t& newAdjustment,
                                 const pipeline::PictureArea& area, const kgraph::tones_t& newTones)
{
    original.bitmapInfo = newOriginal.bitmapInfo;
    original.pixels = newOriginal.pixels;
    converted.bitmapInfo = newConverted.bitmapInfo;
    converted.pixels = newConverted.pixels;
    factors = newFactors;
    adjustment = newAdjustment;
    tones = newTones;
    levelCounts = pipeline::levelCounts(converted, area);
    std::vector<unsigned> grays;
    for (std::size_t level = 0; level < levelCounts.size(); ++level)
        grays.push_back(converted.palette()[level].rgbBlue);
    histogram->setLevels(levelCounts, grays);
    const pipeline::Crushing crushed = pipeline::crushing(levelCounts);
    // The share is a fraction, shown as per cent: 0.25 would read 25.
    const QString limit = QString::number(pipeline::crushedShare * 100);
    QStringList warnings;
    if (crushed.shadows)
        warnings << QStringLiteral("\u26A0 Crushed shadows: more than %1 % at level 0").arg(limit);
    if (crushed.highlights)
        warnings << QStringLiteral("\u26A0 Crushed highlights: more than %1 % at level %2")
                        .arg(limit)
                        .arg(levelCounts.size() - 1);
    // Without warnings the joined text is empty, which also removes those of the previous picture.
    LblCrushed->setText(warnings.join('\n'));
    redraw();
    // The pointer may be resting on the picture while it changes, and no mouse move would then
    // refresh the report.
    inspectUnderPointer();
}

// Empty pixels make the drawing white, and empty counts make the histogram show `why` in place of
// bars. The counts must go too, since crushing() judges by them.
void TFrmLargeView::clearPictures(const QString& why)
{
    const kgraph::GSBitmap none;
    original.bitmapInfo = none.bitmapInfo;
    original.pixels = none.pixels;
    converted.bitmapInfo = none.bitmapInfo;
    converted.pixels = none.pixels;
    levelCounts.clear();
    histogram->setLevels({}, {}, why);
    LblCrushed->clear();
    redraw();
    inspect(-1, -1);
}

// Refreshes the report after the picture or the zoom changed under a resting pointer. With the
// pointer elsewhere the report stays as it is.
void TFrmLargeView::inspectUnderPointer()
{
    if (!ImgPicture->underMouse())
        return;
    const QPoint pointer = ImgPicture->mapFromGlobal(QCursor::pos());
    // Each picture pixel covers zoom x zoom screen pixels, so the integer division finds it:
    // column 37 at 4x belongs to pixel 9.
    inspect(pointer.x() / currentZoom, pointer.y() / currentZoom);
}

// Out-of-range values are clamped, so zoomIn and zoomOut need no check at the ends. It also leaves
// "Fit", even where the zoom itself stays the same.
void TFrmLargeView::setZoom(int zoom)
{
    applyZoom(std::clamp(zoom, minimumZoom, maximumZoom), false);
}

void TFrmLargeView::setFit()
{
    applyZoom(fittingZoom(), true);
}

void TFrmLargeView::zoomIn()
{
    setZoom(currentZoom + 1);
}

void TFrmLargeView::zoomOut()
{
    setZoom(currentZoom - 1);
}

// Serves both the button and the B key. When the key calls it, setChecked raises toggled, the
// nested call sets `before` and redraws, and the outer call then finds nothing left to do, so the
// picture is drawn once.
void TFrmLargeView::setBefore(bool shown)
{
    if (BtnBefore->isChecked() != shown)
        BtnBefore->setChecked(shown); // comes back here through the toggle
    if (before == shown)
        return;
    before = shown;
    redraw();
}

// `x` and `y` are picture pixels, already divided by the zoom. When nothing is found there, or the
// inspection throws and `found` keeps its false, the hint replaces the report.
void TFrmLargeView::inspect(int x, int y)
{
    pipeline::PixelReport report;
    bool found = false;
    try {
        found = pipeline::inspectPixel(original, converted, factors, adjustment, x, y, report, tones);
    } catch (const std::exception&) {
        // Factors that cannot be normalised never reach a converted picture.
    }
    if (!found) {
        LblInspector->setText("Point at the picture\nto see one pixel.");
        return;
    }
    LblInspector->setText(QStringLiteral("Position: x %1, y %2\n"
                                         "Original: blue %3, green %4, red %5\n"
                                         "Adjusted intensity: %6\n"
                                         "Level %7, gray %8")
                              .arg(x)
                              .arg(y)
                              .arg(report.blue)
                              .arg(report.green)
                              .arg(report.red)
                              .arg(static_cast<double>(report.intensity), 0, 'f', 2)
                              .arg(report.level)
                              .arg(report.gray));
}

// A reference to the live surface at the current zoom: the next redraw changes what it shows.
const QImage& TFrmLargeView::drawnImage() const
{
    return largePicture->drawn();
}

QString TFrmLargeView::levelsNote() const
{
    return histogram->noLevelsText();
}

pipeline::Crushing TFrmLargeView::crushing() const
{
    return pipeline::crushing(levelCounts);
}

// Every zoom change ends here. Scroll positions are turned into picture coordinates with the old
// zoom, so this must happen before currentZoom is replaced. Example: scrolled to 100 in a viewport
// 400 wide at 2x, the middle is (100 + 200) / 2 = 150; at 3x the new position is 150 * 3 - 200 =
// 250.
void TFrmLargeView::applyZoom(int zoom, bool fit)
{
    // The point in the middle of the window stays in the middle.
    QScrollBar* horizontal = ScbPicture->horizontalScrollBar();
    QScrollBar* vertical = ScbPicture->verticalScrollBar();
    const QSize viewport = ScbPicture->viewport()->size();
    const double centreX = (horizontal->value() + viewport.width() / 2.0) / currentZoom;
    const double centreY = (vertical->value() + viewport.height() / 2.0) / currentZoom;
    const bool changed = zoom != currentZoom;
    currentZoom = zoom;
    fitting = fit;
    // Needed even when the zoom stays the same, since "Fit" may have been switched on or off.
    showZoomChoice();
    if (changed) {
        // Comes before the scroll values, because it resizes the picture and with it the range
        // that setValue limits them to.
        redraw();
        horizontal->setValue(static_cast<int>(centreX * zoom - viewport.width() / 2.0));
        vertical->setValue(static_cast<int>(centreY * zoom - viewport.height() / 2.0));
        inspectUnderPointer();
    }
}

// The largest whole zoom at which the picture fits both ways: room for 5.4 widths and 3.9 heights
// gives 3. The viewport is measured as if no scroll bars were shown, so their coming and going
// does not alter the result. A room too small for 1x gives 0, which the clamp lifts to the
// minimum.
int TFrmLargeView::fittingZoom() const
{
    const QSize room = ScbPicture->maximumViewportSize();
    const int zoom = std::min(room.width() / kpv::pictureWidth, room.height() / kpv::pictureHeight);
    return std::clamp(zoom, minimumZoom, maximumZoom);
}

void TFrmLargeView::redraw()
{
    largePicture->draw(before ? original : converted, currentZoom);
    setWindowTitle(before ? "Large view - before" : "Large view");
}

void TFrmLargeView::showZoomChoice()
{
    CmbZoom->setItemText(fitChoice, fitting ? QStringLiteral("Fit (%1x)").arg(currentZoom) : QString("Fit"));
    // The inverse of the combo handler's conversion: with a lowest zoom of 1, 3x selects index 2.
    CmbZoom->setCurrentIndex(fitting ? fitChoice : currentZoom - minimumZoom);
}

// Called after a saved geometry is restored and again on showing, when the real frame can be
// known.
void TFrmLargeView::keepOnScreen()
{
    // A place saved on a larger screen, or one no longer there, is moved
    // and shrunk into this one, the frame with it.
    const QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
    // The window's centre lies on no screen; its owner's is taken, else the primary one.
    if (!screen)
        screen = parentWidget() && parentWidget()->screen() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame around the client area as it is once shown; before that,
    // a title bar above and thin borders, as most window managers draw.
    const QRect client = geometry();
    const QRect outer = frameGeometry();
    const QSize frame = formlib::frameAllowance(*this);
    // While both rectangles are equal no frame is known, and the allowance is shared out: 16 wide
    // and 48 high would give 8 at the left, right and bottom and 48 - 8 = 40 at the top.
    const QMargins margins = outer != client
        ? QMargins(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                   outer.bottom() - client.bottom())
        : QMargins(frame.width() / 2, frame.height() - frame.width() / 2, frame.width() / 2, frame.width() / 2);
    const QRect room = screen->availableGeometry();
    if (room.contains(client.marginsAdded(margins)))
        return;
    // The fitting is done with the frame included, then the margins come off again, since
    // setGeometry takes the client area.
    const QRect fitted = formlib::fitInside(client.marginsAdded(margins), room).marginsRemoved(margins);
    // The minimum size wins over the room: on a very small screen the window sticks out rather
    // than squeeze its controls.
    setGeometry(QRect(fitted.topLeft(), fitted.size().expandedTo(minimumSizeHint())));
}

void TFrmLargeView::saveGeometryAndZoom() const
{
    const auto settings = formlib::settings();
    settings->setValue(geometryKey, saveGeometry());
    // The zoom that "Fit" happened to reach is not kept, as it is worked out anew from the
    // window's size.
    settings->setValue(zoomKey, fitting ? 0 : currentZoom);
}

// Holding B shows the original until it is released. If the button is already down, the key does
// not take over, so its release will not switch the button off.
void TFrmLargeView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_B && !event->isAutoRepeat() && !BtnBefore->isChecked()) {
        beforeKeyHeld = true;
        setBefore(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Some platforms report a held key as repeated releases and presses; skipping the repeats avoids
// flicker. beforeKeyHeld limits this to a switch made by the key itself.
void TFrmLargeView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_B && !event->isAutoRepeat() && beforeKeyHeld) {
        beforeKeyHeld = false;
        setBefore(false);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void TFrmLargeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // In "Fit" the zoom follows the window's size; a chosen zoom stays.
    if (fitting)
        setFit();
}

void TFrmLargeView::closeEvent(QCloseEvent* event)
{
    saveGeometryAndZoom();
    QWidget::closeEvent(event);
}

// Besides correcting the position it tells the listener, if one is set, that the window is in
// view; hideEvent reports the opposite, also after closing, which hides it.
void TFrmLargeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    keepOnScreen();
    if (shownChanged)
        shownChanged(true);
}

void TFrmLargeView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (shownChanged)
        shownChanged(false);
}

// Returning true ends an event here, returning false lets the watched widget handle it as usual.
bool TFrmLargeView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ScbPicture->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            // The sign alone counts: one wheel event moves the zoom by one step however far it
            // turned. With Ctrl held the event is taken even when it has no vertical part, so the
            // view does not scroll.
            const int steps = wheel->angleDelta().y();
            if (steps > 0)
                zoomIn();
            else if (steps < 0)
                zoomOut();
            return true;
        }
        return false;
    }
    if (watched != ImgPicture)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        dragging = true;
        // Screen coordinates, because the picture itself moves under the pointer while it is
        // dragged and positions relative to it would shift along.
        dragStart = mouse->globalPosition().toPoint();
        dragScroll = QPoint(ScbPicture->horizontalScrollBar()->value(), ScbPicture->verticalScrollBar()->value());
        ImgPicture->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (dragging) {
            const QPoint moved = mouse->globalPosition().toPoint() - dragStart;
            // Worked out from the start of the drag, so no rounding or limit adds up: scrolled to
            // 200 at the press and dragged 30 to the right gives 170, and the picture follows the
            // pointer. The scroll bar limits the value to its range.
            ScbPicture->horizontalScrollBar()->setValue(dragScroll.x() - moved.x());
            ScbPicture->verticalScrollBar()->setValue(dragScroll.y() - moved.y());
        }
        const QPoint at = mouse->position().toPoint();
        inspect(at.x() / currentZoom, at.y() / currentZoom);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            dragging = false;
            ImgPicture->setCursor(Qt::OpenHandCursor);
        }
        return true;
    case QEvent::Leave:
        // With the pointer gone the report would describe a pixel no longer pointed at, so the
        // hint returns.
        inspect(-1, -1);
        return false;
    default:
        return false;
    }
}
