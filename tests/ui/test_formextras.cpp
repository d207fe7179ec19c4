// The main window's extras through the real window: its last entries come
// back after a close, failures of the store are shown without stopping the
// window, the About button opens About windows, and the window takes the
// desktop's font family with every caption still inside its bounds.
#include "Infofenster.h"
#include "SplitterForm.h"
#include "TempSettings.h"
#include "ui_Infofenster.h"
#include "ui_SplitterForm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QPointer>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Each test gets a fresh temporary settings folder from init, and builds its windows through
// CreateForm so that error boxes are recorded in a list rather than shown.
class TFormExtrasTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempSettings> FConfig;



    // A window whose error box only records what it would show. Failures of
    // FormCreate are shown once the events posted during creation run.
    std::unique_ptr<TSplitterForm> CreateForm(QStringList& Errors)
    {
        // The recorder is set right after construction and before the posted events run, so every
        // creation error reported by those events goes to the list. Each test declares its list
        // before its form, so the list outlives the form and also catches errors raised when the
        // form closes.
        auto Form = std::make_unique<TSplitterForm>();
        Form->FShowErrorBox = [&Errors](const QString& Text) { Errors << Text; };
        // Without this, the creation events would wait for an event loop, and a test checking
        // Errors right after creation would see an empty list.
        QCoreApplication::sendPostedEvents();
        return Form;
    }

