#ifndef APP_FORMLIB_H
#define APP_FORMLIB_H

// The small form-library layer the forms stand on: the application object's
// duties (title, error box, the message guard), the one seam through which
// every modal showing goes, an up-down control bound to an edit, a value
// list editor, a picture image with a drawing surface, and file dialogs.

#include "kgraph/gsbitmap.h"
#include "platform/runtime.h"
#include "platform/windows.h"

#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAbstractButton;
class QFileDialog;
class QSettings;
class QToolButton;

namespace formlib {

// The application title: task-bar name and caption of the error box.
QString applicationTitle();
void setApplicationTitle(const QString& title);

// The text the error box shows for a message: a full stop is appended when
// the message is not empty and its last character sorts after ".".
QString errorBoxText(const std::string& message);
// Shows the error box: caption = title, error icon, one OK button.
void showException(QWidget* owner, const platform::Exception& error);

// Thrown by a handler whose error has been shown before: it stops the
// handler like any error, and no box is shown again.
class AlreadyReported {};

// The main window's message dispatch: std::exception becomes the form
// library's exception carrying what(), the form library's exception passes
// unchanged, anything else becomes "Unknown exception occured".
void dispatch(const std::function<void()>& handler);

// Runs a handler of a form inside `dispatch`; the form library's exception
// that leaves it ends in the error box, never in the event loop. The form
// library knows only its own exception type: anything else would reach the
// box as "Unknown exception occured", which is why every handler passes
// through the dispatch.
void guarded(QWidget* owner, const std::function<void()>& handler);

// What the program remembers between runs: the folder last used, the
// recent files, how pictures that are not square are opened. The
// conversion settings are not among them: every run starts with those of
// the first start.
std::unique_ptr<QSettings> settings();
// Keeps the settings in this INI file instead of the user's (tests); an
// empty name goes back to the user's.
void useSettingsFile(const QString& fileName);

class FileDialog;

// A message box as the seam below shows it: wide enough for its caption to
// be read whole in the title bar.
std::unique_ptr<QMessageBox> messageBox(QWidget* owner, const QString& caption, const QString& text,
                                        QMessageBox::Icon icon, QMessageBox::StandardButtons buttons);
// Sets a file dialog up as the seam below shows it: caption, filters, the
// proposed name or the folder, the picture preview, and list columns wide
// enough for what they show.
void prepareFileDialog(QFileDialog& dialog, FileDialog& fileDialog);

// Every modal showing goes through here, so tests can script the answers
// while the real forms run.
class Modals {
public:
    virtual ~Modals() = default;
    virtual void message(QWidget* owner, const QString& caption, const QString& text, QMessageBox::Icon icon);
    // Yes/No question; true for Yes.
    virtual bool ask(QWidget* owner, const QString& caption, const QString& text);
    // A message with a button for each choice and Cancel: the index of the
    // choice taken, or -1.
    virtual int choose(QWidget* owner, const QString& caption, const QString& text, const QStringList& choices);
    // Shows a file dialog; false when cancelled, else its file name is set.
    virtual bool chooseFile(QWidget* owner, FileDialog& dialog);
    // Shows a form modally and returns when it is closed.
    virtual void showModal(QDialog& dialog);

    static Modals& current();
    // Installs a replacement (tests); null restores the real one.
    static void install(Modals* modals);
};

// An open or save dialog: a Windows-style filter ("Text|*.a;*.b|..."), the
// last chosen name kept for the next showing, an optional picture preview.
class FileDialog {
public:
    enum class Kind { Open, Save };
    FileDialog(Kind kind, const QString& windowsFilter, bool picturePreview);

    Kind kind() const { return dialogKind; }
    // The filter in Qt's form: "Text (*.a *.b);;...".
    QString qtFilter() const { return filter; }
    bool hasPicturePreview() const { return preview; }
    // What the preview pane shows while no picture file is chosen (a save
    // dialog's: the picture to be saved).
    QImage pendingPicture;
    QString fileName;
    // Where the dialog starts when it has no file name yet.
    QString directory;
    // The dialog's caption: what it opens or saves.
    QString title;

