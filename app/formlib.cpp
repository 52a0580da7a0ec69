/*
 * Helpers shared by the application's forms: error reporting, settings, modal and file dialogs,
 * window placement and a set of small widgets. Code that needs an answer from the user goes
 * through Modals::current, which is the built-in object or one put in by install, so a replacement
 * can answer instead. guarded runs a handler by way of dispatch, which narrows what it throws, and
 * shows the error. The title, the settings file name and the installed Modals are plain variables,
 * so they must be set before the calls that depend on them. The key handling rests on event
 * filters, which return true to swallow a key.
 */
#include "formlib.h"

#include "kgraph/gsbitmap.h"
#include "kpv/kgsfile.h"
#include "pipeline/formats.h"
#include "pipeline/pipeline.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QContextMenuEvent>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace formlib {

namespace {

QString title;
Modals realModals;
// Not owned: whoever installs an object keeps it alive until install is called with another one or
// with nullptr, which brings realModals back.
Modals* installedModals = nullptr;
// Empty means the user's own settings file.
QString settingsFile;

} // namespace

QString applicationTitle()
{
    return title;
}

void setApplicationTitle(const QString& newTitle)
{
    title = newTitle;
    // The name, not the display name: the latter would be appended to every
    // window's caption.
    QApplication::setApplicationName(newTitle);
}

QString errorBoxText(const std::string& message)
{
    QString text = QString::fromLocal8Bit(message.c_str());
    // The last byte is compared by value: "File not found" ends in a letter, which is above '.',
    // and gets a period, while an ending of '.', '!' or ')' is not above it and stays. The cast
    // puts bytes from 0x80 up on the side that gets one.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        text += '.';
    return text;
}

void showException(QWidget* owner, const platform::Exception& error)
{
    Modals::current().message(owner, applicationTitle(), errorBoxText(error.message()), QMessageBox::Critical);
}

// Narrows what a handler may throw to platform::Exception and AlreadyReported. The order of the
// catch clauses counts, as the first match wins: a platform::Exception has to pass unchanged
// before the std::exception clause turns other errors into one.
void dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const platform::Exception&) {
        throw;
    } catch (const std::exception& error) {
        throw platform::Exception(error.what());
    } catch (const AlreadyReported&) {
        throw;
    } catch (...) {
        throw platform::Exception("Unknown exception occured");
    }
}

// AlreadyReported ends here without a box, so throwing it stops a handler silently.
void guarded(QWidget* owner, const std::function<void()>& handler)
{
    try {
        dispatch(handler);
    } catch (const platform::Exception& error) {
        showException(owner, error);
    } catch (const AlreadyReported&) {
    } catch (...) {
        showException(owner, platform::Exception("Unknown exception occured"));
    }
}

// Each call opens a new object that belongs to the caller; QSettings writes pending changes when
// it is destroyed. Both branches use the ini format.
std::unique_ptr<QSettings> settings()
{
    if (!settingsFile.isEmpty())
        return std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "shadeport", "shadeport");
}

// Takes effect for the objects settings() makes from now on; an empty name goes back to the user's
// file.
void useSettingsFile(const QString& fileName)
{
    settingsFile = fileName;
}

