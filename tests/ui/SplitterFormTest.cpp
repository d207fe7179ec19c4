// The main window, driven through its real widgets over real files.
#include "SplitterForm.h"
#include "TempSettings.h"
#include "ui_SplitterForm.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace {

// A "1und1" log: the domain column follows the byte count.
const QByteArray OneAndOneLog =
    "1.2.3.4 - - [10/Oct/2023:13:55:36 +0200] \"GET http://www.example.com/a HTTP/1.1\" 200 1234 www.example.com \"-\" \"UA\"\n"
    "1.2.3.5 - - [10/Oct/2023:13:55:37 +0200] \"GET /b HTTP/1.1\" 200 99 other.org \"-\" \"UA\"\n"
    "\n"
    "1.2.3.6 - - [10/Oct/2023:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 0 example.com \"-\" \"UA\"\n";

// A "hosteurope" log: the domain is the last field, quoted.
const QByteArray HostEuropeLog =
    "1.2.3.4 - - [10/Oct/2023:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 1234 \"-\" \"UA\" \"www.example.com\"\n"
    "1.2.3.5 - - [10/Oct/2023:13:55:37 +0200] \"GET /b HTTP/1.1\" 200 99 \"-\" \"UA\" \"other.org\"\n";

// Ends every line with CRLF, the last one included, because the expected outputs in these tests
// use CRLF line ends; an empty list gives an empty array.
QByteArray Lines(const QList<QByteArray>& List)
{
    QByteArray Text;
    for (const QByteArray& Line : List)
        Text += Line + "\r\n";
    return Text;
}

// A missing file yields a marker text instead of an empty array, so it can never compare equal to
// an expected empty output.
QByteArray ReadFile(const QString& Name)
{
    QFile File(Name);
    if (!File.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return File.readAll();
}

// QVERIFY and QCOMPARE here record a failure against the running test and return from this helper
// only.
void WriteFile(const QString& Name, const QByteArray& Data)
{
    QFile File(Name);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Data), Data.size());
}

// Decompresses with the gzip program.
QByteArray Gunzip(const QString& Name)
{
    // -dc decompresses to standard output, which is what is returned; a gzip that fails or times
    // out yields a marker text that matches no expected output.
    QProcess Gzip;
    Gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), Name});
    if (!Gzip.waitForFinished() || Gzip.exitCode() != 0)
        return QByteArray("<gzip failed>");
    return Gzip.readAllStandardOutput();
}

// Data compressed by Program ("zstd", "xz", "bzip2") with its -c.
QByteArray Compressed(const QString& Program, const QByteArray& Data)
{
    // With -c the program reads standard input and writes the compressed data to standard output.
    QProcess Packer;
    Packer.start(Program, {QStringLiteral("-c")});
    Packer.write(Data);
    // Closing the write channel gives the program end of input; without it the program would wait
    // for more data and waitForFinished would time out.
    Packer.closeWriteChannel();
    if (!Packer.waitForFinished() || Packer.exitCode() != 0)
        return QByteArray("<" + Program.toUtf8() + " failed>");
    return Packer.readAllStandardOutput();
}

// The files inside Folder this process holds open. Only these count: the
// toolkit's own threads open and close descriptors of their own at any time.
QStringList OpenFilesIn(const QString& Folder)
{
    // The folder is made canonical because the targets under /proc/self/fd are resolved paths, and
    // the trailing slash keeps a sibling such as "/tmp/abcd" from matching "/tmp/abc".
    const QString Prefix = QDir(Folder).canonicalPath() + QLatin1Char('/');
    QStringList Open;
    // Each entry under /proc/self/fd is a symbolic link named after a descriptor, pointing at the
    // file it holds open; only targets inside Folder are collected.
    for (const QFileInfo& Descriptor :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        if (Descriptor.symLinkTarget().startsWith(Prefix))
            Open << Descriptor.symLinkTarget();
    return Open;
}

// The four result labels after a run that produced nothing (refused, failed or cancelled), in the
// order ResultTexts returns them.
const QStringList ZeroTexts = {"Analysed Records: 0", "Found Records: 0", "Removed Domains: 0", "Time: 0 ms"};

// Records of www.example.com in the "1und1" layout, about 128 MB of text in
// a gzip file of one member per MiB (each the same, so gzip runs only once):
// split into gzip output, it lasts around a second, long enough to watch the
// run and to cancel it midway. Made once per test program.
constexpr int BlockLines = 7500;
constexpr int LargeLogMembers = 128;

// The static folder lives until the program ends, so the file is built on the first call and later
// calls return the same name at once; any failure returns an empty string, which callers check.
QString LargeLog()
{
    static QTemporaryDir Folder;
    const QString Name = Folder.filePath(QStringLiteral("large.log.gz"));
    if (QFile::exists(Name))
        return Name;
    QByteArray Block;
    char Line[256];
    // I % 250 keeps the third address octet in 0..249 and I % 9000 varies the byte count; every
    // line stays well under the 256-byte buffer.
    for (int I = 0; I < BlockLines; ++I) {
        const int Length = std::snprintf(Line, sizeof Line,
                                         "10.0.%d.7 - - [10/Oct/2023:13:55:36 +0200] \"GET /page/%d HTTP/1.1\" 200 %d "
                                         "www.example.com \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n",
                                         I % 250, I, I % 9000);
        // snprintf returns the length it wrote, since no line reaches the buffer size, so exactly
        // that many bytes are appended.
        Block.append(Line, Length);
    }
    QProcess Gzip;
    // The block is compressed once; the same member is then written 128 times, and concatenated
    // gzip members decompress to the block repeated.
    Gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c")});
    Gzip.write(Block);
    Gzip.closeWriteChannel();
    if (!Gzip.waitForFinished() || Gzip.exitCode() != 0)
        return QString();
    const QByteArray Member = Gzip.readAllStandardOutput();
    QFile File(Name);
    if (!File.open(QIODevice::WriteOnly))
        return QString();
    for (int I = 0; I < LargeLogMembers; ++I)
        if (File.write(Member) != Member.size())
            return QString();
    return Name;
}

// Drags Url onto the middle of Target and drops it there, through the
// toolkit's own routing of drag events; true when the drop was taken.
bool DropUrl(QWidget* Target, const QUrl& Url)
{
    // The MIME data lives on the stack for both events, which only point to it.
    QMimeData Data;
    Data.setUrls({Url});
    const QPoint Pos = Target->rect().center();
    const Qt::DropActions Actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // The enter event comes first because a widget takes a drop only after it has accepted the
    // drag entering it; a refused enter ends the attempt as it would with a real drag.
    QDragEnterEvent Enter(Pos, Actions, &Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Target, &Enter);
    if (!Enter.isAccepted())
        return false;
    QDropEvent Drop(QPointF(Pos), Actions, &Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Target, &Drop);
    // Counts as taken only when the drop was accepted as a copy.
    return Drop.isAccepted() && Drop.dropAction() == Qt::CopyAction;
}

} // namespace