    static QString toQtFilter(const QString& windowsFilter);

private:
    Kind dialogKind;
    QString filter;
    bool preview;
};

// Draws a picture file (bitmap or device picture) for a preview pane;
// a null image when it cannot be read.
QImage previewOfFile(const QString& fileName);
// A picture drawn 1:1 onto an image of its size.
QImage imageOfPicture(const kgraph::GSBitmap& picture);

// An image control: a fixed-size 32-bit surface the engine draws into,
// white until something is drawn.
class PictureImage : public QWidget {
public:
    PictureImage(QWidget* parent, int width, int height);
    HDC canvas() { return &surface; }
    // A copy: the engine draws into the surface's memory behind the image's back.
    QImage image() const { return pixels.copy(); }
    // True once anything has been drawn (for tests: "blank" otherwise).
    bool isBlank() const;
    // White again, as before the first picture.
    void clear();
    // The surface as it was last painted on the screen.
    const QImage& shownImage() const { return shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage pixels;
    QImage shown;
    DrawSurface surface;
};

// A form's key preview: the key presses meant for the form or any control
// on it reach `handler` first, also while a control (a grid's cell editor,
// say) would take them itself. A handler that returns true takes the key.
class KeyPreview : public QObject {
public:
    KeyPreview(QWidget* form, std::function<bool(const QKeyEvent&)> handler);
    ~KeyPreview() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* form;
    std::function<bool(const QKeyEvent&)> handler;
};

// Shift+F10 opens the context menu of the control with the focus (or of
// the first of its owners that has one) in `window`, as the Menu key does.
void contextMenuOnShiftF10(QWidget* window);

// Outside a dialog a push button answers only Space; this makes Enter
// press it too.
void pressOnEnter(QAbstractButton* button);

// How far fields placed at `fieldLeft` must move right so that every label
// (at its own position, sized by its font) ends `gap` pixels before them;
// 0 when they fit where they are.
int captionOverflow(const QList<QLabel*>& labels, int fieldLeft, int gap = 4);
// The width a fixed-size window needs for its caption to be read whole in
// the title bar, beside the window's own buttons.
int captionWidth(const QString& caption);

// Where a dialog of `size` goes beside `window` on a screen whose free
// room is `available`: right of it, left, below or above, the first that
// the room holds whole; else the place inside the room that covers least
// of `keepVisible` (the earlier of equals). The sizes include the frames.
QPoint placeBeside(const QRect& available, const QRect& window, const QSize& size, const QList<QRect>& keepVisible);
// `frame` moved, and where it must shrunk, to lie inside `available`.
QRect fitInside(const QRect& frame, const QRect& available);
// The room a window's frame takes around it: known once it is shown,
// else what a window manager's frame usually takes.
QSize frameAllowance(const QWidget& window);
// Moves a window to the middle of `owner`, kept inside the free room of
// the owner's screen with its frame.
void centreOver(QWidget& window, const QWidget& owner);
// The free room of the screen a window is on (its owner's, else the
// primary one); empty without a screen.
QRect availableRoom(const QWidget& window);

// A label that shows a line too long for it with "..." in its middle, the
// whole line in its tooltip; text() is the whole line.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The line as it is drawn now.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

// A status bar whose messages are elided in the middle like ElidedLabel's,
// the whole message in its tooltip.
class StatusBar : public QStatusBar {
public:
    explicit StatusBar(QWidget* parent);
    QString shownMessage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A one-line edit whose typed characters are limited to the digits 0 to 9
// (text set by the program is not limited).
class DigitsOnlyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// An up-down spinner bound to an edit: range, position, step 1, no wrap;
// the arrow keys in the edit move it; each move writes the position as
// plain decimal digits into the edit, which raises its change event.
class UpDown : public QWidget {
public:
    UpDown(QWidget* parent, QLineEdit* associate, int minimum, int maximum, int position);
    int position() const { return current; }
    int minimum() const { return low; }
    int maximum() const { return high; }
    void stepBy(int steps);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // With the focus its arrows take the selection's colours, so that the
    // arrow keys are seen to act on it.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showFocus(bool focused);
    QLineEdit* edit;
    int low;
    int high;
    int current;
    QToolButton* up;
    QToolButton* down;
};

// A two-column key/value grid with fixed keys; the title row is row 0 and
// the keys' rows follow from 1.
class ValueListEditor : public QTableWidget {
public:
    ValueListEditor(QWidget* parent, const QString& keyTitle, const QString& valueTitle, const QStringList& keys);
    QString value(int row) const;
    void setValue(int row, const QString& text);
    // Takes over a value that is still being typed.
    void commitEditing();

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // Shares the height between the title row and the rows, so that every
    // row is in view without scroll bars, whatever the font.
    void fitRows();
};

} // namespace formlib

#endif
