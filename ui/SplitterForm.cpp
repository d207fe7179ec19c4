#include "SplitterForm.h"

#include "ui_SplitterForm.h"

#include "FontAdjust.h"
#include "Infofenster.h"
#include "SavedEntries.h"

#include "ByteString.h"
#include "Exceptions.h"
#include "FileSystem.h"
#include "PreprocessLog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <memory>

namespace {

// File names and the domain travel to the engine as bytes of the local
// 8-bit encoding.
std::string ToBytes(const QString& Text)
{
    return Text.toLocal8Bit().toStdString();
}

QString FromBytes(const std::string& Bytes)
{
    return QString::fromLocal8Bit(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

// The controls whose state is remembered between runs.
TEntryControls EntryControls(TSplitterForm* Form)
{
    const Ui::TSplitterForm* U = Form->ui;
    return {Form, U->LogfileEdit, U->ProviderComboBox, U->DomainEdit, U->OutputFileEdit,
            U->CompressOutputBox, U->RemoveDomainBox, U->MixDomainsCheck, U->RemoveDomainInRequest};
}

} // namespace

// ---------------------------------------------------------------------------

TWrapCheckBox::TWrapCheckBox(QWidget* Parent)
    : QCheckBox(Parent)
{
}

void TWrapCheckBox::paintEvent(QPaintEvent* /*Event*/)
{
    QStylePainter Painter(this);
    QStyleOptionButton Option;
    initStyleOption(&Option);

    QStyleOptionButton Indicator = Option;
    Indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &Option, this);
    Painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, Indicator);

    const QRect TextRect = style()->subElementRect(QStyle::SE_CheckBoxContents, &Option, this);
    const int Flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
    Painter.drawItemText(TextRect, Flags, Option.palette, isEnabled(), text(), QPalette::WindowText);

    if (Option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect Focus;
        Focus.initFrom(this);
        Focus.rect = fontMetrics().boundingRect(TextRect, Flags, text()).adjusted(-1, 0, 1, 0) & rect();
        Painter.drawPrimitive(QStyle::PE_FrameFocusRect, Focus);
    }
}

bool TWrapCheckBox::hitButton(const QPoint& Pos) const
{
    return rect().contains(Pos);
}

// ---------------------------------------------------------------------------

TSplitterForm::TSplitterForm(QWidget* Parent)
    : QWidget(Parent)
    , ui(new Ui::TSplitterForm)
    , OpenDialog(nullptr)
{
    // The design font "MS Sans Serif" is not found on Linux desktops; its
    // nearest match there is a narrow sans serif, in which every caption fits
    // the bounds of its control.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Nimbus Sans Narrow"), QStringLiteral("Liberation Sans Narrow"),
                                QStringLiteral("Arial Narrow"), QStringLiteral("DejaVu Sans Condensed")});
    ui->setupUi(this);
    CreateParams();
    setFixedSize(362, 466);

    // No entry is selected at start; the box shows the first provider's name.
    ui->ProviderComboBox->setCurrentIndex(-1);
    ui->ProviderComboBox->setEditText(QStringLiteral("1&1"));

    LoadGlyphs();

    OpenDialog = new QFileDialog(this);
    OpenDialog->setFileMode(QFileDialog::AnyFile);
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);

    FConfirmOverwrite = [this](const QString& FileName) {
        std::unique_ptr<QMessageBox> Box(CreateConfirmBox(this, FileName));
        return Box->exec() == QMessageBox::Yes;
    };
    FExecuteOpenDialog = [this] { return OpenDialog->exec() == QDialog::Accepted; };
    FShowErrorBox = [this](const QString& Text) {
        std::unique_ptr<QMessageBox> Box(CreateErrorBox(this, Text));
        Box->exec();
    };

    connect(ui->SplitBtn, &QPushButton::clicked, this, &TSplitterForm::SplitBtnClick);
    connect(ui->ExitBtn, &QPushButton::clicked, this, &TSplitterForm::ExitBtnClick);
    connect(ui->AboutBtn, &QPushButton::clicked, this, &TSplitterForm::AboutBtnClick);
    connect(ui->LogfileDialogBtn, &QToolButton::clicked, this, &TSplitterForm::LogfileDialogBtnClick);
    connect(ui->OutputFileDialogBtn, &QToolButton::clicked, this, &TSplitterForm::OutputFileDialogBtnClick);

    try {
        FormCreate();
    } catch (const std::exception& E) {
        // Shown once the event loop runs, over the window that still opens.
        const std::string Message = E.what();
        QMetaObject::invokeMethod(this, [this, Message] { ShowError(Message); }, Qt::QueuedConnection);
    }
}

