#ifndef APP_LARGEVIEW_H
#define APP_LARGEVIEW_H

#include "kgraph/gsbitmap.h"
#include "kpv/kgsfile.h"
#include "pipeline/levels.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <vector>

class LargePicture;
class LevelHistogram;

// The result as the device will show it, large: the 8-level picture at an
// integer zoom (nearest neighbour) or the stretched original in its place,
// what the pixel under the pointer is made of, and how the picture spreads
// over the levels. A window of its own beside the main window, which hands
// it every new conversion; it only draws what the pipeline gives.
class TFrmLargeView : public QWidget {
public:
    static constexpr int minimumZoom = 1;
    static constexpr int maximumZoom = 8;

    explicit TFrmLargeView(QWidget* owner);
    ~TFrmLargeView() override;

    QComboBox* CmbZoom;
    QToolButton* BtnBefore;
    // Pressed here, it asks the main window for the spread.
    QPushButton* BtnSpreadLevels;
    static QString spreadLevelsHint();
    QScrollArea* ScbPicture;
    QWidget* ImgPicture;
    QLabel* LblInspector;
    QWidget* ImgHistogram;
    // The warning when the first or last level holds too much of the picture.
    QLabel* LblCrushed;

    // Takes the main window's pictures and settings (the blocks are shared,
    // not copied) and draws them again.
    // The level counts and the crush warning take only the picture area;
    // the pixel report gives the value after the tone step.
    void showPictures(const kgraph::GSBitmap& original, const kgraph::GSBitmap& converted,
                      const kgraph::grayfactors_t& factors, const kgraph::adjustment_t& adjustment,
                      const pipeline::PictureArea& area = {}, const kgraph::tones_t& tones = {});
    // Shows no picture: the main window has none converted; `why` says
    // what keeps an open picture from being converted.
    void clearPictures(const QString& why = QString());
    // Told when the window is shown or hidden.
    std::function<void(bool)> shownChanged;

    // The zoom in use, 1 to 8, also while fitting.
    int zoom() const { return currentZoom; }
    bool isFitting() const { return fitting; }
    // A zoom of 1 to 8 (limited), leaving the fit.
    void setZoom(int zoom);
    // The largest zoom at which the whole picture fits the window.
    void setFit();
    void zoomIn();
    void zoomOut();
    // The stretched original instead of the result.
    bool showsBefore() const { return before; }
    void setBefore(bool shown);

    // Reports on the device pixel at (x, y), top row 0; clears the report
    // outside the picture.
    void inspect(int x, int y);
    // The picture as drawn at the current zoom.
    const QImage& drawnImage() const;
    const std::vector<std::size_t>& counts() const { return levelCounts; }
    pipeline::Crushing crushing() const;
    // What the levels panel says while it has no levels to show.
    QString levelsNote() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    // The first place of the window: beside the main window, on its screen.
    void placeBeside(QWidget* owner);
    void applyZoom(int zoom, bool fit);
    int fittingZoom() const;
    void redraw();
    // The pixel under the pointer may be another one, or have another level.
    void inspectUnderPointer();
    void showZoomChoice();
    void saveGeometryAndZoom() const;
    // The window inside the free room of its screen, as large as it has.
    void keepOnScreen();

    LargePicture* largePicture;
    LevelHistogram* histogram;
    kgraph::GSBitmap original;
    kgraph::GSBitmap converted;
    kgraph::grayfactors_t factors;
    kgraph::adjustment_t adjustment;
    kgraph::tones_t tones;
    std::vector<std::size_t> levelCounts;
    int currentZoom = 4;
    bool fitting = false;
    bool before = false;
    bool beforeKeyHeld = false;
    QPoint dragStart;
    QPoint dragScroll;
    bool dragging = false;
};

#endif
