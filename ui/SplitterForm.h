// The main window: input log, provider, domain, output file and options, the
// Split action and its results. A split runs on a worker thread
// (TSplitThread): the window keeps painting, shows the progress and can
// cancel the run.
#pragma once

#include <QCheckBox>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <string>

class QCloseEvent;
class QDropEvent;
class QFileDialog;
class QLineEdit;
class QMessageBox;
class TSplitThread;
struct TSplitOutcome;

namespace Ui {
class TSplitterForm;
}

// A check box whose caption wraps onto further lines inside its width.
class TWrapCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit TWrapCheckBox(QWidget* Parent = nullptr);

protected:
    void paintEvent(QPaintEvent* Event) override;
    bool hitButton(const QPoint& Pos) const override;
};

class TSplitterForm : public QWidget {
    Q_OBJECT

public:
    explicit TSplitterForm(QWidget* Parent = nullptr);
    ~TSplitterForm() override;
    TSplitterForm(const TSplitterForm&) = delete;
    TSplitterForm& operator=(const TSplitterForm&) = delete;

    // The designer components (SplitBtn, LogfileEdit, ...).
    Ui::TSplitterForm* ui;

    // The one file dialog both dialog buttons share; it keeps its directory
    // and file name between uses and accepts names that do not exist yet.
    QFileDialog* OpenDialog;

    // The places where the window waits for the user. Each starts out
    // showing the real dialog; tests put answers of their own here.
    // Asks whether FileName may be overwritten; true for Yes.
    std::function<bool(const QString& FileName)> FConfirmOverwrite;
    // Asks, on closing during a run, whether to cancel it; true for Yes.
    std::function<bool()> FConfirmCancel;
    // Shows OpenDialog; true when the user confirmed a name.
    std::function<bool()> FExecuteOpenDialog;
    // Shows a failure (already with its full stop) in the error box.
    std::function<void(const QString& Text)> FShowErrorBox;

    // Shows a failure the way every failure of the window is shown.
    void ShowError(const std::string& Message);
    void ShowException(const std::exception& E);

    // Message as the error box shows it: a full stop is added when the text
    // is not empty and its last byte comes after "." in code order.
    static std::string WithFullStop(std::string Message);

    // The boxes as the default seams show them, ready to exec().
    static QMessageBox* CreateErrorBox(QWidget* Parent, const QString& Text);
    static QMessageBox* CreateConfirmBox(QWidget* Parent, const QString& FileName);
    static QMessageBox* CreateCancelBox(QWidget* Parent);

    // Whether a split is running (from the click on Split until its results
    // or its failure are shown).
    bool IsSplitRunning() const { return FSplitThread != nullptr; }

public slots:
    // Runs at the end of construction. A failure here is shown in the error
    // box once the event loop runs; the window still opens.
    void FormCreate();
    // Runs whenever the window closes. A failure here is shown in the error
    // box; the window closes all the same.
    void FormClose(QCloseEvent* Event);
    // Starts a run or, while one is running, cancels it.
    void SplitBtnClick();
    void ExitBtnClick();
    void AboutBtnClick();
    void LogfileDialogBtnClick();
    void OutputFileDialogBtnClick();

protected:
    void closeEvent(QCloseEvent* Event) override;
    // Files dragged from a file manager: onto the Output File edit they name
    // the output, anywhere else on the window the log.
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

    // Minimise and restore, from the title bar or from the taskbar entry,
    // act on this window itself: it is a top-level window with its own
    // taskbar entry, and the window manager minimises and restores it
    // without any handling of ours.

private slots:
    void SplitThreadProgress(int Percent);
    void SplitThreadFinished(const TSplitOutcome& Outcome);

private:
    void CreateParams();
    void LoadGlyphs();
    void DialogBtnClick(QLineEdit* Edit);
    void ShowRunning(bool Running);
    bool FileDragEvent(QEvent* Event, QLineEdit* Target);

    // The running split, or null. The window keeps it only to cancel it and
    // to join it when the run has ended; it is a child of the window, whose
    // end joins it too.
    TSplitThread* FSplitThread = nullptr;
};
