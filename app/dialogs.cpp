#include "colors_unit.h"
#include "formlib.h"
#include "grayscalefactors_unit.h"
#include "platform/runtime.h"

#include <QKeyEvent>

TFrmGrayscaleFactors* FrmGrayscaleFactors = nullptr;
TFrmColors* FrmColors = nullptr;

namespace {

// Fixed single border, close box only, Tahoma 11 pixels.
void setUpDialog(QDialog& dialog, const char* caption, int width, int height)
{
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint);
    QFont font("Tahoma");
    font.setPixelSize(11);
    dialog.setFont(font);
    dialog.setFixedSize(width, height);
    dialog.setModal(true);
}

void centreOverOwner(QDialog& dialog)
{
    if (QWidget* owner = dialog.parentWidget())
        dialog.move(owner->geometry().center() - dialog.rect().center());
}

QPushButton* button(QWidget* parent, const char* caption, int left, int top)
{
    auto* b = new QPushButton(caption, parent);
    b->setGeometry(left, top, 75, 25);
    b->setAutoDefault(false);
    return b;
}

} // namespace

TFrmGrayscaleFactors::TFrmGrayscaleFactors(QWidget* owner) : QDialog(owner)
{
    setUpDialog(*this, "Grayscale factors", 178, 160);
    auto label = [this](const char* text, int left, int top) {
        auto* l = new QLabel(text, this);
        l->move(left, top);
        l->adjustSize();
        return l;
    };
    auto edit = [this](int top) {
        auto* e = new QLineEdit(this);
        e->setGeometry(112, top, 58, 21);
        return e;
    };
    Label1 = label("Blue color factor:", 8, 16);
    EdtBlueFactor = edit(13);
    Label2 = label("Green color factor:", 8, 48);
    EdtGreenFactor = edit(45);
    Label3 = label("Red color factor:", 8, 81);
    EdtRedFactor = edit(78);
    BtnCancel = button(this, "Cancel", 8, 127);
    BtnOK = button(this, "OK", 95, 127);
    BtnOK->setDefault(true);
    setTabOrder(EdtBlueFactor, EdtGreenFactor);
    setTabOrder(EdtGreenFactor, EdtRedFactor);
    setTabOrder(EdtRedFactor, BtnCancel);
    setTabOrder(BtnCancel, BtnOK);
    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
}

bool TFrmGrayscaleFactors::execute(kgraph::grayfactors_t& factors)
{
    EdtBlueFactor->setText(QString::fromStdString(platform::Format("%3.3f", static_cast<double>(factors.blue))));
    EdtGreenFactor->setText(QString::fromStdString(platform::Format("%3.3f", static_cast<double>(factors.green))));
    EdtRedFactor->setText(QString::fromStdString(platform::Format("%3.3f", static_cast<double>(factors.red))));
    accepted = false;
    centreOverOwner(*this);
    EdtBlueFactor->setFocus();
    formlib::Modals::current().showModal(*this);
    if (accepted) {
        // Each field is stored as soon as it is read: a field that is not a
        // number stops here with the earlier ones already changed.
        factors.blue = static_cast<float>(platform::StrToFloat(EdtBlueFactor->text().toStdString()));
        factors.green = static_cast<float>(platform::StrToFloat(EdtGreenFactor->text().toStdString()));
        factors.red = static_cast<float>(platform::StrToFloat(EdtRedFactor->text().toStdString()));
        kgraph::normalizeGrayfactors(factors);
    }
    return accepted;
}

void TFrmGrayscaleFactors::BtnOKClick()
{
    accepted = true;
    close();
}

void TFrmGrayscaleFactors::BtnCancelClick()
{
    close();
}

void TFrmGrayscaleFactors::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QDialog::keyPressEvent(event);
}

TFrmColors::TFrmColors(QWidget* owner) : QDialog(owner)
{
    setUpDialog(*this, "Grayscale colors", 242, 193);
    QStringList keys;
    for (int level = 0; level < 8; ++level)
        keys << QStringLiteral("Color %1").arg(level);
    VleColors = new formlib::ValueListEditor(this, "Color", "Byte value", keys);
    VleColors->setGeometry(8, 8, 133, 177);
    VleColors->setColumnWidth(0, 60);
    VleColors->setColumnWidth(1, 67);
    BtnDefault = button(this, "Default", 159, 8);
    BtnCancel = button(this, "Cancel", 159, 129);
    BtnOK = button(this, "OK", 159, 160);
    BtnOK->setDefault(true);
    setTabOrder(VleColors, BtnOK);
    setTabOrder(BtnOK, BtnCancel);
    setTabOrder(BtnCancel, BtnDefault);
    connect(BtnDefault, &QPushButton::clicked, this, [this] { BtnDefaultClick(); });
    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
}

bool TFrmColors::execute(kgraph::colortable_t& table)
{
    showTable(table);
    accepted = false;
    centreOverOwner(*this);
    VleColors->setFocus();
    formlib::Modals::current().showModal(*this);
    if (accepted)
        storeTable(table);
    return accepted;
}

void TFrmColors::showTable(const kgraph::colortable_t& table)
{
    const RGBQUAD* entries = kgraph::colortableEntries(table);
    for (int level = 0; level < 8; ++level)
        VleColors->setValue(level + 1, QString::number(entries[level].rgbBlue));
}

void TFrmColors::storeTable(kgraph::colortable_t& table)
{
    RGBQUAD* entries = kgraph::colortableEntries(table);
    for (int level = 0; level < 8; ++level) {
        const auto value = static_cast<BYTE>(platform::StrToIntDef(VleColors->value(level + 1).toStdString(), 0));
        entries[level].rgbRed = value;
        entries[level].rgbGreen = value;
        entries[level].rgbBlue = value;
    }
}

void TFrmColors::BtnDefaultClick()
{
    auto defaults = kgraph::resetColortable(kgraph::createColortable(8));
    showTable(*defaults.get());
}

void TFrmColors::BtnOKClick()
{
    // A value still being typed counts.
    VleColors->commitEditing();
    accepted = true;
    close();
}

void TFrmColors::BtnCancelClick()
{
    close();
}

void TFrmColors::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QDialog::keyPressEvent(event);
}
