// Every window on the screen it opens on: the adjustment dialogs beside
// the main window off its previews, the large view's remembered place kept
// inside the screen. Run on the offscreen platform's own screen and on the
// screens of tests/forms/screens (a 1366 x 768 laptop, 1600 x 1000 at 1.25).

#include "batchdialog.h"
#include "ditheringdialog.h"
#include "formlib.h"
#include "largeview.h"
#include "main_unit.h"
#include "paneldialog.h"
#include "support.h"
#include "tonesdialog.h"
#include "viewtestsupport.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QtTest>

using namespace testsupport;
using namespace viewtestsupport;

namespace {

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3 x %4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

long long covered(const QRect& window, const QList<QRect>& kept)
{
    long long area = 0;
    for (const QRect& rect : kept) {
        const QRect both = rect.intersected(window);
        area += static_cast<long long>(both.width()) * both.height();
    }
    return area;
}

} // namespace

class ScreensTest : public QObject, private MainWindowFixture {
    Q_OBJECT

private:
    QString settingsFile;

    QRect room() const { return main->screen()->availableGeometry(); }
    QList<QRect> previews() const
    {
        return {QRect(main->ImgOriginal->mapToGlobal(QPoint(0, 0)), main->ImgOriginal->size()),
                QRect(main->ImgGrayscale->mapToGlobal(QPoint(0, 0)), main->ImgGrayscale->size())};
    }
    // Screens as wide as the laptop's have room for a dialog off the previews.
    bool roomy() const { return room().width() >= 1280; }

private slots:
    void initTestCase() { settingsFile = isolateSettings(); }

    void init()
    {
        clearSettings();
        modals = new ScriptedModals;
        formlib::Modals::install(modals);
        dir = new TempDir;
        main = FrmMain = new TFrmMain(nullptr);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        writeBitmap(dir->path("photo.bmp"), 120, 120, varied);
        modals->fileAnswers.push_back(QString::fromStdString(dir->path("photo.bmp")));
        QTest::mouseClick(main->BtnFileOpen, Qt::LeftButton);
        QVERIFY(main->pictureLoaded());
    }

    void cleanup()
    {
        stopMainWindow();
    }

    void theMainWindowOpensInsideTheScreen()
    {
        QVERIFY2(room().contains(main->frameGeometry()),
                 qPrintable(describe(main->frameGeometry()) + " on " + describe(room())));
    }