TSplitterForm::~TSplitterForm()
{
    delete ui;
}

// A normal top-level window with a title bar, system menu, minimise and
// maximise buttons. It is never a tool window, so it gets its own taskbar
// entry.
void TSplitterForm::CreateParams()
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
}

void TSplitterForm::LoadGlyphs()
{
    Q_INIT_RESOURCE(glyphs);
    Q_INIT_RESOURCE(program);

    // The program's icon in the title bar and the taskbar; the About windows
    // show it too. It is the icon the desktop entry names.
    QIcon ProgramIcon;
    ProgramIcon.addFile(QStringLiteral(":/program/varnbrook-48.png"));
    ProgramIcon.addFile(QStringLiteral(":/program/varnbrook-256.png"));
    setWindowIcon(ProgramIcon);

    // The Split glyph holds two 16x16 images side by side: normal and disabled.
    const QPixmap SplitStrip(QStringLiteral(":/glyphs/split.xpm"));
    const int Side = SplitStrip.height();
    QIcon SplitIcon;
    SplitIcon.addPixmap(SplitStrip.copy(0, 0, Side, Side), QIcon::Normal);
    SplitIcon.addPixmap(SplitStrip.copy(Side, 0, Side, Side), QIcon::Disabled);
    ui->SplitBtn->setIcon(SplitIcon);

    ui->ExitBtn->setIcon(QIcon(QStringLiteral(":/glyphs/exit.xpm")));
    ui->AboutBtn->setIcon(QIcon(QStringLiteral(":/glyphs/about.xpm")));
    const QIcon Folder(QStringLiteral(":/glyphs/folder.xpm"));
    ui->LogfileDialogBtn->setIcon(Folder);
    ui->OutputFileDialogBtn->setIcon(Folder);
}

void TSplitterForm::FormCreate()
{
    AdjustFormFont(this);
    FitCaptions(this);
    // The taskbar entry: this window is top-level and already owns its entry
    // on the desktop; there is no hidden application window whose entry would
    // have to be moved here.
    LoadSavedEntries(EntryControls(this));
}

void TSplitterForm::FormClose(QCloseEvent* /*Event*/)
{
    StoreSavedEntries(EntryControls(this));
}

void TSplitterForm::closeEvent(QCloseEvent* Event)
{
    try {
        FormClose(Event);
    } catch (const std::exception& E) {
        // The entries are lost for this time, but the window closes all the
        // same: a store that cannot be written must not keep the user from
        // ever leaving the program.
        ShowException(E);
    }
}