// The spacer goes into a new last row across the full width, so it sets a minimum width without
// moving the icon, text or buttons. It relies on QMessageBox using a QGridLayout; with another
// layout the box keeps its own width.
std::unique_ptr<QMessageBox> messageBox(QWidget* owner, const QString& caption, const QString& text,
                                        QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    auto box = std::make_unique<QMessageBox>(icon, caption, text, buttons, owner);
    // A short message makes a box narrower than its title bar's caption.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(captionWidth(caption), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

void Modals::message(QWidget* owner, const QString& caption, const QString& text, QMessageBox::Icon icon)
{
    messageBox(owner, caption, text, icon, QMessageBox::Ok)->exec();
}

// Returns the index of the choice pressed: with "Replace" and "Rename" that is 0 or 1. Cancel,
// Escape and the close box give -1, because the clicked button is then Cancel, which is not in the
// list.
int Modals::choose(QWidget* owner, const QString& caption, const QString& text, const QStringList& choices)
{
    // Cancel is added after the choices: a box's buttons are in its Tab
    // order as they were added, and one made with it would be left out.
    const std::unique_ptr<QMessageBox> box = messageBox(owner, caption, text, QMessageBox::Warning, QMessageBox::NoButton);
    QList<QAbstractButton*> buttons;
    for (const QString& choice : choices)
        buttons << box->addButton(choice, QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->exec();
    return static_cast<int>(buttons.indexOf(box->clickedButton()));
}

bool Modals::ask(QWidget* owner, const QString& caption, const QString& text)
{
    const auto box = messageBox(owner, caption, text, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
    // Enter presses No unless the focus has been moved, so agreeing takes a deliberate step.
    box->setDefaultButton(QMessageBox::No);
    return box->exec() == QMessageBox::Yes;
}

void prepareFileDialog(QFileDialog& dialog, FileDialog& fileDialog)
{
    if (!fileDialog.title.isEmpty())
        dialog.setWindowTitle(fileDialog.title);
    // The preview pane is added to the dialog's layout, which Qt's own dialog has and the system's
    // does not.
    dialog.setOption(QFileDialog::DontUseNativeDialog, fileDialog.hasPicturePreview());
    // Picking an existing name raises no question here; the name comes back as chosen.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setAcceptMode(fileDialog.kind() == FileDialog::Kind::Open ? QFileDialog::AcceptOpen
                                                                      : QFileDialog::AcceptSave);
    // AnyFile lets through a name that does not exist yet, in Open dialogs too.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(fileDialog.qtFilter().split(";;"));
    // A file name goes before the directory, which counts only when no name is given.
    if (!fileDialog.fileName.isEmpty())
        dialog.selectFile(fileDialog.fileName);
    else if (!fileDialog.directory.isEmpty())
        dialog.setDirectory(fileDialog.directory);
    if (fileDialog.hasPicturePreview()) {
        auto* preview = new QLabel(&dialog);
        preview->setFixedSize(180, 170);
        preview->setAlignment(Qt::AlignCenter);
        preview->setFrameShape(QFrame::StyledPanel);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
            grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
        // The handler connected below runs after this function has returned, so it keeps its own
        // copies of the picture and of show.
        const QImage pending = fileDialog.pendingPicture;
        const auto show = [preview](const QImage& image) {
            // A small picture is enlarged by whole pixels, so that it is not blurred.
            const QSize room = preview->size() - QSize(8, 8);
            // The room is 172 x 162. A 40 x 30 picture gives min(172 / 40, 162 / 30) = min(4, 5) =
            // 4 and is drawn at 160 x 120. A factor of 1 takes the smooth branch, which fits the
            // picture to the room. A null image is caught first, as its width of 0 would be a
            // divisor.
            const int times = image.isNull() ? 1 : std::max(1, std::min(room.width() / image.width(),
                                                                         room.height() / image.height()));
            preview->setPixmap(image.isNull() ? QPixmap()
                               : times > 1    ? QPixmap::fromImage(image.scaled(image.size() * times))
                                              : QPixmap::fromImage(image.scaled(room, Qt::KeepAspectRatio,
                                                                                Qt::SmoothTransformation)));
        };
        show(pending);
        // A path that yields no picture, such as a folder, falls back to the pending one.
        QObject::connect(&dialog, &QFileDialog::currentChanged, preview, [show, pending](const QString& path) {
            const QImage image = previewOfFile(path);
            show(image.isNull() ? pending : image);
        });
        // Wide enough that the pane leaves the list its size and date
        // columns, the date taking what room is left.
        dialog.resize(dialog.sizeHint().expandedTo(QSize(860, 480)));
    }
    // A native dialog has no such list, and the columns are then left alone.
    if (auto* list = dialog.findChild<QTreeView*>()) {
        list->header()->resizeSection(1, list->fontMetrics().horizontalAdvance("1023.99 MiB") + 16);
        // The kind of file ("JPEG image") is read whole.
        list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
        list->header()->setStretchLastSection(true);
    }
}

namespace {

// Qt's file dialogs keep their places, history and view in a file of
// Qt's own in the user's configuration folder. They are given a folder
// of the program's run for it instead, and what they keep is carried over
// from and back into the program's own settings file around each showing.
class QtDialogState {
public:
    QtDialogState()
    {
        // One folder serves the showings of the whole run and is removed at exit. If it cannot be
        // made, ready stays false and the dialog works with Qt's usual file.
        static QTemporaryDir folder;
        if (!folder.isValid())
            return;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        QSettings theirs(QSettings::UserScope, qtProject);
        // The folder is reused, so keys from an earlier showing are dropped before the saved ones
        // are copied in.
        theirs.clear();
        const auto ours = settings();
        ours->beginGroup(group);
        for (const QString& key : ours->allKeys())
            theirs.setValue(key, ours->value(key));
        ready = true;
    }
    ~QtDialogState()
    {
        // Without a finished copy in, copying back would replace the saved state with values that
        // never came from it.
        if (!ready)
            return;
        const QSettings theirs(QSettings::UserScope, qtProject);
        const auto ours = settings();
        // The old group is removed so that a key Qt has dropped does not live on. This has to come
        // before beginGroup, which would make the name relative to the group itself.
        ours->remove(group);
        ours->beginGroup(group);
        for (const QString& key : theirs.allKeys())
            ours->setValue(key, theirs.value(key));
    }
    // A copy would run the destructor's write-back a second time.
    QtDialogState(const QtDialogState&) = delete;
    QtDialogState& operator=(const QtDialogState&) = delete;

private:
    static constexpr const char* qtProject = "QtProject";
    static constexpr const char* group = "QtFileDialog";
    bool ready = false;
};

} // namespace

bool Modals::chooseFile(QWidget* owner, FileDialog& fileDialog)
{
    // Read as the dialog is made, written as it is destroyed.
    const QtDialogState state;
    // Declared after state and so destroyed before it: the dialog has written its places by the
    // time state copies them back.
    QFileDialog dialog(owner);
    prepareFileDialog(dialog, fileDialog);
    // On a cancel fileDialog.fileName keeps what the caller put there.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    fileDialog.fileName = dialog.selectedFiles().first();
    return true;
}

// The result of exec is not passed on, so a dialog shown this way has to record for itself whether
// OK was pressed.
void Modals::showModal(QDialog& dialog)
{
    dialog.exec();
}

Modals& Modals::current()
{
    return installedModals ? *installedModals : realModals;
}

void Modals::install(Modals* modals)
{
    installedModals = modals;
}

FileDialog::FileDialog(Kind kind, const QString& windowsFilter, bool picturePreview)
    : dialogKind(kind), filter(toQtFilter(windowsFilter)), preview(picturePreview)
{
}

QString FileDialog::toQtFilter(const QString& windowsFilter)
{
    // "Text (*.a;*.b)|*.a;*.b|..." -> "Text (*.a *.b);;..."
    const QStringList parts = windowsFilter.split('|');
    QStringList entries;
    // The parts come in pairs of description and patterns: "Images
    // (*.bmp;*.gif)|*.bmp;*.gif|All|*" becomes "Images (*.bmp *.gif);;All (*)". A last part
    // without a partner is left out.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        // The last bracket is the one cut at, so "Text (old) (*.a)" keeps "Text (old)".
        const int open = description.lastIndexOf('(');
        if (open >= 0)
            description = description.left(open).trimmed();
        entries << QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    return entries.join(";;");
}

namespace {

// A previewed picture is stretched to at most this side, then scaled
// smoothly into the pane: enough pixels for the smoothing to average.
constexpr unsigned previewSide = 512;

} // namespace

QImage previewOfFile(const QString& fileName)
{
    // Only names of pictures are read: the pane follows every click in the
    // dialog, and any other file may be large.
    static const std::vector<std::string> pictures = pipeline::allPictureSuffixes();
    // Lower case, so that "PHOTO.JPG" is looked up as "jpg".
    const std::string suffix = QFileInfo(fileName).suffix().toLower().toStdString();
    if (std::find(pictures.begin(), pictures.end(), suffix) == pictures.end())
        return QImage();
    // A picture that cannot be read gives a null image and no error, since the user is merely
    // browsing; the pane then shows its fallback.
    try {
        kgraph::GSBitmap picture;
        pipeline::openPreview(QFile::encodeName(fileName).toStdString(), previewSide, picture);
        return imageOfPicture(picture);
    } catch (...) {
        return QImage();
    }
}

QImage imageOfPicture(const kgraph::GSBitmap& picture)
{
    const BITMAPINFOHEADER* header = picture.header();
    if (!header || picture.pixels.empty())
        return QImage();
    // A negative biHeight marks a bitmap stored top row first; the image needs the plain number of
    // rows.
    QImage image(header->biWidth, std::abs(header->biHeight), QImage::Format_RGB32);
    // A new QImage has undefined pixels, so white is what shows wherever draw leaves a pixel
    // alone.
    image.fill(Qt::white);
    // The surface points straight into the image's memory, so draw writes to the image itself.
    DrawSurface surface{reinterpret_cast<std::uint32_t*>(image.bits()), image.width(), image.height(),
                        static_cast<int>(image.bytesPerLine())};
    picture.draw(&surface, 0, 0);
    return image;
}

PictureImage::PictureImage(QWidget* parent, int width, int height)
    : QWidget(parent), pixels(width, height, QImage::Format_RGB32)
{
    pixels.fill(Qt::white);
    // surface keeps a raw pointer into pixels, so drawing on it changes the widget's picture.
    // pixels must keep its buffer for that: assigning another image to it, or detaching it from a
    // shared copy, would leave the pointer behind.
    surface = DrawSurface{reinterpret_cast<std::uint32_t*>(pixels.bits()), width, height,
                          static_cast<int>(pixels.bytesPerLine())};
    setFixedSize(width, height);
}

bool PictureImage::isBlank() const
{
    QImage white(pixels.size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    return pixels == white;
}

void PictureImage::clear()
{
    pixels.fill(Qt::white);
    update();
}

void PictureImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, pixels);
    // A deep copy is needed: a plain assignment would share the buffer, so drawing through surface
    // would change shown as well, and the next fill would detach pixels from surface.
    shown = pixels.copy();
}

KeyPreview::KeyPreview(QWidget* previewed, std::function<bool(const QKeyEvent&)> keyHandler)
    : QObject(previewed), form(previewed), handler(std::move(keyHandler))
{
    // A filter on the application sees a key before the filters of the
    // control it is meant for (a cell editor's among them).
    qApp->installEventFilter(this);
}

KeyPreview::~KeyPreview()
{
    qApp->removeEventFilter(this);
}

// Objects that are not widgets are passed over because Qt delivers a key to the QWindow before the
// widget, and the handler would see it twice. The test of the window keeps out keys typed in
// another dialog on top of the form.
bool KeyPreview::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* target = static_cast<QWidget*>(watched);
    // A key the control leaves travels up to the form and is offered again
    // on the way; the handler takes the keys it knows on the first offer.
    if (target->window() != form || !form->isVisible())
        return false;
    return handler(*static_cast<QKeyEvent*>(event));
}