// Each test gets a new form with its own settings location and folder; the form's dialog hooks are
// replaced, so no modal box ever waits for a user and every message is recorded instead.
class TSplitterFormTest : public QObject {
    Q_OBJECT

private:
    // Reset last in cleanup, after the form is deleted, so anything the form stores while it goes
    // still lands in the test's own settings location.
    std::unique_ptr<TTempSettings> FConfig;
    // Created in init and deleted in cleanup; all input and output files of a test live here.
    QTemporaryDir* FDir = nullptr;
    TSplitterForm* FForm = nullptr;
    // The form's own widgets, not owned by the test.
    Ui::TSplitterForm* ui = nullptr;
    // Texts passed to the error-box hook, in the order they came.
    QStringList FErrors;
    // File names the overwrite question was asked about.
    QStringList FQuestions;
    // The answer to the overwrite question; false unless a test sets it, so an existing output is
    // kept by default.
    bool FAnswer = false;
    // How often the cancel question was asked while closing during a run.
    int FCancelQuestions = 0;
    bool FCancelAnswer = false;

    QString Path(const QString& Name) const { return FDir->filePath(Name); }

    // Same order as ZeroTexts, so both compare as whole lists.
    QStringList ResultTexts() const
    {
        return {ui->AnalRecLabel->text(), ui->FoundLabel->text(), ui->RemovedDomainsLbl->text(),
                ui->TimeLabel->text()};
    }

    // Clicks Split and waits for the run, if one started, to end.
    bool Split()
    {
        // If the click starts no run, the wait ends at once.
        ui->SplitBtn->click();
        // qWaitFor keeps processing events while it polls, so results the run posts back are
        // handled; it returns false after 60 s.
        return QTest::qWaitFor([this] { return !FForm->IsSplitRunning(); }, 60000);
    }

    // Starts a run over the large log into out.log.gz and waits until it has
    // read a part of its input.
    bool StartLargeRun()
    {
        // An empty name means the large log could not be built.
        const QString Input = LargeLog();
        if (Input.isEmpty())
            return false;
        Prepare(Input, Path("out.log"), QStringLiteral("www.example.com"), true);
        // Index 0 selects the "1und1" layout the large log is written in.
        ui->ProviderComboBox->setCurrentIndex(0);
        ui->SplitBtn->click();
        // True only when the click started a run and the bar has left 0, meaning part of the input
        // has been read.
        return FForm->IsSplitRunning()
               && QTest::qWaitFor([this] { return ui->ProgressBar->value() > 0; }, 60000);
    }

