/*
 * Converts a list of pictures on a worker thread while the dialog stays usable for Cancel. The
 * constructor wires the widgets, and updateActions greys them from busy and convertProblem. start
 * copies what the widgets say into plain settings, and the worker then plans and converts once for
 * each kind. Results come back as queued calls, so the counters, the bar and the list of refusals
 * are changed on the dialog's thread alone. The last queued call is finished, which clears busy;
 * the shared flag cancelled carries Cancel the other way.
 */
#include "batchdialog.h"

#include "converter.h"
#include "formlib.h"
#include "pipeline/formats.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <vector>

namespace {

const char *const folderKey = "batchOutputFolder";
const char *const kindsKey = "batchKinds";

QString fileNameText(const std::string &bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

} // namespace

BatchDialog::BatchDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Convert several pictures"));
    setModal(true);

    inputList = new QListWidget(this);
    inputList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    inputList->setMinimumSize(420, 120);
    auto *inputsLabel = new QLabel(tr("&Pictures:"), this);
    inputsLabel->setBuddy(inputList);
    addFilesButton = new QPushButton(tr("Add &files..."), this);
    addFolderButton = new QPushButton(tr("Add f&older..."), this);
    removeButton = new QPushButton(tr("&Remove"), this);
    outputField = new QLineEdit(this);
    auto *outputLabel = new QLabel(tr("Output f&older:"), this);
    outputLabel->setBuddy(outputField);
    outputButton = new QPushButton(tr("C&hoose..."), this);
    kindBox = new QComboBox(this);
    kindBox->addItems({tr("KGS files"), tr("BMP files"), tr("KGS and BMP files")});
    auto *kindLabel = new QLabel(tr("&Make:"), this);
    kindLabel->setBuddy(kindBox);
    progress = new QProgressBar(this);
    // A range of 0 to 0 would make Qt show a moving busy bar, so an idle dialog has 0 of 1.
    progress->setRange(0, 1);
    progress->setValue(0);
    summary = new QLabel(this);
    summary->setWordWrap(true);
    refusalList = new QListWidget(this);
    refusalList->setMinimumHeight(90);
    auto *refusalLabel = new QLabel(tr("Refused and &why:"), this);
    refusalLabel->setBuddy(refusalList);

    buttons = new QDialogButtonBox(this);
    // The box's accepted and rejected signals are left unconnected, so Convert and Cancel do not
    // close the dialog; each button's own clicked signal does the work.
    convertButton = buttons->addButton(tr("&Convert"), QDialogButtonBox::AcceptRole);
    cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    closeButton = buttons->addButton(QDialogButtonBox::Close);
    convertButton->setDefault(true);
    // Buttons in a QDialog are auto-default unless told otherwise and would take over Enter when
    // focused; this way Convert keeps it.
    for (QPushButton *button : {addFilesButton, addFolderButton, removeButton, outputButton, cancelButton, closeButton})
        button->setAutoDefault(false);

    auto *grid = new QGridLayout;
    grid->addWidget(inputsLabel, 0, 0, Qt::AlignTop);
    grid->addWidget(inputList, 0, 1);
    auto *inputButtons = new QVBoxLayout;
    inputButtons->addWidget(addFilesButton);
    inputButtons->addWidget(addFolderButton);
    inputButtons->addWidget(removeButton);
    inputButtons->addStretch();
    grid->addLayout(inputButtons, 0, 2);
    grid->addWidget(outputLabel, 1, 0);
    grid->addWidget(outputField, 1, 1);
    grid->addWidget(outputButton, 1, 2);
    grid->addWidget(kindLabel, 2, 0);
    grid->addWidget(kindBox, 2, 1, Qt::AlignLeft);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(progress);
    layout->addWidget(summary);
    layout->addWidget(refusalLabel);
    layout->addWidget(refusalList);
    layout->addWidget(buttons);

    connect(addFilesButton, &QPushButton::clicked, this, [this] {
        const QStringList files = QFileDialog::getOpenFileNames(
            this, tr("Add pictures"), outputField->text(),
            formlib::FileDialog::toQtFilter(QString::fromStdString(pipeline::openDialogFilter())));
        addInputs(files);
    });
    connect(addFolderButton, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, tr("Add the pictures of a folder"));
        if (!folder.isEmpty())
            addFolder(folder);
    });
    connect(removeButton, &QPushButton::clicked, this, [this] {
        // Deleting a QListWidgetItem takes it out of its list, and selectedItems returns a copy
        // that the removal does not disturb.
        qDeleteAll(inputList->selectedItems());
        updateActions();
    });
    connect(outputButton, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, tr("Output folder"), outputField->text());
        if (!folder.isEmpty())
            setOutputFolder(folder);
    });
    connect(inputList, &QListWidget::itemSelectionChanged, this, &BatchDialog::updateActions);
    connect(outputField, &QLineEdit::textChanged, this, &BatchDialog::updateActions);
    connect(convertButton, &QPushButton::clicked, this, &BatchDialog::start);
    connect(cancelButton, &QPushButton::clicked, this, &BatchDialog::cancel);
    connect(closeButton, &QPushButton::clicked, this, &BatchDialog::reject);

    setOutputFolder(formlib::settings()->value(folderKey).toString());
    // The stored number may be out of range, such as 7, which becomes 2 (Both); text that is no
    // number reads as 0.
    setKinds(static_cast<Kinds>(std::clamp(formlib::settings()->value(kindsKey, 0).toInt(), 0, 2)));
    // Needed even after the calls above: setting an empty folder into the empty field emits no
    // textChanged, and the buttons would keep their initial state.
    updateActions();
}

