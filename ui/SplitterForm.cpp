#include "SplitterForm.h"

#include "ui_SplitterForm.h"

#include "FontAdjust.h"
#include "Infofenster.h"
#include "SavedEntries.h"
#include "SplitThread.h"

#include "ByteString.h"
#include "Exceptions.h"
#include "FileSystem.h"
#include "PreprocessLog.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QUrl>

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

// The first local file a drag carries; empty when it carries none.
QString DraggedFile(const QMimeData* Data)
{
    if (Data && Data->hasUrls())
        for (const QUrl& Url : Data->urls())
            if (Url.isLocalFile())
                return Url.toLocalFile();
    return {};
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
    FConfirmCancel = [this] {
        std::unique_ptr<QMessageBox> Box(CreateCancelBox(this));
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

    // The edits take dropped text themselves; dropped files are routed here.
    setAcceptDrops(true);
    for (QLineEdit* Edit : {ui->LogfileEdit, ui->DomainEdit, ui->OutputFileEdit, ui->ProviderComboBox->lineEdit()})
        Edit->installEventFilter(this);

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
    delete FSplitThread; // cancels and joins a run still going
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
    if (FSplitThread) {
        if (!FConfirmCancel()) {
            Event->ignore();
            return;
        }
        // The run may have ended while the question was open. If not, its
        // end is awaited here and handled as any cancelled run, so the window
        // closes with no thread left behind.
        if (FSplitThread) {
            FSplitThread->Cancel();
            FSplitThread->wait();
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        }
    }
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
    if (FSplitThread) {
        // The button reads "Cancel" now. It stays disabled until the run has
        // noticed, which takes at most one chunk.
        FSplitThread->Cancel();
        ui->SplitBtn->setEnabled(false);
        return;
    }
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
            // The old file stays until the run replaces it, and stays as it
            // was when the run fails or is cancelled.
            if (!FConfirmOverwrite(ui->OutputFileEdit->text()))
                return;
        }

        const std::string Domain = Trim(ToBytes(ui->DomainEdit->text()));
        ui->DomainEdit->setText(FromBytes(Domain));

        auto Job = std::make_unique<TPreprocessLog>();
        const int Provider = ui->ProviderComboBox->currentIndex();
        if (Provider != 2) {
            Job->FFilterDomain = true;
            if (Provider == 0)
                Job->FProvider = "1und1";
            else if (Provider == 1)
                Job->FProvider = "hosteurope";
            else if (Provider == 3)
                Job->FProvider = "vhost";
            Job->FMixDomains = ui->MixDomainsCheck->isChecked();
            Job->FRemoveDomain = ui->RemoveDomainBox->isChecked();
        }
        Job->FCompressOutput = ui->CompressOutputBox->isChecked();
        Job->FRemoveDomainInRequest = ui->RemoveDomainInRequest->isChecked();
        Job->FRequestDomains = {Domain};

        // Everything the run needs is in the job now; from here on the window
        // only hears from it through these two queued signals.
        FSplitThread = new TSplitThread(std::move(Job), InputFile, OutputFile, Domain, this);
        connect(FSplitThread, &TSplitThread::Progress, this, &TSplitterForm::SplitThreadProgress,
                Qt::QueuedConnection);
        connect(FSplitThread, &TSplitThread::Finished, this, &TSplitterForm::SplitThreadFinished,
                Qt::QueuedConnection);
        ShowRunning(true);
        // A pipe or FIFO tells no size: the bar shows that the run is busy
        // from the start instead of standing at 0% until the first chunk.
        if (!IsRegularFile(InputFile))
            ui->ProgressBar->setRange(0, 0);
        FSplitThread->start();
    } catch (const std::exception& E) {
        ShowException(E);
    }
}

void TSplitterForm::SplitThreadProgress(int Percent)
{
    if (Percent < 0) {
        ui->ProgressBar->setRange(0, 0); // the size is unknown: a busy bar
    } else {
        ui->ProgressBar->setRange(0, 100);
        ui->ProgressBar->setValue(Percent);
    }
}