void TSplitterForm::SplitBtnClick()
{
    try {
        ui->AnalRecLabel->setText(QStringLiteral("Analysed Records: 0"));
        ui->FoundLabel->setText(QStringLiteral("Found Records: 0"));
        ui->RemovedDomainsLbl->setText(QStringLiteral("Removed Domains: 0"));
        ui->TimeLabel->setText(QStringLiteral("Time: 0 ms"));

        const std::string InputFile = ToBytes(ui->LogfileEdit->text());
        if (!FileExists(InputFile)) {
            ShowError("File " + InputFile + " does not exist.");
            return;
        }

        if (ui->CompressOutputBox->isChecked() && !TPreprocessLog::IsGZipName(ToBytes(ui->OutputFileEdit->text())))
            ui->OutputFileEdit->setText(ui->OutputFileEdit->text() + QStringLiteral(".gz"));

        const std::string OutputFile = ToBytes(ui->OutputFileEdit->text());
        if (FileExists(OutputFile)) {
            // Overwriting would delete the input before it is read.
            if (SameFile(InputFile, OutputFile)) {
                ShowError("Input and output are the same file.");
                return;
            }
            if (!FConfirmOverwrite(ui->OutputFileEdit->text()))
                return;
            // A file that cannot be deleted is reported by the run when it
            // cannot create the output.
            DeleteFile(OutputFile);
        }

        const std::string Domain = Trim(ToBytes(ui->DomainEdit->text()));
        ui->DomainEdit->setText(FromBytes(Domain));

        TPreprocessLog Job;
        const int Provider = ui->ProviderComboBox->currentIndex();
        if (Provider != 2) {
            Job.FFilterDomain = true;
            if (Provider == 0)
                Job.FProvider = "1und1";
            else if (Provider == 1)
                Job.FProvider = "hosteurope";
            Job.FMixDomains = ui->MixDomainsCheck->isChecked();
            Job.FRemoveDomain = ui->RemoveDomainBox->isChecked();
        }
        Job.FCompressOutput = ui->CompressOutputBox->isChecked();
        Job.FRemoveDomainInRequest = ui->RemoveDomainInRequest->isChecked();
        Job.FRequestDomain = Domain;

        {
            // The run blocks the window; the cursor says so until it ends,
            // also when it fails.
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            const std::unique_ptr<void, void (*)(void*)> RestoreCursor(
                this, [](void*) { QGuiApplication::restoreOverrideCursor(); });
            Job.Run(InputFile, OutputFile, Domain);
        }

        ui->TimeLabel->setText(QStringLiteral("Time: %1 ms").arg(Job.FElapsedMs));
        ui->AnalRecLabel->setText(QStringLiteral("Analysed Records: %1").arg(Job.FAnalysedRecords));
        ui->FoundLabel->setText(QStringLiteral("Found Records: %1").arg(Job.FFoundRecords));
        ui->RemovedDomainsLbl->setText(QStringLiteral("Removed Domains: %1").arg(Job.FRemovedDomains));
    } catch (const std::exception& E) {
        ShowException(E);
    }
}

void TSplitterForm::ExitBtnClick()
{
    close();
}

void TSplitterForm::AboutBtnClick()
{
    // Shows itself and frees itself when closed; any still open when the
    // main window goes are destroyed with it.
    new TInfofenster(this);
}

void TSplitterForm::LogfileDialogBtnClick()
{
    DialogBtnClick(ui->LogfileEdit);
}

void TSplitterForm::OutputFileDialogBtnClick()
{
    DialogBtnClick(ui->OutputFileEdit);
}

void TSplitterForm::DialogBtnClick(QLineEdit* Edit)
{
    if (DirectoryExists(ToBytes(Edit->text())))
        OpenDialog->setDirectory(Edit->text());
    if (!FExecuteOpenDialog())
        return;
    const QStringList Chosen = OpenDialog->selectedFiles();
    if (!Chosen.isEmpty())
        Edit->setText(Chosen.first());
}

// ---------------------------------------------------------------------------

std::string TSplitterForm::WithFullStop(std::string Message)
{
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
        Message += '.';
    return Message;
}

void TSplitterForm::ShowError(const std::string& Message)
{
    FShowErrorBox(FromBytes(WithFullStop(Message)));
}

void TSplitterForm::ShowException(const std::exception& E)
{
    ShowError(E.what());
}

QMessageBox* TSplitterForm::CreateErrorBox(QWidget* Parent, const QString& Text)
{
    auto* Box = new QMessageBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), Text,
                                QMessageBox::Ok, Parent);
    Box->setDefaultButton(QMessageBox::Ok);
    Box->setEscapeButton(QMessageBox::Ok);
    return Box;
}

QMessageBox* TSplitterForm::CreateConfirmBox(QWidget* Parent, const QString& FileName)
{
    auto* Box = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm"),
                                QStringLiteral("File %1 already exists. Overwrite?").arg(FileName),
                                QMessageBox::Yes | QMessageBox::No, Parent);
    Box->setDefaultButton(QMessageBox::Yes);
    Box->setEscapeButton(QMessageBox::No);
    return Box;
}