BatchDialog::~BatchDialog()
{
    // No job may outlive the dialog its reports go to.
    if (cancelled)
        *cancelled = true;
    // Returns at once when no batch was ever started. Calls still queued for the dialog are
    // dropped by Qt when it is destroyed.
    watcher.waitForFinished();
}

void BatchDialog::setSettings(const pipeline::ConversionSettings &newSettings)
{
    settings = newSettings;
}

void BatchDialog::addInputs(const QStringList &files)
{
    const QStringList known = inputs();
    for (const QString &file : files)
        if (!known.contains(file))
        {
            auto *item = new QListWidgetItem(QDir::toNativeSeparators(file), inputList);
            // The path as it was given stays here, since the visible text has native separators;
            // inputs reads this for the duplicate check and for the conversion.
            item->setData(Qt::UserRole, file);
        }
    updateActions();
}

void BatchDialog::addFolder(const QString &folder)
{
    QStringList pictures;
    const QDir directory(folder);
    for (const QFileInfo &entry : directory.entryInfoList(QDir::Files, QDir::Name))
        if (pipeline::formatOfName(QFile::encodeName(entry.fileName()).toStdString()))
            pictures << entry.absoluteFilePath();
    addInputs(pictures);
    if (pictures.isEmpty())
        summary->setText(tr("%1 holds no picture the program opens.").arg(QDir::toNativeSeparators(folder)));
}

void BatchDialog::setOutputFolder(const QString &folder)
{
    outputField->setText(folder);
}

void BatchDialog::setKinds(Kinds kinds)
{
    kindBox->setCurrentIndex(static_cast<int>(kinds));
}

QStringList BatchDialog::inputs() const
{
    QStringList files;
    for (int row = 0; row < inputList->count(); ++row)
        files << inputList->item(row)->data(Qt::UserRole).toString();
    return files;
}

// The first reason that holds is returned. start refuses to run on it and updateActions shows it
// as Convert's tooltip, so the button and the check agree.
QString BatchDialog::convertProblem() const
{
    if (busy)
        return tr("The pictures are being converted.");
    if (inputList->count() == 0)
        return tr("Add the pictures to convert: files, or the pictures of a folder.");
    if (outputField->text().trimmed().isEmpty())
        return tr("Choose the folder the converted pictures go to.");
    if (!QFileInfo(outputField->text()).isDir())
        return tr("%1 is no folder.").arg(outputField->text());
    return QString();
}

void BatchDialog::updateActions()
{
    const QString problem = convertProblem();
    convertButton->setEnabled(problem.isEmpty());
    convertButton->setToolTip(problem);
    cancelButton->setEnabled(busy);
    cancelButton->setToolTip(busy ? tr("Leave the pictures not yet started; those under way finish.")
                                  : tr("Nothing is being converted."));
    closeButton->setEnabled(!busy);
    closeButton->setToolTip(busy ? tr("Cancel the batch first.") : QString());
    for (QWidget *choice : std::initializer_list<QWidget *>{addFilesButton, addFolderButton, outputField, outputButton,
                                                           kindBox, inputList})
        choice->setEnabled(!busy);
    removeButton->setEnabled(!busy && !inputList->selectedItems().isEmpty());
    removeButton->setToolTip(removeButton->isEnabled() ? QString() : tr("Select the pictures to leave out."));
}