    // The files the test's folder holds: the output, and any leftover of a run.
    QStringList FolderFiles() const
    {
        // Hidden and system entries are listed too, so a leftover file of any kind shows up;
        // entries come sorted by name.
        return QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // Whether the window is back at rest after a run: results shown, every
    // control usable again.
    void VerifyIdle()
    {
        // These are the states a run changes: a check failing here shows which one the run left
        // behind.
        QVERIFY(!FForm->IsSplitRunning());
        QVERIFY(!ui->ProgressBar->isVisible());
        for (QWidget* Label : {ui->AnalRecLabel, ui->FoundLabel, ui->RemovedDomainsLbl, ui->TimeLabel})
            QVERIFY(Label->isVisible());
        QCOMPARE(ui->SplitBtn->text(), QStringLiteral("Split"));
        const QList<QWidget*> Controls = {ui->SplitBtn, ui->LogfileEdit, ui->LogfileDialogBtn, ui->ProviderComboBox,
                                          ui->DomainEdit, ui->MixDomainsCheck, ui->RemoveDomainInRequest,
                                          ui->OutputFileEdit, ui->OutputFileDialogBtn, ui->RemoveDomainBox,
                                          ui->CompressOutputBox};
        for (QWidget* Control : Controls)
            QVERIFY2(Control->isEnabled(), qPrintable(Control->objectName()));
        // Drops are refused during a run and must be taken again afterwards.
        QVERIFY(FForm->acceptDrops());
    }

    // Fills the form for a run over Input into Output.
    void Prepare(const QString& Input, const QString& Output, const QString& Domain, bool Compress)
    {
        ui->LogfileEdit->setText(Input);
        ui->OutputFileEdit->setText(Output);
        ui->DomainEdit->setText(Domain);
        ui->CompressOutputBox->setChecked(Compress);
    }

private slots:
    // Window and message-box titles are compared against this name.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Varnbrook")); }

    void init()
    {
        // The window loads and stores its last entries: every test gets a
        // settings location of its own, so each starts from the designed
        // form and the user's real settings are never touched.
        FConfig = std::make_unique<TTempSettings>();
        // A settings location that could not be made stops the test before any form is created.
        QVERIFY(FConfig->IsValid());
        FDir = new QTemporaryDir;
        QVERIFY(FDir->isValid());
        FForm = new TSplitterForm;
        // Taken from the form so tests reach its widgets directly.
        ui = FForm->ui;
        FErrors.clear();
        FQuestions.clear();
        FAnswer = false;
        FCancelQuestions = 0;
        FCancelAnswer = false;
        // Each hook records its argument and returns the answer the test scripted, in place of a
        // modal box.
        FForm->FConfirmCancel = [this] {
            ++FCancelQuestions;
            return FCancelAnswer;
        };
        FForm->FShowErrorBox = [this](const QString& Text) { FErrors << Text; };
        FForm->FConfirmOverwrite = [this](const QString& Name) {
            FQuestions << Name;
            return FAnswer;
        };
        // No test opens the file dialog unless it installs a hook of its own; qFatal ends the
        // whole program rather than let a dialog hang it, and the return only gives the lambda its
        // bool result type.
        FForm->FExecuteOpenDialog = [] {
            qFatal("unexpected file dialog");
            return false;
        };
        // Shown so that isVisible on a child means something: every child of a hidden window
        // reports false.
        FForm->show();
    }

    void cleanup()
    {
        // The form goes first, before the folder it may still hold files in and before its
        // settings location.
        delete FForm;
        FForm = nullptr;
        delete FDir;
        FDir = nullptr;
        FConfig.reset();
    }

    // One row per designed widget: its object name, exact class, parent's object name, geometry
    // and text.
    void designedComponents_data()
    {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Kind");
        QTest::addColumn<QString>("Parent");
        QTest::addColumn<QRect>("Bounds");
        QTest::addColumn<QString>("Text");

        // The row tag is the widget's name, so a failure names the widget.
        auto Row = [](const char* Name, const char* Kind, const char* Parent, QRect Bounds, const char* Text) {
            QTest::newRow(Name) << Name << Kind << Parent << Bounds << QString::fromUtf8(Text);
        };
        Row("SplitBtn", "QPushButton", "TSplitterForm", {255, 10, 100, 30}, "Split");
        Row("ExitBtn", "QPushButton", "TSplitterForm", {255, 45, 100, 30}, "Exit");
        Row("AboutBtn", "QPushButton", "TSplitterForm", {255, 80, 100, 30}, "About...");
        Row("Panel1", "QFrame", "TSplitterForm", {5, 5, 240, 185}, "");
        // A zero width and height marks a label: only its position is compared.
        Row("Label1", "QLabel", "Panel1", {15, 10, 0, 0}, "Logfile:");
        Row("LogfileEdit", "QLineEdit", "Panel1", {10, 25, 191, 21}, "");
        Row("LogfileDialogBtn", "QToolButton", "Panel1", {210, 25, 23, 22}, "");
        Row("Label7", "QLabel", "Panel1", {15, 55, 0, 0}, "Provider:");
        Row("ProviderComboBox", "QComboBox", "Panel1", {10, 70, 191, 21}, "1&1");
        Row("Label2", "QLabel", "Panel1", {15, 100, 0, 0}, "Domain:");
        Row("DomainEdit", "QLineEdit", "Panel1", {10, 115, 191, 21}, "www.");
        Row("MixDomainsCheck", "TWrapCheckBox", "Panel1", {15, 150, 186, 26},
            "Filter www.domain.* and domain.* together");
        Row("Panel4", "QFrame", "TSplitterForm", {5, 200, 240, 40}, "");
        Row("RemoveDomainInRequest", "QCheckBox", "Panel4", {15, 13, 216, 17}, "Remove Domain in HTTP Request");
        Row("Panel2", "QFrame", "TSplitterForm", {5, 250, 240, 105}, "");
        Row("Label3", "QLabel", "Panel2", {15, 10, 0, 0}, "Output File:");
        Row("OutputFileEdit", "QLineEdit", "Panel2", {10, 25, 191, 21}, "");
        Row("OutputFileDialogBtn", "QToolButton", "Panel2", {210, 25, 23, 22}, "");
        Row("RemoveDomainBox", "QCheckBox", "Panel2", {10, 59, 226, 17}, "Remove Domain-Entry from Created Logfile");
        Row("CompressOutputBox", "QCheckBox", "Panel2", {10, 80, 221, 17}, "Compress Output File");
        Row("Panel3", "QFrame", "TSplitterForm", {5, 365, 240, 95}, "");
        Row("AnalRecLabel", "QLabel", "Panel3", {15, 10, 0, 0}, "Analysing Record:");
        Row("FoundLabel", "QLabel", "Panel3", {15, 30, 0, 0}, "Found Records:");
        Row("RemovedDomainsLbl", "QLabel", "Panel3", {15, 50, 0, 0}, "Removed Domains:");
        Row("TimeLabel", "QLabel", "Panel3", {15, 70, 0, 0}, "Time:");
        // Shown instead of the four labels while a run goes.
        Row("ProgressBar", "QProgressBar", "Panel3", {15, 37, 210, 21}, "");
    }

    // Labels size themselves to their text: only their position is designed.
    void designedComponents()
    {
        QFETCH(QString, Name);
        QFETCH(QString, Kind);
        QFETCH(QString, Parent);
        QFETCH(QRect, Bounds);
        QFETCH(QString, Text);

        auto* Widget = FForm->findChild<QWidget*>(Name);
        QVERIFY(Widget);
        // The class name is compared exactly, so a subclass such as TWrapCheckBox does not pass as
        // its base class.
        QCOMPARE(QString::fromLatin1(Widget->metaObject()->className()), Kind);
        // Parent is checked by name; "TSplitterForm" here is the form's own object name.
        QCOMPARE(Widget->parentWidget()->objectName(), Parent);
        // QRect{15, 10, 0, 0} is empty, so for labels only the top-left point is compared.
        if (Bounds.isEmpty())
            QCOMPARE(Widget->pos(), Bounds.topLeft());
        else
            QCOMPARE(Widget->geometry(), Bounds);
        // Text is read in the way each kind shows it: a button's caption, a label's text, an
        // edit's content, or the combo box's current text.
        if (auto* Button = qobject_cast<QAbstractButton*>(Widget))
            QCOMPARE(Button->text(), Text);
        else if (auto* Label = qobject_cast<QLabel*>(Widget))
            QCOMPARE(Label->text(), Text);
        else if (auto* Edit = qobject_cast<QLineEdit*>(Widget))
            QCOMPARE(Edit->text(), Text);
        else if (auto* Combo = qobject_cast<QComboBox*>(Widget))
            QCOMPARE(Combo->currentText(), Text);
        // QLabel derives from QFrame too, so the kind check keeps the raised-shadow rule to the
        // panels.
        if (auto* Panel = qobject_cast<QFrame*>(Widget); Panel && Kind == QLatin1String("QFrame"))
            QCOMPARE(Panel->frameShadow(), QFrame::Raised);
    }

    void designedForm()
    {
        QCOMPARE(FForm->windowTitle(), QStringLiteral("Varnbrook"));
        // Equal size, minimum and maximum make the window fixed in size.
        QCOMPARE(FForm->size(), QSize(362, 466));
        QCOMPARE(FForm->minimumSize(), QSize(362, 466));
        QCOMPARE(FForm->maximumSize(), QSize(362, 466));
        QCOMPARE(FForm->windowType(), Qt::Window);
        QVERIFY(FForm->windowFlags() & Qt::WindowMinimizeButtonHint);
        // The program's icon, in the sizes the desktop entry installs.
        QCOMPARE(FForm->windowIcon().availableSizes(), (QList<QSize>{{48, 48}, {256, 256}}));

        QVERIFY(ui->ProviderComboBox->isEditable());
        QCOMPARE(ui->ProviderComboBox->count(), 4);
        QCOMPARE(ui->ProviderComboBox->itemText(0), QStringLiteral("1&1"));
        QCOMPARE(ui->ProviderComboBox->itemText(1), QStringLiteral("Hosteurope"));
        QCOMPARE(ui->ProviderComboBox->itemText(2), QStringLiteral("Remove Domain in HTTP Request Only"));
        QCOMPARE(ui->ProviderComboBox->itemText(3), QStringLiteral("Apache (host first)"));
        // The editable box shows "1&1" while no entry is selected; the "none selected" provider
        // row relies on this state.
        QCOMPARE(ui->ProviderComboBox->currentIndex(), -1);
        QCOMPARE(ui->ProviderComboBox->currentText(), QStringLiteral("1&1"));

        QVERIFY(!ui->MixDomainsCheck->isChecked());
        QVERIFY(!ui->RemoveDomainInRequest->isChecked());
        QVERIFY(ui->RemoveDomainBox->isChecked());
        QVERIFY(ui->CompressOutputBox->isChecked());

        // None of the three buttons is default or auto-default, and each has an icon.
        for (QPushButton* Button : {ui->SplitBtn, ui->ExitBtn, ui->AboutBtn}) {
            QVERIFY(!Button->isDefault());
            QVERIFY(!Button->autoDefault());
            QVERIFY(!Button->icon().isNull());
        }
        // The folder buttons show only an icon and never take focus, which also keeps them out of
        // the tab order below.
        for (QToolButton* Button : {ui->LogfileDialogBtn, ui->OutputFileDialogBtn}) {
            QVERIFY(!Button->icon().isNull());
            QVERIFY(Button->text().isEmpty());
            QCOMPARE(Button->focusPolicy(), Qt::NoFocus);
        }
        // The Split glyph carries its own image for the disabled button.
        const QIcon Split = ui->SplitBtn->icon();
        QVERIFY(Split.pixmap(16, QIcon::Normal).toImage() != Split.pixmap(16, QIcon::Disabled).toImage());
    }

    // Walks the focus chain once round from the Split button back to it, keeping the first visit
    // of each expected name; panels, labels, the folder buttons and the combo box's inner edit are
    // skipped, so Seen is the order in which the listed widgets are reached.
    void tabOrder()
    {
        const QStringList Expected = {"SplitBtn", "ExitBtn", "AboutBtn", "LogfileEdit", "DomainEdit",
                                      "MixDomainsCheck", "ProviderComboBox", "OutputFileEdit", "RemoveDomainBox",
                                      "CompressOutputBox", "RemoveDomainInRequest"};
        QStringList Seen;
        QWidget* Widget = ui->SplitBtn;
        do {
            if (Expected.contains(Widget->objectName()) && !Seen.contains(Widget->objectName()))
                Seen << Widget->objectName();
            Widget = Widget->nextInFocusChain();
        } while (Widget != ui->SplitBtn);
        QCOMPARE(Seen, Expected);
    }

    // A full stop is expected after a letter, a slash or a high byte, and not after ".", "-", "!"
    // or a quote; "checksum error" becomes "checksum error.", and an empty message stays empty.
    void fullStop_data()
    {
        QTest::addColumn<QByteArray>("Message");
        QTest::addColumn<QByteArray>("Shown");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        QTest::newRow("letter") << QByteArray("checksum error") << QByteArray("checksum error.");
        QTest::newRow("full stop") << QByteArray("Stream read error.") << QByteArray("Stream read error.");
        QTest::newRow("slash after dot") << QByteArray("a/") << QByteArray("a/.");
        QTest::newRow("hyphen before dot") << QByteArray("a-") << QByteArray("a-");
        QTest::newRow("exclamation") << QByteArray("Stop!") << QByteArray("Stop!");
        QTest::newRow("quote") << QByteArray("file \"x\"") << QByteArray("file \"x\"");
        QTest::newRow("high byte") << QByteArray("caf\xe9") << QByteArray("caf\xe9.");
    }

    void fullStop()
    {
        QFETCH(QByteArray, Message);
        QFETCH(QByteArray, Shown);
        // WithFullStop is static, so it is called without a window, through std::string both ways.
        QCOMPARE(QByteArray::fromStdString(TSplitterForm::WithFullStop(Message.toStdString())), Shown);
    }

    // The factories return boxes that are never shown; each unique_ptr deletes its box when the
    // test ends.
    void messageBoxes()
    {
        std::unique_ptr<QMessageBox> Error(TSplitterForm::CreateErrorBox(FForm, QStringLiteral("Range check error.")));
        QCOMPARE(Error->icon(), QMessageBox::Critical);
        QCOMPARE(Error->windowTitle(), QStringLiteral("Varnbrook"));
        QCOMPARE(Error->text(), QStringLiteral("Range check error."));
        QCOMPARE(Error->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));

        std::unique_ptr<QMessageBox> Confirm(TSplitterForm::CreateConfirmBox(FForm, QStringLiteral("/tmp/out.log.gz")));
        QCOMPARE(Confirm->icon(), QMessageBox::Question);
        QCOMPARE(Confirm->text(), QStringLiteral("File /tmp/out.log.gz already exists. Overwrite?"));
        QCOMPARE(Confirm->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        // Enter overwrites while Escape keeps the file.
        QCOMPARE(Confirm->defaultButton(), Confirm->button(QMessageBox::Yes));
        QCOMPARE(Confirm->escapeButton(), Confirm->button(QMessageBox::No));

        std::unique_ptr<QMessageBox> Cancel(TSplitterForm::CreateCancelBox(FForm));
        QCOMPARE(Cancel->icon(), QMessageBox::Question);
        QCOMPARE(Cancel->text(), QStringLiteral("Cancel the running split?"));
        QCOMPARE(Cancel->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        // Both Enter and Escape answer No, so only an explicit Yes cancels a run.
        QCOMPARE(Cancel->defaultButton(), Cancel->button(QMessageBox::No));
        QCOMPARE(Cancel->escapeButton(), Cancel->button(QMessageBox::No));
    }

    void idleWindowShowsNoProgress()
    {
        QVERIFY(!ui->ProgressBar->isVisible());
        QVERIFY(ui->AnalRecLabel->isVisible());
        VerifyIdle();
    }

    // A FIFO has no size to measure the run against: the bar is busy from
    // the start, not at 0% until the input ends.
    void fifoInputShowsBusyBar()
    {
        // mkfifo returns 0 on success; 0600 lets only this user open it.
        const QString Fifo = Path("access.fifo");
        QVERIFY(::mkfifo(QFile::encodeName(Fifo).constData(), 0600) == 0);
        // The writer waits in open until the run opens the FIFO, so that no
        // path of this test leaves the run waiting for one.
        std::unique_ptr<QThread> Writer(QThread::create([Fifo] {
            QFile File(Fifo);
            if (File.open(QIODevice::WriteOnly))
                File.write(OneAndOneLog);
        }));
        Writer->start();
        Prepare(Fifo, Path("out.log"), QStringLiteral("example.com"), false);
        ui->ProviderComboBox->setCurrentIndex(0);
        // Maximum and visibility are read before any event is processed, so they show what the
        // click itself set up.
        ui->SplitBtn->click();
        // The outcome comes through the event loop, which has not run yet.
        const int Maximum = ui->ProgressBar->maximum();
        const bool Visible = ui->ProgressBar->isVisible();
        QVERIFY(QTest::qWaitFor([this] { return !FForm->IsSplitRunning(); }, 60000));
        QVERIFY(Writer->wait(10000));
        QVERIFY(Visible);
        // A maximum of 0 next to a minimum of 0 makes the bar a busy indicator.
        QCOMPARE(Maximum, 0);
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ResultTexts().mid(0, 2), (QStringList{"Analysed Records: 4", "Found Records: 1"}));
        VerifyIdle();
    }

    // A whole run: filter, column removal, request rewriting, trimmed domain.
    void splitWritesOutputAndCounts()
    {
        // The domain has spaces and a tab around it, which the run trims and writes back into the
        // edit.
        WriteFile(Path("access.log"), OneAndOneLog);
        Prepare(Path("access.log"), Path("example.log"), QStringLiteral("  example.com \t"), false);
        ui->ProviderComboBox->setCurrentIndex(0);
        ui->MixDomainsCheck->setChecked(true);
        ui->RemoveDomainInRequest->setChecked(true);

        QVERIFY(Split());

        QCOMPARE(FErrors, QStringList());
        QCOMPARE(FQuestions, QStringList());
        QVERIFY(!QGuiApplication::overrideCursor()); // the wait cursor is gone again
        QCOMPARE(ui->DomainEdit->text(), QStringLiteral("example.com"));
        QCOMPARE(ui->AnalRecLabel->text(), QStringLiteral("Analysed Records: 4"));
        QCOMPARE(ui->FoundLabel->text(), QStringLiteral("Found Records: 2"));
        QCOMPARE(ui->RemovedDomainsLbl->text(), QStringLiteral("Removed Domains: 1"));
        QVERIFY(QRegularExpression(QStringLiteral("^Time: \\d+ ms$")).match(ui->TimeLabel->text()).hasMatch());
        // RemoveDomainBox is checked by design, so the domain column is gone from both kept lines,
        // which end in CRLF.
        QCOMPARE(ReadFile(Path("example.log")),
                 Lines({"1.2.3.4 - - [10/Oct/2023:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 1234 \"-\" \"UA\"",
                        "1.2.3.6 - - [10/Oct/2023:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 0 \"-\" \"UA\""}));
    }

    // Written is the edit's text after the run: ".gz" is added when compression is on and the name
    // does not already end in lowercase ".gz"; a ".gz" in a folder name does not count, an empty
    // name becomes ".gz", and with compression off the name is kept as typed.
    void gzipExtension_data()
    {
        QTest::addColumn<QString>("Typed");
        QTest::addColumn<bool>("Compress");
        QTest::addColumn<QString>("Written");
        QTest::newRow("appended") << "out.log" << true << "out.log.gz";
        QTest::newRow("kept") << "out.gz" << true << "out.gz";
        QTest::newRow("case-sensitive") << "out.GZ" << true << "out.GZ.gz";
        QTest::newRow("dot in folder only") << "dir.gz/out" << true << "dir.gz/out.gz";
        QTest::newRow("empty name") << "" << true << ".gz";
        QTest::newRow("plain under .gz name") << "out.gz" << false << "out.gz";
        QTest::newRow("plain") << "out.log" << false << "out.log";
    }

    void gzipExtension()
    {
        QFETCH(QString, Typed);
        QFETCH(bool, Compress);
        QFETCH(QString, Written);

        // Relative names land in the current folder.
        const QString Previous = QDir::currentPath();
        // Relative names such as "out.log" then resolve inside the test's folder.
        QVERIFY(QDir::setCurrent(FDir->path()));
        // Needed by the "dot in folder only" row, whose output goes into this folder.
        QVERIFY(QDir().mkpath(QStringLiteral("dir.gz")));
        WriteFile(Path("access.log"), OneAndOneLog);
        Prepare(Path("access.log"), Typed, QStringLiteral("example.com"), Compress);
        ui->ProviderComboBox->setCurrentIndex(0);

        QVERIFY(Split());
        // The old folder is restored before the comparisons, so the checks below run from it.
        QDir::setCurrent(Previous);

        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ui->OutputFileEdit->text(), Written);
        // Domains are not mixed here, so only the example.com line is found.
        QCOMPARE(ui->FoundLabel->text(), QStringLiteral("Found Records: 1"));
        const QByteArray Expected =
            Lines({"1.2.3.6 - - [10/Oct/2023:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 0 \"-\" \"UA\""});
        const QByteArray Stored = ReadFile(Path(Written));
        if (Compress) {
            // Every gzip stream starts with the two bytes 1f 8b.
            QVERIFY(Stored.startsWith("\x1f\x8b"));
            QCOMPARE(Gunzip(Path(Written)), Expected);
        } else {
            QCOMPARE(Stored, Expected);
        }
    }