namespace {

class EnterPressesButton : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // The cast holds because pressOnEnter installs this filter on buttons.
            auto* button = static_cast<QAbstractButton*>(watched);
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && button->isEnabled()) {
                button->click();
                // Swallowed, or the dialog's default button could take the same Enter. A disabled
                // button lets the key through.
                return true;
            }
        }
        return false;
    }
};

} // namespace

void contextMenuOnShiftF10(QWidget* window)
{
    auto* shortcut = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), window);
    QObject::connect(shortcut, &QShortcut::activated, window, [window] {
        // The focus may be nowhere or in another window; the window itself then gets the event.
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != window)
            target = window;
        // Where the Menu key puts it: the middle of the control.
        const QPoint middle = target->rect().center();
        // sendEvent delivers before it returns, so the event can live on the stack.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, middle, target->mapToGlobal(middle));
        QApplication::sendEvent(target, &menu);
    });
}

// The button is the parent of its filter, which is deleted with it.
void pressOnEnter(QAbstractButton* button)
{
    button->installEventFilter(new EnterPressesButton(button));
}

int captionOverflow(const QList<QLabel*>& labels, int fieldLeft, int gap)
{
    // A label at 8 that is 110 wide, with a gap of 4 before a field at 112, gives 8 + 110 + 4 -
    // 112 = 10. One 80 wide gives -20, and the start value of 0 keeps the fields from moving left.
    int overflow = 0;
    for (const QLabel* label : labels)
        overflow = std::max(overflow, label->x() + label->sizeHint().width() + gap - fieldLeft);
    return overflow;
}