void BatchDialog::start()
{
    if (!convertProblem().isEmpty())
        return;
    formlib::settings()->setValue(folderKey, outputField->text());
    formlib::settings()->setValue(kindsKey, kindBox->currentIndex());
    std::vector<pipeline::SaveKind> kinds;
    // Both passes this test and the next, so it gives two kinds; the other choices fail one of
    // them.
    if (kindBox->currentIndex() != Bitmaps)
        kinds.push_back(pipeline::SaveKind::DevicePicture);
    if (kindBox->currentIndex() != DevicePictures)
        kinds.push_back(pipeline::SaveKind::Bitmap);
    converter::Settings batch;
    for (const QString &file : inputs())
        batch.inputs.push_back(QFile::encodeName(file).toStdString());
    batch.output = QFile::encodeName(outputField->text()).toStdString();
    batch.outputIsDirectory = true;
    batch.conversion = settings;
    batch.jobs = jobs;

    busy = true;
    // Counts output files, not pictures: 3 pictures as both kinds make 6. The list is not empty
    // here, so the range is not 0 to 0.
    total = static_cast<int>(batch.inputs.size() * kinds.size());
    done = converted = refused = cancelledInputs = 0;
    progress->setRange(0, total);
    progress->setValue(0);
    refusalList->clear();
    summary->setText(tr("Converting %1 pictures\u2026").arg(batch.inputs.size()));
    updateActions();
    // Each batch gets a flag of its own, and the worker holds a share of it, so the flag lives as
    // long as either side needs it.
    cancelled = std::make_shared<std::atomic<bool>>(false);

    // One line for each input: refused, failed, or converted with a
    // warning about its device file name. Reported on the dialog's thread.
    struct Line {
        bool converted = false;
        bool cancelled = false;
        QStringList lines;
    };
    auto report = [this](const Line &line) {
        // The line is copied into the call, since the worker's own may be gone by the time the
        // dialog handles it. Without a queued call, the counters and widgets would be changed from
        // the worker's side.
        QMetaObject::invokeMethod(this, [this, line] {
            // The bar shows what was done; what Cancel left is not.
            if (!line.cancelled)
                ++done;
            if (line.converted)
                ++converted;
            else if (line.cancelled)
                ++cancelledInputs;
            else
                ++refused;
            // After a Cancel the bar stays short of the end: of 6 files with 2 left, it stops at
            // 4.
            progress->setValue(done);
            refusalList->addItems(line.lines);
        }, Qt::QueuedConnection);
    };
    // Settings, kinds and flag are captured by copy, so the worker reads no widget and a later
    // change in the dialog cannot reach it.
    watcher.setFuture(QtConcurrent::run([this, batch, kinds, report, stop = cancelled] {
        for (const pipeline::SaveKind kind : kinds) {
            converter::Settings one = batch;
            one.kind = kind;
            // Nothing thrown may reach the event loop: what cannot even be
            // planned is every input's failure.
            try {
                // Tested before each kind is planned. After a Cancel during the first of two
                // kinds, 3 pictures give 3 more files counted as left.
                if (*stop) {
                    for (std::size_t i = 0; i < one.inputs.size(); ++i)
                        report(Line{false, true, {}});
                    continue;
                }
                const converter::BatchPlan plan = converter::planBatch(one);
                for (std::size_t i = 0; i < one.inputs.size(); ++i)
                    if (!plan.refusals[i].empty())
                        report(Line{false, false, {fileNameText(one.inputs[i] + ": " + plan.refusals[i])}});
                converter::convertPlanned(
                    one, plan,
                    [&](std::size_t, const converter::BatchResult &result) {
                        Line line{result.converted, result.cancelled, {}};
                        for (const std::string &text : result.lines)
                            line.lines << fileNameText(text);
                        report(line);
                    },
                    stop.get());
            } catch (const std::exception &error) {
                // The catch sits inside the loop, so a failure with one kind still lets the next
                // one run, and finished is still called.
                report(Line{false, false, {QString::fromUtf8(error.what())}});
            }
        }
        // Qt delivers queued calls to one object in the order they were posted, so reports posted
        // earlier are counted before busy is cleared.
        QMetaObject::invokeMethod(this, [this] { finished(); }, Qt::QueuedConnection);
    }));
}

// Only raises the flag: busy stays true and Close stays greyed until the worker has ended and
// finished has run.
void BatchDialog::cancel()
{
    if (!busy || !cancelled)
        return;
    *cancelled = true;
    summary->setText(tr("Cancelling: the pictures under way finish\u2026"));
}

void BatchDialog::finished()
{
    busy = false;
    progress->setValue(done);
    // With 6 files, 1 refused and 2 left, the text reads "3 of 6 files written; 1 refused (below);
    // 2 left by Cancel."
    QString text = tr("%1 of %2 files written").arg(converted).arg(total);
    if (refused)
        text += tr("; %1 refused (below)").arg(refused);
    if (cancelledInputs)
        text += tr("; %1 left by Cancel").arg(cancelledInputs);
    summary->setText(text + ".");
    updateActions();
}

void BatchDialog::waitForFinished()
{
    // The worker's end is not enough: its reports and the call of finished may still be queued,
    // and the event loop has to deliver them. The loop below ends when finished clears busy.
    watcher.waitForFinished();
    while (busy)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void BatchDialog::reject()
{
    // Escape and the close box while pictures are converted cancel them.
    if (busy) {
        cancel();
        return;
    }
    QDialog::reject();
}

void BatchDialog::execute()
{
    formlib::Modals::current().showModal(*this);
}