    // Logs compressed by zstd, xz and bzip2 are read as gzip logs are,
    // by their first bytes: the output stays gzip or plain.
    void compressedLogs_data()
    {
        QTest::addColumn<QString>("Program");
        QTest::addColumn<QString>("Name");
        QTest::newRow("zstd") << "zstd" << "access.log.zst";
        QTest::newRow("xz") << "xz" << "access.log.xz";
        QTest::newRow("bzip2") << "bzip2" << "access.log.bz2";
        // zstd data under a plain ".log" name: the content, not the name, tells the run how to
        // read it.
        QTest::newRow("zstd under a plain name") << "zstd" << "access.log";
    }

    void compressedLogs()
    {
        QFETCH(QString, Program);
        QFETCH(QString, Name);
        // The log goes through the named program first; Compressed returns a marker text if that
        // program fails.
        WriteFile(Path(Name), Compressed(Program, OneAndOneLog));
        Prepare(Path(Name), Path("out.log"), QStringLiteral("example.com"), true);
        ui->ProviderComboBox->setCurrentIndex(0);

        QVERIFY(Split());

        QCOMPARE(FErrors, QStringList());
        // Compression is on, so ".gz" was added to the typed "out.log".
        QCOMPARE(ui->OutputFileEdit->text(), Path("out.log.gz"));
        QCOMPARE(ResultTexts().mid(0, 2), (QStringList{"Analysed Records: 4", "Found Records: 1"}));
        QCOMPARE(Gunzip(Path("out.log.gz")),
                 Lines({"1.2.3.6 - - [10/Oct/2023:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 0 \"-\" \"UA\""}));
    }