int captionWidth(const QString& caption)
{
    // The title bar's font is the window system's, often bold; the
    // application's font in bold stands for it. The window's icon and its
    // buttons take about eight line heights.
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // A caption 100 pixels wide in a font 15 high gives 100 + 120 + 16 = 236.
    return metrics.horizontalAdvance(caption) + 8 * metrics.height() + 16;
}

QPoint placeBeside(const QRect& available, const QRect& window, const QSize& size, const QList<QRect>& keepVisible)
{
    const QRect room = available;
    const auto inside = [&room, &size](QPoint place) {
        // QRect::right() is the last pixel inside, hence the + 1. When the size exceeds the room
        // the outer max wins, so the left and top edges stay in sight.
        place.setX(std::max(room.left(), std::min(place.x(), room.right() + 1 - size.width())));
        place.setY(std::max(room.top(), std::min(place.y(), room.bottom() + 1 - size.height())));
        return place;
    };
    // Right, left, below and above, in order of preference, 8 pixels off: a window from 100 to 299
    // puts the right-hand place at 299 + 9 = 308, which leaves 300 to 307 free.
    const QPoint sides[] = {QPoint(window.right() + 9, window.top()), QPoint(window.left() - 8 - size.width(), window.top()),
                            QPoint(window.left(), window.bottom() + 9),
                            QPoint(window.left(), window.top() - 8 - size.height())};
    for (const QPoint place : sides)
        if (room.contains(QRect(place, size)))
            return place;
    // No side has room: the side's place pushed into the room, or a corner
    // of the room, whichever hides least.
    QList<QPoint> places;
    for (const QPoint place : sides)
        places << inside(place);
    places << inside(room.topLeft()) << inside(room.topRight() - QPoint(size.width() - 1, 0))
           << inside(room.bottomLeft() - QPoint(0, size.height() - 1))
           << inside(room.bottomRight() - QPoint(size.width() - 1, size.height() - 1));
    QPoint best = places.first();
    // -1 stands for nothing measured yet.
    long long least = -1;
    for (const QPoint place : places) {
        long long hidden = 0;
        for (const QRect& kept : keepVisible) {
            const QRect covered = kept.intersected(QRect(place, size));
            // Rectangles that do not meet give an empty one, which adds 0. Where two kept
            // rectangles overlap, the shared part counts twice.
            hidden += static_cast<long long>(covered.width()) * covered.height();
        }
        // A tie keeps the earlier place, so a side wins over a corner that hides as much.
        if (least < 0 || hidden < least) {
            least = hidden;
            best = place;
        }
    }
    return best;
}

