// The About window: name, version, picture, author and licence of the
// program, with a mail link and a web link.
#pragma once

#include <QUrl>
#include <QWidget>

class QCloseEvent;

namespace Ui {
class TInfofenster;
}

// Shows itself when created, stays above the other windows, and frees
// itself when it is closed. A click anywhere but on the two links closes it.
class TInfofenster : public QWidget {
    Q_OBJECT

public:
    // Owner is the main window; it destroys any About window still open
    // when it goes.
    explicit TInfofenster(QWidget* Owner);
    ~TInfofenster() override;
    TInfofenster(const TInfofenster&) = delete;
    TInfofenster& operator=(const TInfofenster&) = delete;

    // The designer components (Panel1, Label1, ..., Image1).
    Ui::TInfofenster* ui;

    // Where the two links lead.
    static QUrl MailUrl();
    static QUrl WebUrl();

public slots:
    void FormCreate();
    void FormClose(QCloseEvent* Event);
    void Panel1Click();
    void Label5Click();
    void Label6Click();

protected:
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};