    void overwriteQuestion_data()
    {
        QTest::addColumn<bool>("Answer");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    // out.log.gz exists before the run, so the question comes after ".gz" has been added; No
    // leaves the file and the zeroed labels as they were, with no error.
    void overwriteQuestion()
    {
        QFETCH(bool, Answer);
        FAnswer = Answer;
        WriteFile(Path("access.log"), OneAndOneLog);
        WriteFile(Path("out.log.gz"), "old content");
        Prepare(Path("access.log"), Path("out.log"), QStringLiteral("example.com"), true);
        ui->ProviderComboBox->setCurrentIndex(0);

        QVERIFY(Split());

        // Asked once, with the full name the run would write.
        QCOMPARE(FQuestions, QStringList{Path("out.log.gz")});
        QCOMPARE(FErrors, QStringList());
        if (Answer) {
            QCOMPARE(ui->FoundLabel->text(), QStringLiteral("Found Records: 1"));
            QCOMPARE(Gunzip(Path("out.log.gz")),
                     Lines({"1.2.3.6 - - [10/Oct/2023:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 0 \"-\" \"UA\""}));
        } else {
            QCOMPARE(ResultTexts(), ZeroTexts);
            QCOMPARE(ReadFile(Path("out.log.gz")), QByteArray("old content"));
        }
    }

    // Yes to the question does not remove the old file: a run that fails
    // leaves it as it was, and no file of its own.
    void failedRunAfterYesKeepsOldOutput()
    {
        FAnswer = true;
        // The .gz name makes the run expect gzip data, and the plain text in it fails with "no
        // gzip stream.".
        WriteFile(Path("plain.gz"), OneAndOneLog); // named .gz, but not gzip
        WriteFile(Path("out.log"), "old content");
        // Compression is off, so the output name stays "out.log", the file written just above.
        Prepare(Path("plain.gz"), Path("out.log"), QStringLiteral("example.com"), false);

        QVERIFY(Split());

        QCOMPARE(FQuestions, QStringList{Path("out.log")});
        QCOMPARE(FErrors, QStringList{QStringLiteral("no gzip stream.")});
        QCOMPARE(ResultTexts(), ZeroTexts);
        QCOMPARE(ReadFile(Path("out.log")), QByteArray("old content"));
        // Exactly the two files written by the test remain: the run left no file of its own
        // behind.
        QCOMPARE(FolderFiles(), (QStringList{"out.log", "plain.gz"}));
        VerifyIdle();
    }

    // Each row runs one log through one provider entry with domains mixed, and gives the expected
    // output and first three result texts.
    void provider_data()
    {
        // Apache's vhost_combined: host and port first.
        const QByteArray VhostLog =
            "www.example.com:443 1.2.3.4 - - [10/Oct/2023:13:55:36 +0200] \"GET http://www.example.com/a HTTP/1.1\" 200 1234 \"-\" \"UA\"\n"
            "other.org:80 1.2.3.5 - - [10/Oct/2023:13:55:37 +0200] \"GET /b HTTP/1.1\" 200 99 \"-\" \"UA\"\n"
            " 1.2.3.6 - - [10/Oct/2023:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 0 \"-\" \"UA\"\n";

        QTest::addColumn<QByteArray>("Log");
        QTest::addColumn<int>("Index");
        QTest::addColumn<QString>("Typed");
        QTest::addColumn<bool>("InRequest");
        QTest::addColumn<QByteArray>("Output");
        QTest::addColumn<QStringList>("Results");

        const QByteArray OneAndOneKept =
            Lines({"1.2.3.4 - - [10/Oct/2023:13:55:36 +0200] \"GET http://www.example.com/a HTTP/1.1\" 200 1234 \"-\" \"UA\"",
                   "1.2.3.6 - - [10/Oct/2023:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 0 \"-\" \"UA\""});
        QTest::newRow("1&1") << OneAndOneLog << 0 << QString() << false << OneAndOneKept
                             << QStringList{"Analysed Records: 4", "Found Records: 2", "Removed Domains: 0"};
        // A typed text selects nothing: without a selected entry the "1und1" layout applies.
        QTest::newRow("none selected") << OneAndOneLog << -1 << QStringLiteral("Hosteurope") << false
                                       << OneAndOneKept
                                       << QStringList{"Analysed Records: 4", "Found Records: 2", "Removed Domains: 0"};
        QTest::newRow("Hosteurope")
            << HostEuropeLog << 1 << QString() << false
            << Lines({"1.2.3.4 - - [10/Oct/2023:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 1234 \"-\" \"UA\""})
            << QStringList{"Analysed Records: 2", "Found Records: 1", "Removed Domains: 0"};
        // The host with its port is removed from the front; the first line's request is rewritten,
        // so 1 domain is removed out of 3 analysed.
        QTest::newRow("Apache (host first)")
            << VhostLog << 3 << QString() << true
            << Lines({"1.2.3.4 - - [10/Oct/2023:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 1234 \"-\" \"UA\""})
            << QStringList{"Analysed Records: 3", "Found Records: 1", "Removed Domains: 1"};
        // This entry writes every non-empty line unchanged: 3 of the 4 lines, the empty third line
        // being dropped.
        QTest::newRow("request only, rewriting off")
            << OneAndOneLog << 2 << QString() << false
            << Lines({OneAndOneLog.split('\n')[0], OneAndOneLog.split('\n')[1], OneAndOneLog.split('\n')[3]})
            << QStringList{"Analysed Records: 4", "Found Records: 3", "Removed Domains: 0"};
        // The first request loses its domain while the domain column stays in the line.
        QTest::newRow("request only, rewriting on")
            << OneAndOneLog << 2 << QString() << true
            << Lines({"1.2.3.4 - - [10/Oct/2023:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 1234 www.example.com \"-\" \"UA\"",
                      OneAndOneLog.split('\n')[1], OneAndOneLog.split('\n')[3]})
            << QStringList{"Analysed Records: 4", "Found Records: 3", "Removed Domains: 1"};
    }

    void provider()
    {
        QFETCH(QByteArray, Log);
        QFETCH(int, Index);
        QFETCH(QString, Typed);
        QFETCH(bool, InRequest);
        QFETCH(QByteArray, Output);
        QFETCH(QStringList, Results);

        WriteFile(Path("access.log"), Log);
        // All rows write plain output to out.log, compared byte for byte.
        Prepare(Path("access.log"), Path("out.log"), QStringLiteral("example.com"), false);
        ui->MixDomainsCheck->setChecked(true);
        ui->RemoveDomainInRequest->setChecked(InRequest);
        ui->ProviderComboBox->setCurrentIndex(Index);
        if (!Typed.isNull())
            ui->ProviderComboBox->setEditText(Typed);
        // Confirms the typed text left the selection at Index.
        QCOMPARE(ui->ProviderComboBox->currentIndex(), Index);

        QVERIFY(Split());

        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ResultTexts().mid(0, 3), Results);
        QCOMPARE(ReadFile(Path("out.log")), Output);
    }