private slots:
    void initTestCase()
    {
        // Nothing here may reach the user's own settings, even before the
        // first test sets its folder.
        static QTemporaryDir Home;
        // The folder is static, so it lasts until the program ends and the variable never names a
        // folder that has already been removed.
        qputenv("XDG_CONFIG_HOME", Home.path().toLocal8Bit());
    }

    void init()
    {
        // The new store sets the settings paths before the old one is destroyed, and destroying
        // the old one removes its folder, so no test sees what an earlier test stored.
        FConfig = std::make_unique<TTempSettings>();
        QVERIFY(FConfig->IsValid());
    }

    void firstStartShowsTheDesignedForm()
    {
        QStringList Errors;
        auto Form = CreateForm(Errors);
        QVERIFY(Errors.isEmpty());
        // An index of -1 with a text means that no list item is chosen while the box still shows
        // its designed text.
        QCOMPARE(Form->ui->ProviderComboBox->currentIndex(), -1);
        QCOMPARE(Form->ui->ProviderComboBox->currentText(), QStringLiteral("1&1"));
        QCOMPARE(Form->ui->DomainEdit->text(), QStringLiteral("www."));
        QVERIFY(Form->ui->CompressOutputBox->isChecked());
        // The attribute is unset, so no stored position was applied on a first start.
        QVERIFY(!Form->testAttribute(Qt::WA_Moved));
    }

    void entriesComeBackAfterClosing_data()
    {
        QTest::addColumn<int>("Provider");
        QTest::addColumn<bool>("Checks");
        // Provider -1 checks that storing "no choice" also comes back. Checks sets each pair of
        // boxes to opposite values, so across the rows every box is stored both checked and
        // unchecked.
        QTest::newRow("no provider entry") << -1 << true;
        QTest::newRow("request only") << 2 << false;
        QTest::newRow("Apache (host first)") << 3 << true;
    }

    void entriesComeBackAfterClosing()
    {
        QFETCH(int, Provider);
        QFETCH(bool, Checks);
        QStringList Errors;
        {
            // The inner scope destroys the first window before the second is made, so the second
            // window can only know the entries the first one stored when it was closed.
            auto Form = CreateForm(Errors);
            Form->show();
            Form->move(70, 90);
            Ui::TSplitterForm& U = *Form->ui;
            U.LogfileEdit->setText(QStringLiteral("/srv/logs/access.log.gz"));
            U.ProviderComboBox->setCurrentIndex(Provider);
            U.DomainEdit->setText(QStringLiteral("example.com"));
            U.OutputFileEdit->setText(QStringLiteral("/tmp/example.log.gz"));
            U.CompressOutputBox->setChecked(Checks);
            U.RemoveDomainBox->setChecked(!Checks);
            U.MixDomainsCheck->setChecked(Checks);
            U.RemoveDomainInRequest->setChecked(!Checks);
            // The store is written on closing, and the exit button hides the window.
            U.ExitBtn->click();
            QVERIFY(!Form->isVisible());
        }
        auto Form = CreateForm(Errors);
        QVERIFY(Errors.isEmpty());
        const Ui::TSplitterForm& U = *Form->ui;
        QCOMPARE(Form->pos(), QPoint(70, 90));
        QCOMPARE(U.LogfileEdit->text(), QStringLiteral("/srv/logs/access.log.gz"));
        QCOMPARE(U.ProviderComboBox->currentIndex(), Provider);
        // With -1 the box falls back to the designed text. Otherwise it shows the chosen item, for
        // example index 3 gives itemText(3).
        QCOMPARE(U.ProviderComboBox->currentText(),
                 Provider < 0 ? QStringLiteral("1&1") : U.ProviderComboBox->itemText(Provider));
        QCOMPARE(U.DomainEdit->text(), QStringLiteral("example.com"));
        QCOMPARE(U.OutputFileEdit->text(), QStringLiteral("/tmp/example.log.gz"));
        QCOMPARE(U.CompressOutputBox->isChecked(), Checks);
        QCOMPARE(U.RemoveDomainBox->isChecked(), !Checks);
        QCOMPARE(U.MixDomainsCheck->isChecked(), Checks);
        QCOMPARE(U.RemoveDomainInRequest->isChecked(), !Checks);
    }

    void wrongTypeIsShownAndTheWindowOpens()
    {
        QVERIFY(FConfig->WriteStore("[LastEntries]\nLogfile=/srv/in.log\nProvider=Hosteurope\nDomain=example.com\n"));
        QStringList Errors;
        auto Form = CreateForm(Errors);
        // A single message names the failing key, and the window still opens normally.
        QCOMPARE(Errors, QStringList{"Invalid data type for 'Provider'"});
        QCOMPARE(Form->ui->LogfileEdit->text(), QStringLiteral("/srv/in.log"));
        QCOMPARE(Form->ui->DomainEdit->text(), QStringLiteral("www."));
        Form->show();
        QVERIFY(Form->isVisible());
    }

    void failingStoreIsShownAndTheWindowStillCloses()
    {
        QStringList Errors;
        auto Form = CreateForm(Errors);
        Form->show();
        // A folder where the settings file belongs: the store cannot be written.
        QVERIFY(QDir().mkpath(FConfig->StoreFile()));
        // close() still returns true and hides the window. The failure shows up only as the
        // recorded message, which includes the file path in quotes.
        QVERIFY(Form->close());
        QVERIFY(!Form->isVisible());
        QCOMPARE(Errors, QStringList{QStringLiteral("Cannot save the last entries in \"%1\"").arg(FConfig->StoreFile())});
    }

    void aboutButtonOpensOneWindowPerClick()
    {
        QStringList Errors;
        auto Form = CreateForm(Errors);
        Form->show();
        Form->ui->AboutBtn->click();
        Form->ui->AboutBtn->click();
        const QList<TInfofenster*> Opened = Form->findChildren<TInfofenster*>();
        // Two clicks give two separate About windows, each a child of the form.
        QCOMPARE(Opened.size(), 2);
        // QPointer becomes null when its window is deleted, so the checks below can tell whether a
        // window has been freed.
        QPointer<TInfofenster> First = Opened[0];
        QPointer<TInfofenster> Second = Opened[1];
        for (TInfofenster* Info : Opened) {
            QVERIFY(Info->isVisible());
            QCOMPARE(Info->parentWidget(), Form.get());
            QVERIFY(Info->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        }
        QVERIFY(Form->isVisible());

        QTest::mouseClick(First->ui->Label1, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        // Windows closed by a click are freed later, so the deferred deletions must run before the
        // pointer can turn null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(First.isNull());
        QVERIFY(Second->isVisible());
        QTest::mouseClick(Second->ui->Panel1, Qt::LeftButton, Qt::NoModifier, QPoint(10, 100));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(Second.isNull());
        QVERIFY(Form->isVisible());
    }

    void windowTakesTheDesktopFontFamily()
    {
        const QString Desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        QVERIFY(Desktop != QStringLiteral("MS Sans Serif"));
        QStringList Errors;
        auto Form = CreateForm(Errors);
        QCOMPARE(Form->font().family(), Desktop);
        // Only the family is replaced, while the designed point size of 8 stays.
        QCOMPARE(Form->font().pointSize(), 8);
        QCOMPARE(Form->ui->SplitBtn->font().family(), Desktop);
        QCOMPARE(Form->ui->LogfileEdit->font().family(), Desktop);
    }

    // The desktop's family is wider than the design font: every caption must
    // still show in full inside the designed bounds, in that family and size.
    void everyCaptionFitsItsBounds()
    {
        const QString Desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        QStringList Errors;
        auto Form = CreateForm(Errors);
        Form->show();
        for (QAbstractButton* Button : Form->findChildren<QAbstractButton*>()) {
            // Buttons that belong to another window, such as an About window, are skipped, and so
            // are buttons without a caption.
            if (Button->window() != Form.get() || Button->text().isEmpty())
                continue;
            const QString Name = Button->objectName();
            const QFontMetrics Metrics(Button->font());
            QCOMPARE(Button->font().family(), Desktop);
            QVERIFY2(Button->font().pointSize() == 8, qPrintable(Name));
            if (auto* Check = qobject_cast<QCheckBox*>(Button)) {
                const QStyle* Style = Check->style();
                const int Beside = Style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, Check)
                                   + Style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, Check);
                // Room is the width left for the caption after the indicator and the gap beside
                // it.
                const int Room = Check->width() - Beside;
                if (Check->inherits("TWrapCheckBox")) {
                    // Boxes that wrap get a tall area of Room width. The wrapped caption must fit
                    // both that width and the box's own height.
                    const QRect Used = Metrics.boundingRect(QRect(0, 0, Room, 1000), Qt::TextWordWrap, Check->text());
                    QVERIFY2(Used.width() <= Room && Used.height() <= Check->height(), qPrintable(Name));
                } else {
                    QVERIFY2(Metrics.horizontalAdvance(Check->text()) <= Room, qPrintable(Name));
                }
            } else {
                auto* Push = qobject_cast<QPushButton*>(Button);
                QVERIFY2(Push, qPrintable(Name));
                // A push button's size hint includes the style's margins, so comparing it with the
                // width checks the whole caption.
                QVERIFY2(Push->sizeHint().width() <= Push->width(), qPrintable(Name));
            }
        }
        // The results of a run over a log of billions of records.
        for (QLabel* Label : {Form->ui->AnalRecLabel, Form->ui->FoundLabel, Form->ui->RemovedDomainsLbl}) {
            // The text up to the first colon is kept and a ten-digit count is added. This is the
            // widest result the check allows for.
            Label->setText(Label->text().section(QLatin1Char(':'), 0, 0) + QStringLiteral(": 9999999999"));
            QVERIFY2(Label->fontMetrics().horizontalAdvance(Label->text()) <= Label->width(),
                     qPrintable(Label->objectName()));
        }
    }
};

// QTEST_MAIN creates the application object and runs every private slot in turn, with init before
// each test.
QTEST_MAIN(TFormExtrasTest)
#include "test_formextras.moc"
