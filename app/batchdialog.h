#ifndef APP_BATCHDIALOG_H
#define APP_BATCHDIALOG_H

#include "pipeline/options.h"

#include <QDialog>
#include <QFutureWatcher>

#include <atomic>
#include <memory>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

// File > Convert several pictures: the pictures of a list of files or of a
// folder converted with the program's settings into an output folder, as
// device files, bitmaps or both, by the converter's own batch: its checks
// (no output may overwrite an input or an earlier output), its jobs (one
// per core) and its bytes. A progress bar and Cancel while it runs; the
// list below says what was refused and why.
class BatchDialog : public QDialog
{
public:
    explicit BatchDialog(QWidget *parent = nullptr);
    ~BatchDialog() override;

    enum Kinds { DevicePictures, Bitmaps, Both };

    // The settings the pictures are converted with.
    void setSettings(const pipeline::ConversionSettings &settings);
    void addInputs(const QStringList &files);
    // Every picture of the folder (not its subfolders), by the formats'
    // extensions, in the order of their names.
    void addFolder(const QString &folder);
    void setOutputFolder(const QString &folder);
    void setKinds(Kinds kinds);
    QStringList inputs() const;

    // Shows the dialog through the modal seam; the output folder and the
    // kinds chosen are remembered for the next time.
    void execute();

    // Starts the batch on another thread; the dialog stays responsive.
    void start();
    // Inputs not yet started are left; those under way finish.
    void cancel();
    bool running() const { return busy; }
    // Waits for the batch under way, its reports taken (for tests).
    void waitForFinished();
    // What the last batch did: pictures written, and inputs refused or
    // failed, cancelled.
    int convertedCount() const { return converted; }
    int refusedCount() const { return refused; }
    int cancelledCount() const { return cancelledInputs; }

    // How many pictures are converted at once: 0, one per core, as the
    // converter's --jobs.
    unsigned jobs = 0;

    QListWidget *inputList;
    QPushButton *addFilesButton;
    QPushButton *addFolderButton;
    QPushButton *removeButton;
    QLineEdit *outputField;
    QPushButton *outputButton;
    QComboBox *kindBox;
    QProgressBar *progress;
    QLabel *summary;
    QListWidget *refusalList;
    QDialogButtonBox *buttons;
    QPushButton *convertButton;
    QPushButton *cancelButton;
    QPushButton *closeButton;

    // Escape and the close box cancel a batch that runs, else close.
    void reject() override;

private:
    void updateActions();
    // Why Convert cannot start now; empty when it can.
    QString convertProblem() const;
    void finished();

    pipeline::ConversionSettings settings;
    bool busy = false;
    int total = 0;
    int done = 0;
    int converted = 0;
    int refused = 0;
    int cancelledInputs = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
    QFutureWatcher<void> watcher;
};

#endif