    // Failures of the run reach the error box; the labels stay at zero and
    // the run leaves no file open.
    void runFailure_data()
    {
        QTest::addColumn<QString>("Input");
        QTest::addColumn<QString>("Output");
        QTest::addColumn<QString>("Domain");
        QTest::addColumn<bool>("InRequest");
        QTest::addColumn<QString>("Error");

        QTest::newRow("empty request domain") << "access.log" << "out.log" << "www." << true << "Range check error.";
        QTest::newRow("output is a folder") << "access.log" << "folder" << "example.com" << false
                                            << "Cannot create file \"%1\".";
        QTest::newRow("not gzip") << "plain.gz" << "out.log" << "example.com" << false << "no gzip stream.";
        QTest::newRow("not zstd") << "plain.zst" << "out.log" << "example.com" << false << "no zstd stream.";
    }

    void runFailure()
    {
        QFETCH(QString, Input);
        QFETCH(QString, Output);
        QFETCH(QString, Domain);
        QFETCH(bool, InRequest);
        QFETCH(QString, Error);

        WriteFile(Path("access.log"), OneAndOneLog);
        WriteFile(Path("plain.gz"), OneAndOneLog);
        WriteFile(Path("plain.zst"), OneAndOneLog);
        // Made for every row, and used as the output by the "output is a folder" row.
        QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("folder")));
        Prepare(Path(Input), Path(Output), Domain, false);
        ui->RemoveDomainInRequest->setChecked(InRequest);

        QVERIFY(Split());

        QCOMPARE(FErrors.size(), 1);
        if (Error.contains(QLatin1String("%1")))
            QVERIFY2(FErrors[0].startsWith(Error.arg(Path(Output)).chopped(1)), qPrintable(FErrors[0]));
        else
            QCOMPARE(FErrors[0], Error);
        QVERIFY(FErrors[0].endsWith(QLatin1Char('.')));
        QCOMPARE(ResultTexts(), ZeroTexts);
        // No descriptor of this process still points into the folder after the failure.
        QCOMPARE(OpenFilesIn(FDir->path()), QStringList());
        QVERIFY(!QGuiApplication::overrideCursor());
        // The window goes on: a later run works.
        FErrors.clear();
        Prepare(Path("access.log"), Path("good.log"), QStringLiteral("example.com"), false);
        ui->RemoveDomainInRequest->setChecked(false);
        QVERIFY(Split());
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ui->FoundLabel->text(), QStringLiteral("Found Records: 1"));
    }

    void missingInput_data()
    {
        QTest::addColumn<QString>("Input");
        QTest::newRow("no such file") << "missing.log";
        QTest::newRow("folder") << "folder";
        QTest::newRow("empty name") << "";
    }

    // A missing file, a folder or an empty name all stop the click with "File %1 does not exist.",
    // the empty name giving "File  does not exist." with two spaces; no question is asked and
    // nothing is written.
    void missingInput()
    {
        QFETCH(QString, Input);
        QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("folder")));
        WriteFile(Path("out.log.gz"), "old content");
        const QString Name = Input.isEmpty() ? QString() : Path(Input);
        // Compression is on and the domain has leading spaces, so the two checks after the run can
        // show that neither ".gz" was added nor the domain trimmed.
        Prepare(Name, Path("out.log"), QStringLiteral("  example.com"), true);

        QVERIFY(Split());

        QCOMPARE(FErrors, QStringList{QStringLiteral("File %1 does not exist.").arg(Name)});
        QCOMPARE(FQuestions, QStringList());
        QCOMPARE(ResultTexts(), ZeroTexts);
        // Nothing further of the click happens.
        QCOMPARE(ui->OutputFileEdit->text(), Path("out.log"));
        QCOMPARE(ui->DomainEdit->text(), QStringLiteral("  example.com"));
        QCOMPARE(ReadFile(Path("out.log.gz")), QByteArray("old content"));
    }

    // Five ways of naming the input file as output: its own name, a name that becomes it once
    // ".gz" is added, a symbolic link, a hard link, and a path through "..".
    void sameFile_data()
    {
        QTest::addColumn<QString>("Output");
        QTest::addColumn<bool>("Compress");
        QTest::newRow("same name") << "access.log.gz" << false;
        QTest::newRow("after appending .gz") << "access.log" << true;
        QTest::newRow("through a symbolic link") << "link.gz" << true;
        QTest::newRow("through a hard link") << "hard.gz" << true;
        QTest::newRow("by another path") << "folder/../access.log.gz" << false;
    }

    void sameFile()
    {
        QFETCH(QString, Output);
        QFETCH(bool, Compress);
        // Yes is scripted so that an overwrite question, if asked, would not stop the run; the
        // test expects none at all.
        FAnswer = true;
        QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("folder")));
        QProcess Gzip;
        WriteFile(Path("access.log"), OneAndOneLog);
        // gzip replaces access.log by access.log.gz, the input of every row.
        QCOMPARE(QProcess::execute(QStringLiteral("gzip"), {Path("access.log")}), 0);
        const QByteArray Original = ReadFile(Path("access.log.gz"));
        // Makes link.gz a symbolic link to the input.
        QVERIFY(QFile::link(Path("access.log.gz"), Path("link.gz")));
        // ln without -s makes hard.gz a second name for the same file.
        QCOMPARE(QProcess::execute(QStringLiteral("ln"), {Path("access.log.gz"), Path("hard.gz")}), 0);
        Prepare(Path("access.log.gz"), Path(Output), QStringLiteral("example.com"), Compress);

        QVERIFY(Split());

        QCOMPARE(FErrors, QStringList{QStringLiteral("Input and output are the same file.")});
        QCOMPARE(FQuestions, QStringList());
        QCOMPARE(ResultTexts(), ZeroTexts);
        // The input is left byte for byte as it was.
        QCOMPARE(ReadFile(Path("access.log.gz")), Original);
    }

    void dialogButtons()
    {
        QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("logs")));
        QVERIFY(QDir(FDir->path()).mkdir(QStringLiteral("out")));
        // Both folder buttons use this one dialog.
        QFileDialog* Dialog = FForm->OpenDialog;
        // AnyFile lets the dialog accept a name that does not exist yet.
        QCOMPARE(Dialog->fileMode(), QFileDialog::AnyFile);

        QString ShownIn;
        QString Choose;
        // Captures locals by reference; it stays installed until cleanup deletes the form, and
        // nothing calls it after this test returns.
        FForm->FExecuteOpenDialog = [&] {
            // Records the folder the dialog was opened in at the moment it is shown.
            ShownIn = Dialog->directory().absolutePath();
            // An empty choice acts as Cancel.
            if (Choose.isEmpty())
                return false;
            Dialog->selectFile(Choose);
            return true;
        };

        // An edit naming a folder opens the dialog there; a name that does
        // not exist yet is taken.
        ui->LogfileEdit->setText(Path("logs"));
        Choose = Path("logs/new.log");
        ui->LogfileDialogBtn->click();
        QCOMPARE(ShownIn, Path("logs"));
        QCOMPARE(ui->LogfileEdit->text(), Path("logs/new.log"));

        // The other button shares the dialog: it opens where the last use was.
        ui->OutputFileEdit->setText(QStringLiteral("not a folder"));
        Choose = Path("logs/result.log");
        ui->OutputFileDialogBtn->click();
        QCOMPARE(ShownIn, Path("logs"));
        QCOMPARE(ui->OutputFileEdit->text(), Path("logs/result.log"));

        // Cancelling leaves the edit alone.
        ui->OutputFileEdit->setText(Path("out"));
        Choose.clear();
        ui->OutputFileDialogBtn->click();
        QCOMPARE(ShownIn, Path("out"));
        QCOMPARE(ui->OutputFileEdit->text(), Path("out"));
    }

    void exitClosesWindow()
    {
        QVERIFY(FForm->isVisible());
        // With no run going, Exit closes at once and never asks the cancel question.
        ui->ExitBtn->click();
        QVERIFY(!FForm->isVisible());
        QCOMPARE(FCancelQuestions, 0);
    }

    // A long run goes on a thread of its own: the window keeps handling its
    // events, shows the progress in place of the results, offers Cancel and
    // holds every entry still.
    void longRunKeepsWindowAlive()
    {
        const QString Input = LargeLog();
        QVERIFY(!Input.isEmpty());
        Prepare(Input, Path("out.log"), QStringLiteral("www.example.com"), true);
        ui->ProviderComboBox->setCurrentIndex(0);

        // Collects only bar values set while the run is reported as going, so resets before and
        // after it are ignored.
        QList<int> Shown;
        connect(ui->ProgressBar, &QProgressBar::valueChanged, FForm, [&](int Value) {
            if (FForm->IsSplitRunning())
                Shown << Value;
        });
        int Ticks = 0;
        QStringList Wrong;
        // A timer that fires every 10 ms during the run shows the window's event loop keeps
        // running.
        QTimer Timer;
        Timer.setInterval(10);
        connect(&Timer, &QTimer::timeout, [&] {
            if (!FForm->IsSplitRunning())
                return;
            ++Ticks;
            // Each tick checks the running state: progress shown, results hidden, Split turned
            // into an enabled Cancel, entries disabled and Exit usable.
            if (!ui->ProgressBar->isVisible() || ui->AnalRecLabel->isVisible() || ui->TimeLabel->isVisible())
                Wrong << QStringLiteral("results panel");
            if (ui->SplitBtn->text() != QLatin1String("Cancel") || !ui->SplitBtn->isEnabled())
                Wrong << QStringLiteral("Cancel button");
            const QList<QWidget*> Entries = {ui->LogfileEdit, ui->LogfileDialogBtn, ui->ProviderComboBox,
                                             ui->DomainEdit, ui->MixDomainsCheck, ui->RemoveDomainInRequest,
                                             ui->OutputFileEdit, ui->OutputFileDialogBtn, ui->RemoveDomainBox,
                                             ui->CompressOutputBox};
            for (QWidget* Entry : Entries)
                if (Entry->isEnabled())
                    Wrong << Entry->objectName();
            if (!ui->ExitBtn->isEnabled())
                Wrong << QStringLiteral("Exit button");
        });
        Timer.start();

        ui->SplitBtn->click();
        // The run is already going when the click returns, so it does not block the window.
        QVERIFY(FForm->IsSplitRunning()); // the click returned at once
        // The caption still fits the button.
        QVERIFY(ui->SplitBtn->sizeHint().width() <= ui->SplitBtn->width());
        // A file dropped meanwhile is not taken.
        QVERIFY(!DropUrl(ui->Panel3, QUrl::fromLocalFile(Path("other.log"))));
        QVERIFY(QTest::qWaitFor([this] { return !FForm->IsSplitRunning(); }, 60000));
        Timer.stop();

        QVERIFY2(Ticks > 0, "no timer event during the run");
        QCOMPARE(Wrong, QStringList());
        // valueChanged fires only on a change, so three or more values mean the bar moved at least
        // three times; they must rise and end at 100.
        QVERIFY2(Shown.size() >= 3, qPrintable(QString::number(Shown.size())));
        QVERIFY(std::is_sorted(Shown.begin(), Shown.end()));
        QCOMPARE(Shown.last(), 100);
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ui->LogfileEdit->text(), Input);
        // 7500 lines times 128 members: 960000 records found and analysed.
        QCOMPARE(ui->FoundLabel->text(), QStringLiteral("Found Records: %1").arg(BlockLines * LargeLogMembers));
        QCOMPARE(ui->AnalRecLabel->text(), QStringLiteral("Analysed Records: %1").arg(BlockLines * LargeLogMembers));
        QVERIFY(ReadFile(Path("out.log.gz")).startsWith("\x1f\x8b"));
        // Only the compressed output remains in the folder.
        QCOMPARE(FolderFiles(), QStringList{"out.log.gz"});
        VerifyIdle();
    }

    void cancelMidRun_data()
    {
        QTest::addColumn<bool>("Existing");
        QTest::newRow("new output") << false;
        QTest::newRow("existing output") << true;
    }

    // Cancel ends the run soon, without a message: no output and no file of
    // the run are left, an older output stays as it was, the labels show
    // zeros, and the window is ready for the next run.
    void cancelMidRun()
    {
        QFETCH(bool, Existing);
        // Yes is scripted so that the existing output does not stop the run before it starts.
        FAnswer = true;
        if (Existing)
            WriteFile(Path("out.log.gz"), "old content");
        QVERIFY(StartLargeRun());
        // The overwrite question comes before the run, and only when out.log.gz already exists.
        QCOMPARE(FQuestions.size(), Existing ? 1 : 0);
        QCOMPARE(ui->SplitBtn->text(), QStringLiteral("Cancel"));

        // The second click on the same button cancels the run.
        ui->SplitBtn->click();
        QVERIFY(!ui->SplitBtn->isEnabled()); // until the run has noticed
        QVERIFY(QTest::qWaitFor([this] { return !FForm->IsSplitRunning(); }, 60000));

        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ResultTexts(), ZeroTexts);
        if (Existing) {
            QCOMPARE(FolderFiles(), QStringList{"out.log.gz"});
            QCOMPARE(ReadFile(Path("out.log.gz")), QByteArray("old content"));
        } else {
            // A cancelled run without an earlier output leaves the folder empty, with no partial
            // output.
            QCOMPARE(FolderFiles(), QStringList());
        }
        QCOMPARE(OpenFilesIn(FDir->path()), QStringList());
        VerifyIdle();

        // The next run works.
        WriteFile(Path("access.log"), OneAndOneLog);
        // The provider is still index 0 from StartLargeRun, which this small "1und1" log needs.
        Prepare(Path("access.log"), Path("small.log"), QStringLiteral("example.com"), false);
        QVERIFY(Split());
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ui->FoundLabel->text(), QStringLiteral("Found Records: 1"));
    }

    void closeMidRun_data()
    {
        QTest::addColumn<bool>("ByExitButton");
        QTest::newRow("window closed") << false;
        QTest::newRow("Exit button") << true;
    }

    // Closing during a run asks first. No keeps the window and the run; Yes
    // cancels the run, waits for it and closes as always, storing the entries.
    void closeMidRun()
    {
        QFETCH(bool, ByExitButton);
        // Both ways of closing must go through the same question.
        auto Close = [&] {
            if (ByExitButton)
                ui->ExitBtn->click();
            else
                FForm->close();
        };
        QVERIFY(StartLargeRun());

        FCancelAnswer = false;
        Close();
        QCOMPARE(FCancelQuestions, 1);
        QVERIFY(FForm->isVisible());
        QVERIFY(FForm->IsSplitRunning());
        // A refused close stores nothing: the settings file does not exist yet.
        QVERIFY(!QFile::exists(FConfig->StoreFile()));

        FCancelAnswer = true;
        Close();
        QCOMPARE(FCancelQuestions, 2);
        QVERIFY(!FForm->isVisible());
        QVERIFY(!FForm->IsSplitRunning());
        // No QThread child is left under the form after the close.
        QVERIFY(FForm->findChildren<QThread*>().isEmpty()); // joined and gone
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ResultTexts(), ZeroTexts);
        // The cancelled run left no output in the folder.
        QCOMPARE(FolderFiles(), QStringList());
        QVERIFY(QFile::exists(FConfig->StoreFile()));
        // LargeLog returns the existing name, which the closing window stored as its last Logfile
        // entry.
        QCOMPARE(QSettings(QStringLiteral("Quennetwerk"), QStringLiteral("Varnbrook"))
                     .value(QStringLiteral("LastEntries/Logfile")).toString(),
                 LargeLog());
    }

    // A window destroyed during a run cancels and joins it.
    void destroyedMidRun()
    {
        QVERIFY(StartLargeRun());
        // FForm is then null, so cleanup's delete does nothing.
        delete FForm;
        FForm = nullptr;
        // No descriptor into the folder remains once the window is gone.
        QCOMPARE(OpenFilesIn(FDir->path()), QStringList());
    }

    // Only the Output File edit takes a dropped file for itself; a drop anywhere else fills the
    // Logfile edit.
    void dropFile_data()
    {
        QTest::addColumn<QString>("Target");
        QTest::addColumn<QString>("Filled");
        QTest::newRow("Logfile edit") << "LogfileEdit" << "LogfileEdit";
        QTest::newRow("Output File edit") << "OutputFileEdit" << "OutputFileEdit";
        QTest::newRow("Domain edit") << "DomainEdit" << "LogfileEdit";
        QTest::newRow("provider box") << "ProviderComboBox" << "LogfileEdit";
        QTest::newRow("check box") << "RemoveDomainInRequest" << "LogfileEdit";
        QTest::newRow("results panel") << "Panel3" << "LogfileEdit";
        QTest::newRow("Split button") << "SplitBtn" << "LogfileEdit";
        QTest::newRow("window") << "TSplitterForm" << "LogfileEdit";
    }

    void dropFile()
    {
        QFETCH(QString, Target);
        QFETCH(QString, Filled);
        ui->LogfileEdit->setText(QStringLiteral("old.log"));
        ui->OutputFileEdit->setText(QStringLiteral("old-out.log"));
        // The window is matched by its own object name, since findChild searches only its
        // children.
        QWidget* Widget = Target == FForm->objectName() ? FForm : FForm->findChild<QWidget*>(Target);
        QVERIFY(Widget);
        // The box is editable, so a real drag lands on its inner line edit.
        if (auto* Combo = qobject_cast<QComboBox*>(Widget))
            Widget = Combo->lineEdit();

        // The name has a space in it, and the edits must show it as a plain local path.
        QVERIFY(DropUrl(Widget, QUrl::fromLocalFile(Path("dropped file.log.gz"))));

        QCOMPARE(ui->LogfileEdit->text(), Filled == QLatin1String("LogfileEdit") ? Path("dropped file.log.gz")
                                                                               : QStringLiteral("old.log"));
        QCOMPARE(ui->OutputFileEdit->text(), Filled == QLatin1String("OutputFileEdit")
                                                 ? Path("dropped file.log.gz")
                                                 : QStringLiteral("old-out.log"));
        // Domain and provider entries stay unchanged by any drop.
        QCOMPARE(ui->DomainEdit->text(), QStringLiteral("www."));
        QCOMPARE(ui->ProviderComboBox->currentText(), QStringLiteral("1&1"));
    }

    // Only local files name a log; a web address dropped on the window is refused.
    void dropWebAddress()
    {
        ui->LogfileEdit->setText(QStringLiteral("old.log"));
        // Refused even on the panel where a local file would be taken, and the Logfile edit keeps
        // its text.
        QVERIFY(!DropUrl(ui->Panel3, QUrl(QStringLiteral("https://example.com/access.log"))));
        QCOMPARE(ui->LogfileEdit->text(), QStringLiteral("old.log"));
    }
};

// QTEST_MAIN creates the application and runs every private slot as a test, with init before and
// cleanup after each; the .moc include is needed because the Q_OBJECT class is declared in this
// file.
QTEST_MAIN(TSplitterFormTest)
#include "SplitterFormTest.moc"