QRect fitInside(const QRect& frame, const QRect& available)
{
    // Shrunk before it is moved, because the moves can bring a frame fully inside only if it is no
    // larger than the room.
    QRect fitted(frame.topLeft(), frame.size().boundedTo(available.size()));
    // In a room from 0 to 799 a frame 200 wide at 700 goes to min(700, 799 + 1 - 200) = 600.
    fitted.moveLeft(std::max(available.left(), std::min(fitted.left(), available.right() + 1 - fitted.width())));
    fitted.moveTop(std::max(available.top(), std::min(fitted.top(), available.bottom() + 1 - fitted.height())));
    return fitted;
}

QSize frameAllowance(const QWidget& window)
{
    // Before a window has been shown the two geometries are the same, and the difference tells
    // nothing about its frame.
    const QSize frame = window.frameGeometry().size() - window.geometry().size();
    if (window.isVisible() && (frame.width() > 0 || frame.height() > 0))
        return frame;
    // More than most frames take: a window placed by it keeps clear of
    // the screen's edges whatever its frame turns out to be.
    return QSize(16, 40);
}

QRect availableRoom(const QWidget& window)
{
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : &window;
    const QScreen* screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    // The empty rectangle tells centreOver that there is no screen to keep inside.
    return screen ? screen->availableGeometry() : QRect();
}