    // The live preview of a dialog can be seen: it opens inside the screen,
    // off both previews where the screen has the room, and hiding no more
    // of them than any other place it could take.
    void adjustmentDialogsLeaveThePreviewsInView_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("dithering") << "dithering";
        QTest::newRow("tones") << "tones";
    }

    void adjustmentDialogsLeaveThePreviewsInView()
    {
        QFETCH(QString, dialog);
        QRect placed;
        QSize size;
        modals->scripts.push_back([&](QDialog& shown) {
            shown.show();
            QVERIFY(QTest::qWaitForWindowExposed(&shown));
            placed = shown.frameGeometry();
            size = shown.frameGeometry().size();
            shown.reject();
        });
        (dialog == "tones" ? main->ActTones : main->ActDithering)->trigger();
        QVERIFY(modals->scripts.empty());
        const QString where = describe(placed) + " on " + describe(room()) + ", window " + describe(main->frameGeometry());
        qInfo("%s", qPrintable(where));
        QVERIFY2(room().contains(placed), qPrintable(where));
        if (roomy()) {
            QCOMPARE(covered(placed, previews()), 0LL);
        } else {
            // Over the window at its middle, as a dialog opens by default, is one of the places.
            const QRect middle(main->frameGeometry().center() - QPoint(size.width() / 2, size.height() / 2), size);
            QVERIFY2(covered(placed, previews()) <= covered(middle, previews()), qPrintable(where));
        }
    }

    // Sides first, then the place that hides least; never out of the room.
    void placeBesideChoosesASideOrHidesLeast_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QSize>("dialog");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("right") << QRect(420, 150, 526, 430) << QSize(400, 300) << QRect(954, 150, 400, 300);
        QTest::newRow("left when the right has no room")
            << QRect(700, 150, 526, 430) << QSize(400, 300) << QRect(292, 150, 400, 300);
        // No side has the room: pushed in from the right, over the window's
        // column of buttons and off its previews.
        QTest::newRow("pushed in") << QRect(420, 150, 526, 430) << QSize(500, 300) << QRect(866, 150, 500, 300);
        // Too wide for either side: pushed up from below, under the previews.
        QTest::newRow("pushed up") << QRect(420, 100, 526, 430) << QSize(940, 300) << QRect(420, 428, 940, 300);
        QTest::newRow("larger than the room") << QRect(420, 150, 526, 430) << QSize(2000, 900)
                                              << QRect(0, 0, 2000, 900);
    }

    void placeBesideChoosesASideOrHidesLeast()
    {
        QFETCH(QRect, window);
        QFETCH(QSize, dialog);
        QFETCH(QRect, expected);
        const QRect screen(0, 0, 1366, 728);
        // The two previews of a window at `window`.
        const QList<QRect> kept{QRect(window.topLeft() + QPoint(24, 150), QSize(160, 146)),
                                QRect(window.topLeft() + QPoint(208, 150), QSize(160, 146))};
        const QPoint place = formlib::placeBeside(screen, window, dialog, kept);
        QCOMPARE(QRect(place, dialog), expected);
    }

    void fitInsideMovesThenShrinks_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("expected");
        // The large view saved on a larger screen, 218 and 223 pixels past the laptop's edges.
        QTest::newRow("past the edges") << QRect(584, 311, 1000, 680) << QRect(366, 48, 1000, 680);
        QTest::newRow("larger than the room") << QRect(-50, -10, 1600, 900) << QRect(0, 0, 1366, 728);
        QTest::newRow("inside stays") << QRect(10, 20, 300, 200) << QRect(10, 20, 300, 200);
    }

    void fitInsideMovesThenShrinks()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, expected);
        QCOMPARE(formlib::fitInside(frame, QRect(0, 0, 1366, 728)), expected);
    }

    // A dialog centred over its owner (the square chooser, the factors and
    // colours dialogs) stays inside the screen when the owner is near its edge.
    void centredDialogsStayInsideTheScreen()
    {
        main->move(room().right() - main->frameGeometry().width(), room().bottom() - main->frameGeometry().height());
        QDialog dialog(main);
        dialog.resize(300, std::min(600, room().height() - 60));
        formlib::centreOver(dialog, *main);
        const QRect placed(dialog.pos(), dialog.size() + formlib::frameAllowance(dialog));
        QVERIFY2(room().contains(placed), qPrintable(describe(placed) + " on " + describe(room())));
        // Where the room allows, over the owner's middle.
        QVERIFY(placed.contains(main->frameGeometry().center()));
    }

    // The batch and calibration dialogs fit the screen whole.
    void batchAndCalibrationDialogsFitTheScreen()
    {
        BatchDialog batch(main);
        PanelDialog panel(main);
        for (QDialog* dialog : std::initializer_list<QDialog*>{&batch, &panel}) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            const QSize size = dialog->frameGeometry().size();
            const QString where = describe(dialog->frameGeometry()) + " on " + describe(room());
            QVERIFY2(size.width() <= room().width() && size.height() <= room().height(), qPrintable(where));
            dialog->hide();
        }
    }

    // Opened the first time, the large view lies beside the main window,
    // off both previews where the screen has room beside it, and inside the screen.
    void largeViewIsFirstPlacedBesideTheWindow()
    {
        main->ActLargeView->trigger();
        TFrmLargeView* view = main->largeView();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const QRect placed = view->geometry();
        const QString where = describe(placed) + " on " + describe(room()) + ", window " + describe(main->frameGeometry());
        qInfo("%s", qPrintable(where));
        QVERIFY2(room().contains(placed), qPrintable(where));
        const int beside = std::max(room().right() - main->frameGeometry().right(),
                                    main->frameGeometry().left() - room().left());
        if (beside >= view->minimumSizeHint().width() + 40) {
            QVERIFY2(covered(placed, previews()) == 0, qPrintable(where));
        } else {
            // Narrowed to its least, it hides as little as it can: on a
            // laptop's screen part of one preview, never both.
            const QList<QRect> panes = previews();
            if (roomy())
                QVERIFY2(covered(placed, {panes[0]}) == 0 || covered(placed, {panes[1]}) == 0, qPrintable(where));
            const QRect middle(main->frameGeometry().center() - QPoint(placed.width() / 2, placed.height() / 2),
                               placed.size());
            QVERIFY2(covered(placed, panes) <= covered(middle, panes), qPrintable(where));
        }
        QVERIFY(view->ScbPicture->width() >= 2 * 160);
    }

    // A place and size remembered on a larger screen is brought inside this
    // one, the level percentages in view.
    void largeViewIsKeptOnTheScreen()
    {
        main->ActLargeView->trigger();
        TFrmLargeView* view = main->largeView();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // As a larger screen left it: its bottom right corner far outside this one.
        view->setGeometry(QRect(room().topLeft() + QPoint(room().width() / 2, room().height() / 2),
                                QSize(room().width() + 200, room().height() + 200)));
        view->close();
        delete main;
        main = FrmMain = new TFrmMain(nullptr);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main));
        main->ActLargeView->trigger();
        view = main->largeView();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QVERIFY2(room().contains(view->frameGeometry()),
                 qPrintable(describe(view->frameGeometry()) + " on " + describe(room())));
        const QRect histogram(view->ImgHistogram->mapToGlobal(QPoint(0, 0)), view->ImgHistogram->size());
        QVERIFY(room().contains(histogram));
    }
};

QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