// The last signal of a run: the thread is ending, so joining it is quick.
void TSplitterForm::SplitThreadFinished(const TSplitOutcome& Outcome)
{
    delete FSplitThread;
    FSplitThread = nullptr;
    ShowRunning(false);
    try {
        if (Outcome.Failure)
            std::rethrow_exception(Outcome.Failure);
        ui->TimeLabel->setText(QStringLiteral("Time: %1 ms").arg(Outcome.ElapsedMs));
        ui->AnalRecLabel->setText(QStringLiteral("Analysed Records: %1").arg(Outcome.AnalysedRecords));
        ui->FoundLabel->setText(QStringLiteral("Found Records: %1").arg(Outcome.FoundRecords));
        ui->RemovedDomainsLbl->setText(QStringLiteral("Removed Domains: %1").arg(Outcome.RemovedDomains));
    } catch (const EAbort&) {
        // Cancelled by the user: nothing to report, the labels keep their zeros.
    } catch (const std::exception& E) {
        ShowException(E);
    }
}

// While a run goes, the progress bar takes the place of the results, Split
// becomes Cancel, and nothing that describes the run can change.
void TSplitterForm::ShowRunning(bool Running)
{
    for (QWidget* Panel : {ui->Panel1, ui->Panel2, ui->Panel4})
        Panel->setEnabled(!Running);
    for (QWidget* Label : {ui->AnalRecLabel, ui->FoundLabel, ui->RemovedDomainsLbl, ui->TimeLabel})
        Label->setVisible(!Running);
    ui->ProgressBar->setRange(0, 100);
    ui->ProgressBar->setValue(0);
    ui->ProgressBar->setVisible(Running);
    ui->SplitBtn->setText(Running ? QStringLiteral("Cancel") : QStringLiteral("Split"));
    ui->SplitBtn->setEnabled(true);
    setAcceptDrops(!Running);
}

void TSplitterForm::ExitBtnClick()
{
    close(); // asks first when a run is going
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

// A drag that carries a local file and may copy it names a file for Target;
// any other drag is left to the widget it is over. Nothing is taken while a
// run goes.
bool TSplitterForm::FileDragEvent(QEvent* Event, QLineEdit* Target)
{
    const QEvent::Type Type = Event->type();
    if (Type != QEvent::DragEnter && Type != QEvent::DragMove && Type != QEvent::Drop)
        return false;
    auto* Drag = static_cast<QDropEvent*>(Event); // the base of all three
    const QString File = DraggedFile(Drag->mimeData());
    if (FSplitThread || File.isEmpty() || !(Drag->possibleActions() & Qt::CopyAction))
        return false;
    // Copy: only the name is taken, the file stays where it is.
    Drag->setDropAction(Qt::CopyAction);
    Drag->accept();
    if (Type == QEvent::Drop)
        Target->setText(File);
    return true;
}

bool TSplitterForm::eventFilter(QObject* Watched, QEvent* Event)
{
    QLineEdit* Target = Watched == ui->OutputFileEdit ? ui->OutputFileEdit : ui->LogfileEdit;
    return FileDragEvent(Event, Target) || QWidget::eventFilter(Watched, Event);
}

void TSplitterForm::dragEnterEvent(QDragEnterEvent* Event)
{
    if (!FileDragEvent(Event, ui->LogfileEdit))
        Event->ignore();
}

void TSplitterForm::dragMoveEvent(QDragMoveEvent* Event)
{
    if (!FileDragEvent(Event, ui->LogfileEdit))
        Event->ignore();
}

void TSplitterForm::dropEvent(QDropEvent* Event)
{
    if (!FileDragEvent(Event, ui->LogfileEdit))
        Event->ignore();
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

QMessageBox* TSplitterForm::CreateCancelBox(QWidget* Parent)
{
    auto* Box = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm"),
                                QStringLiteral("Cancel the running split?"), QMessageBox::Yes | QMessageBox::No,
                                Parent);
    // A slip of the Enter key must not throw away a long run.
    Box->setDefaultButton(QMessageBox::No);
    Box->setEscapeButton(QMessageBox::No);
    return Box;
}