void centreOver(QWidget& window, const QWidget& owner)
{
    // move places the corner of the frame while size() leaves the frame out, so the frame is added
    // before the middle is worked out.
    const QSize size = window.size() + frameAllowance(window);
    const QRect middle(owner.frameGeometry().center() - QPoint(size.width() / 2, size.height() / 2), size);
    const QRect room = availableRoom(owner);
    window.move(room.isEmpty() ? middle.topLeft() : fitInside(middle, room).topLeft());
}

// paintEvent and event share this result, so the tooltip appears in just the cases where the drawn
// line is cut.
QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Any width: the line is elided to what it gets.
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event)
{
    // The whole line, where it is cut.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (shownText() != text())
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent)
{
    connect(this, &QStatusBar::messageChanged, this, [this](const QString& message) {
        // A message cut in the bar is given whole in the tooltip; one that fits, or an empty one,
        // clears it.
        setToolTip(shownMessage() != message ? message : QString());
    });
}

namespace {

int messageMargin(const QWidget& bar)
{
    // A style may answer -1 for a spacing it does not fix, hence the floor at 0.
    return std::max(0, bar.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing)) + 4;
}

} // namespace

QString StatusBar::shownMessage() const
{
    // The margin is taken off both sides to match the rectangle in paintEvent: a bar 300 wide with
    // a margin of 10 leaves the text 280.
    return fontMetrics().elidedText(currentMessage(), Qt::ElideMiddle, std::max(0, width() - 2 * messageMargin(*this)));
}

void StatusBar::paintEvent(QPaintEvent* event)
{
    // With no message the base class paints as usual; with one it would draw the text without
    // eliding it.
    if (currentMessage().isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().windowText().color());
    const int margin = messageMargin(*this);
    painter.drawText(rect().adjusted(margin, 0, -margin, 0), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     shownMessage());
}

// Keys without printable text, such as Backspace and the arrows, go through, and so do those
// pressed with Ctrl, so editing and shortcuts keep working.
bool DigitsOnlyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (!text.isEmpty() && text[0].isPrint() && !(key->modifiers() & Qt::ControlModifier)) {
            for (QChar c : text)
                if (c < '0' || c > '9')
                    return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

UpDown::UpDown(QWidget* parent, QLineEdit* associate, int minimum, int maximum, int position)
    : QWidget(parent), edit(associate), low(minimum), high(maximum), current(position)
{
    // The control itself is the Tab stop and its buttons take no focus, so arrow keys arrive in
    // keyPressEvent.
    setFocusPolicy(Qt::TabFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up = new QToolButton(this);
    down = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up, down}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(button);
    }
    connect(up, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(down, &QToolButton::clicked, this, [this] { stepBy(-1); });
    if (edit)
        edit->installEventFilter(this);
}

void UpDown::stepBy(int steps)
{
    // Like the platform's spinner, start from the number in the edit.
    if (edit) {
        bool ok = false;
        // Text that is not a number leaves ok false, and the step starts from the last position.
        const int typed = edit->text().trimmed().toInt(&ok);
        if (ok)
            current = typed < low ? low : typed > high ? high : typed;
    }
    // Added in 64 bits, so that a step at the edge of int does not overflow before it is clamped.
    const long long wanted = static_cast<long long>(current) + steps;
    const int next = static_cast<int>(wanted < low ? low : wanted > high ? high : wanted);
    const bool moved = next != current;
    current = next;
    // With a range of 0 to 100 and 250 typed, current becomes 100 and a step up stays there. moved
    // is false, but the text differs, so the edit is corrected to 100.
    if (edit && (moved || edit->text() != QString::number(current)))
        edit->setText(QString::number(current));
}

bool UpDown::eventFilter(QObject* watched, QEvent* event)
{
    // The arrows also step while the focus is in the edit, which does not see them.
    if (watched == edit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            stepBy(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    showFocus(true);
}

void UpDown::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    showFocus(false);
}

void UpDown::showFocus(bool focused)
{
    // The widget's own palette is never altered, so it gives the buttons their normal colors back
    // when the focus leaves.
    QPalette colours = palette();
    if (focused) {
        colours.setColor(QPalette::Button, colours.color(QPalette::Highlight));
        colours.setColor(QPalette::ButtonText, colours.color(QPalette::HighlightedText));
    }
    for (QToolButton* button : {up, down})
        button->setPalette(colours);
}

void UpDown::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
        stepBy(event->key() == Qt::Key_Up ? 1 : -1);
    else
        QWidget::keyPressEvent(event);
}

ValueListEditor::ValueListEditor(QWidget* parent, const QString& keyTitle, const QString& valueTitle,
                                 const QStringList& keys)
    : QTableWidget(keys.size(), 2, parent)
{
    setHorizontalHeaderLabels({keyTitle, valueTitle});
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The style's own minimum could stop fitRows from making the rows as low as the grid needs.
    verticalHeader()->setMinimumSectionSize(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the grid for the next control; typing in a value cell
    // starts editing it.
    setTabKeyNavigation(false);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    for (int i = 0; i < keys.size(); ++i) {
        auto* key = new QTableWidgetItem(keys[i]);
        // Leaving out the editable and selectable flags keeps the key column from being changed or
        // selected.
        key->setFlags(Qt::ItemIsEnabled);
        setItem(i, 0, key);
        setItem(i, 1, new QTableWidgetItem(QString()));
    }
}

// Rows count from 1 here and in setValue, and from 0 in the table underneath. A row outside the
// table gives an empty text.
QString ValueListEditor::value(int row) const
{
    const QTableWidgetItem* cell = item(row - 1, 1);
    return cell ? cell->text() : QString();
}

void ValueListEditor::setValue(int row, const QString& text)
{
    if (QTableWidgetItem* cell = item(row - 1, 1))
        cell->setText(text);
}

void ValueListEditor::fitRows()
{
    // rowCount is a divisor below.
    if (rowCount() == 0)
        return;
    const int title = std::max(horizontalHeader()->minimumHeight(), horizontalHeader()->sizeHint().height());
    const int available = height() - 2 * frameWidth() - title;
    // At a height of 177 with a frame of 1 and a header of 23, 152 pixels remain and eight rows
    // get 19 each. What the division leaves over stays free below the last row.
    verticalHeader()->setDefaultSectionSize(std::max(1, available / rowCount()));
}

void ValueListEditor::changeEvent(QEvent* event)
{
    QTableWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitRows();
}

void ValueListEditor::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    fitRows();
}

void ValueListEditor::showEvent(QShowEvent* event)
{
    fitRows();
    QTableWidget::showEvent(event);
}

void ValueListEditor::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Tab in a cell being typed in keeps the value and goes on to the next
    // control, as Tab elsewhere in the grid does.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem) {
        // NoHint stops the table from opening the next cell's editor, so the focus can leave the
        // grid.
        QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
        focusNextPrevChild(hint == QAbstractItemDelegate::EditNextItem);
        return;
    }
    QTableWidget::closeEditor(editor, hint);
}

// Stores the text of an open cell editor, as leaving the cell would, so that value() returns it; a
// changed text raises itemChanged on the way. The editor is found by its focus and has to lie
// inside the viewport, which leaves focused widgets elsewhere alone.
void ValueListEditor::commitEditing()
{
    if (state() != EditingState)
        return;
    QWidget* editor = QApplication::focusWidget();
    if (editor && viewport()->isAncestorOf(editor)) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

} // namespace formlib
