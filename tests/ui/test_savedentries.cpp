// Loading and storing the last entries against a real settings file in a
// temporary folder, on a real window with the controls they belong to.
#include "SavedEntries.h"
#include "TempSettings.h"

#include "Exceptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A window with the controls whose state is remembered, in their designed
// state: no provider entry selected but "1&1" shown, "www." as domain, the
// first two check boxes on and the other two off.
struct TEntryWindow {
    // Form is declared first so that it already exists when the members below are created with it
    // as their parent; the children belong to Form and go with it.
    QWidget Form;
    QLineEdit* LogfileEdit = new QLineEdit(&Form);
    QComboBox* ProviderComboBox = new QComboBox(&Form);
    QLineEdit* DomainEdit = new QLineEdit(QStringLiteral("www."), &Form);
    QLineEdit* OutputFileEdit = new QLineEdit(&Form);
    QCheckBox* CompressOutputBox = new QCheckBox(&Form);
    QCheckBox* RemoveDomainBox = new QCheckBox(&Form);
    QCheckBox* MixDomainsCheck = new QCheckBox(&Form);
    QCheckBox* RemoveDomainInRequest = new QCheckBox(&Form);

    TEntryWindow()
    {
        // The width of 362 is what the position test counts on: at left edge minus 361 the window
        // still covers one column of the screen, at minus 362 none. The position 5, 6 is the
        // designed place that Applied compares against.
        Form.resize(362, 466);
        Form.move(5, 6);
        ProviderComboBox->setEditable(true);
        ProviderComboBox->addItems({"1&1", "Hosteurope", "Remove Domain in HTTP Request Only"});
        // No item is selected, yet the edit text shows the first item's text. ReadProvider leaves
        // the box alone for -1 and for indexes it does not have, so that text stays.
        ProviderComboBox->setCurrentIndex(-1);
        ProviderComboBox->setEditText(QStringLiteral("1&1"));
        CompressOutputBox->setChecked(true);
        RemoveDomainBox->setChecked(true);
    }

    // The pointers belong to this window, so the result is only usable while the window lives.
    TEntryControls Controls()
    {
        return {&Form, LogfileEdit, ProviderComboBox, DomainEdit, OutputFileEdit,
                CompressOutputBox, RemoveDomainBox, MixDomainsCheck, RemoveDomainInRequest};
    }
};

// The ten values in their order, as a settings file holds them; every one
// differs from the designed state of the window.
const char* const Names[] = {"WindowLeft", "WindowTop", "Logfile", "Provider", "Domain",
                             "OutputFile", "CompressOutput", "RemoveDomain", "MixDomains",
                             "RemoveDomainInRequest"};
// "1" selects the second provider item. The check box values are the opposite of the designed
// ones.
const char* const StoredText[] = {"40", "50", "/srv/logs/access.log", "1", "example.com",
                                  "/tmp/example.log", "0", "0", "1", "1"};

// Whether the value at Index reached the window (true) or the window still
// shows the designed state there (false). Anything else fails the test.
bool Applied(TEntryWindow& W, int Index)
{
    // Exactly one of the two must hold. A value that matches neither, or both, is recorded as a
    // failure, and the stored flag is still returned.
    auto Check = [](bool IsStored, bool IsDesigned) {
        if (IsStored == IsDesigned)
            QTest::qFail("control neither stored nor designed", __FILE__, __LINE__);
        return IsStored;
    };
    // The cases follow the order of Names; the default case is index 9, RemoveDomainInRequest.
    switch (Index) {
    case 0: return Check(W.Form.x() == 40, W.Form.x() == 5);
    case 1: return Check(W.Form.y() == 50, W.Form.y() == 6);
    case 2: return Check(W.LogfileEdit->text() == "/srv/logs/access.log", W.LogfileEdit->text().isEmpty());
    case 3: return Check(W.ProviderComboBox->currentIndex() == 1, W.ProviderComboBox->currentIndex() == -1);
    case 4: return Check(W.DomainEdit->text() == "example.com", W.DomainEdit->text() == "www.");
    case 5: return Check(W.OutputFileEdit->text() == "/tmp/example.log", W.OutputFileEdit->text().isEmpty());
    case 6: return Check(!W.CompressOutputBox->isChecked(), W.CompressOutputBox->isChecked());
    case 7: return Check(!W.RemoveDomainBox->isChecked(), W.RemoveDomainBox->isChecked());
    case 8: return Check(W.MixDomainsCheck->isChecked(), !W.MixDomainsCheck->isChecked());
    default: return Check(W.RemoveDomainInRequest->isChecked(), !W.RemoveDomainInRequest->isChecked());
    }
}

}  // namespace

class TSavedEntriesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempSettings> FConfig;



    // Builds an ini text with all ten stored values, where only the value at BadIndex is replaced
    // by BadText. For example, StoreWith(3, "abc") writes Provider=abc, and a BadIndex outside 0
    // to 9 gives the plain stored set.
    QByteArray StoreWith(int BadIndex, const QByteArray& BadText)
    {
        QByteArray Contents = "[LastEntries]\n";
        for (int I = 0; I < 10; ++I)
            Contents += QByteArray(Names[I]) + "=" + (I == BadIndex ? BadText : QByteArray(StoredText[I])) + "\n";
        return Contents;
    }

private slots:
    // QtTest calls init before each test function and before each of its data rows, so no test
    // sees the file of another.
    void init()
    {
        // Every test gets a settings location of its own; the user's real
        // one is never touched.
        FConfig = std::make_unique<TTempSettings>();
        QVERIFY(FConfig->IsValid());
    }

    void firstStartKeepsTheDesignedState()
    {
        TEntryWindow W;
        LoadSavedEntries(W.Controls());
        for (int I = 0; I < 10; ++I)
            QVERIFY2(!Applied(W, I), Names[I]);
        QCOMPARE(W.ProviderComboBox->currentText(), QStringLiteral("1&1"));
        // Loading alone must not create the store.
        QVERIFY(!QFile::exists(FConfig->StoreFile()));
    }

    void storeWritesTheTenValuesWhereTheyBelong()
    {
        TEntryWindow W;
        StoreSavedEntries(W.Controls());
        QSettings Store(FConfig->StoreFile(), QSettings::IniFormat);
        QCOMPARE(Store.childGroups(), QStringList{"LastEntries"});
        Store.beginGroup("LastEntries");
        QStringList Expected;
        for (const char* Name : Names)
            Expected << Name;
        // The keys are compared as a sorted list, so the expected names are sorted the same way.
        Expected.sort();
        QCOMPARE(Store.childKeys(), Expected);
        QCOMPARE(Store.value("WindowLeft").toString(), QStringLiteral("5"));
        // The unselected index -1 is written as it is, not left out.
        QCOMPARE(Store.value("Provider").toString(), QStringLiteral("-1"));
        QCOMPARE(Store.value("Domain").toString(), QStringLiteral("www."));
        // Check boxes are written as 1 or 0.
        QCOMPARE(Store.value("CompressOutput").toString(), QStringLiteral("1"));
        QCOMPARE(Store.value("MixDomains").toString(), QStringLiteral("0"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QPoint>("Pos");
        QTest::addColumn<QString>("Text");
        QTest::addColumn<int>("Provider");
        QTest::addColumn<bool>("Checks");
        // Commas, quotes, semicolons, equals signs and backslashes must come back unchanged
        // through the ini file; an unescaped comma would be read back as a list.
        QTest::newRow("everything changed") << QPoint(120, 80) << QStringLiteral("/srv/a, b \"q\" @x;y=z\\w.log")
                                            << 1 << false;
        QTest::newRow("unicode and empty") << QPoint(0, 0) << QString::fromUtf8("/home/jörg/日本/x.log") << 2
                                           << true;
        // The empty text makes the output file empty too, since ".gz" is only added to non-empty
        // text.
        QTest::newRow("no provider entry") << QPoint(300, 200) << QString() << -1 << true;
        QTest::newRow("first entry") << QPoint(-100, 10) << QStringLiteral("  spaced  ") << 0 << false;
    }

    void roundTrip()
    {
        QFETCH(QPoint, Pos);
        QFETCH(QString, Text);
        QFETCH(int, Provider);
        QFETCH(bool, Checks);
        {
            // Before exists only inside this block; StoreSavedEntries syncs before returning, so
            // After reads only what reached the file.
            TEntryWindow Before;
            Before.Form.move(Pos);
            Before.LogfileEdit->setText(Text);
            Before.ProviderComboBox->setCurrentIndex(Provider);
            Before.DomainEdit->setText(Text + "d");
            Before.OutputFileEdit->setText(Text.isEmpty() ? Text : Text + ".gz");
            Before.CompressOutputBox->setChecked(Checks);
            Before.RemoveDomainBox->setChecked(!Checks);
            Before.MixDomainsCheck->setChecked(Checks);
            Before.RemoveDomainInRequest->setChecked(!Checks);
            StoreSavedEntries(Before.Controls());
        }
        TEntryWindow After;
        LoadSavedEntries(After.Controls());
        QCOMPARE(After.Form.pos(), Pos);
        QCOMPARE(After.LogfileEdit->text(), Text);
        QCOMPARE(After.ProviderComboBox->currentIndex(), Provider);
        // For -1 the load leaves the box untouched, so it shows the designed edit text; otherwise
        // it shows the selected item's text.
        QCOMPARE(After.ProviderComboBox->currentText(),
                 Provider < 0 ? QStringLiteral("1&1") : After.ProviderComboBox->itemText(Provider));
        QCOMPARE(After.DomainEdit->text(), Text + "d");
        QCOMPARE(After.OutputFileEdit->text(), Text.isEmpty() ? Text : Text + ".gz");
        QCOMPARE(After.CompressOutputBox->isChecked(), Checks);
        QCOMPARE(After.RemoveDomainBox->isChecked(), !Checks);
        QCOMPARE(After.MixDomainsCheck->isChecked(), Checks);
        QCOMPARE(After.RemoveDomainInRequest->isChecked(), !Checks);
    }

    void storedProvider_data()
    {
        QTest::addColumn<QByteArray>("Stored");
        QTest::addColumn<int>("Index");
        QTest::addColumn<QString>("Text");
        QTest::newRow("none") << QByteArray("-1") << -1 << QStringLiteral("1&1");
        QTest::newRow("1&1") << QByteArray("0") << 0 << QStringLiteral("1&1");
        QTest::newRow("Hosteurope") << QByteArray("1") << 1 << QStringLiteral("Hosteurope");
        QTest::newRow("request only") << QByteArray("2") << 2 << QStringLiteral("Remove Domain in HTTP Request Only");
        // Indexes outside 0 to count minus 1, such as 3 or -7, behave like -1: the box keeps its
        // designed state.
        QTest::newRow("past the end") << QByteArray("3") << -1 << QStringLiteral("1&1");
        QTest::newRow("below -1") << QByteArray("-7") << -1 << QStringLiteral("1&1");
    }

    void storedProvider()
    {
        QFETCH(QByteArray, Stored);
        QFETCH(int, Index);
        QFETCH(QString, Text);
        // Only Provider is stored; every other control keeps its designed state.
        QVERIFY(FConfig->WriteStore("[LastEntries]\nProvider=" + Stored + "\n"));
        TEntryWindow W;
        LoadSavedEntries(W.Controls());
        QCOMPARE(W.ProviderComboBox->currentIndex(), Index);
        QCOMPARE(W.ProviderComboBox->currentText(), Text);
    }

    void checkBoxesAreOnForAnyValueButZero()
    {
        // MixDomains=7 turns on a box that is designed off, so any non-zero value counts as on,
        // and 0 turns CompressOutput off.
        QVERIFY(FConfig->WriteStore("[LastEntries]\nCompressOutput=0\nRemoveDomain=-3\nMixDomains=7\nRemoveDomainInRequest=0\n"));
        TEntryWindow W;
        LoadSavedEntries(W.Controls());
        QVERIFY(!W.CompressOutputBox->isChecked());
        QVERIFY(W.RemoveDomainBox->isChecked());
        QVERIFY(W.MixDomainsCheck->isChecked());
        QVERIFY(!W.RemoveDomainInRequest->isChecked());
    }

    void missingValuesLeaveTheirControls()
    {
        // Logfile sits in another group, so it must not reach the edit; only the LastEntries group
        // is read.
        QVERIFY(FConfig->WriteStore("[LastEntries]\nDomain=example.org\nMixDomains=1\n[Other]\nLogfile=/elsewhere.log\n"));
        TEntryWindow W;
        LoadSavedEntries(W.Controls());
        QCOMPARE(W.DomainEdit->text(), QStringLiteral("example.org"));
        QVERIFY(W.MixDomainsCheck->isChecked());
        // Indexes 4 and 8 are left out because they were stored above.
        for (int I : {0, 1, 2, 3, 5, 6, 7, 9})
            QVERIFY2(!Applied(W, I), Names[I]);
    }

    void wrongTypeStopsLoadingThere_data()
    {
        QTest::addColumn<int>("Bad");
        QTest::addColumn<QByteArray>("Text");
        const QByteArray BadNumbers[] = {"abc", "1.5", "", "2147483648", "0x10", "12abc"};
        int Row = 0;
        for (int I = 0; I < 10; ++I) {
            // The three string values are skipped: any single text is a valid string for them.
            if (I == 2 || I == 4 || I == 5)
                continue;
            // The seven number fields cycle through the six bad texts, so RemoveDomainInRequest
            // gets "abc" again. "2147483648" is one more than the largest int, and the empty text
            // has no digits, so ParseInteger rejects both.
            const QByteArray& Text = BadNumbers[Row++ % std::size(BadNumbers)];
            QTest::addRow("%s=%s", Names[I], Text.constData()) << I << Text;
        }
        // A text the store reads back as a list is no string either.
        QTest::newRow("Logfile=a, b") << 2 << QByteArray("a, b");
        QTest::newRow("OutputFile=x,y") << 5 << QByteArray("x,y");
    }

    void wrongTypeStopsLoadingThere()
    {
        QFETCH(int, Bad);
        QFETCH(QByteArray, Text);
        QVERIFY(FConfig->WriteStore(StoreWith(Bad, Text)));
        TEntryWindow W;
        try {
            // Values are read in the order of Names, and the exception leaves LoadSavedEntries at
            // the bad one. So every value before Bad is applied and none after it. With Bad = 1,
            // ReadPosition still places the window at the stored left edge before rethrowing,
            // which makes index 0 count as applied.
            LoadSavedEntries(W.Controls());
            // Reached only if no exception was thrown; QFAIL ends the test here.
            QFAIL("no error raised");
        } catch (const ERegistryException& E) {
            QCOMPARE(QString::fromStdString(E.Message()), QStringLiteral("Invalid data type for '%1'").arg(Names[Bad]));
        }
        for (int I = 0; I < 10; ++I)
            QCOMPARE(Applied(W, I), I < Bad);
    }

    void positionsOffEveryScreenComeBack_data()
    {
        const QRect Screen = QGuiApplication::primaryScreen()->geometry();
        QTest::addColumn<QPoint>("Stored");
        QTest::addColumn<bool>("Kept");
        QTest::newRow("on the screen") << QPoint(40, 50) << true;
        // Together with the width of 362, this leaves one column of the window on the screen.
        QTest::newRow("one pixel left of the screen") << QPoint(Screen.left() - 361, 10) << true;
        // The top-left corner lies on the screen's last pixel, so one pixel overlaps.
        QTest::newRow("one pixel in the bottom right corner") << Screen.bottomRight() << true;
        // The right edge ends just left of the screen, so the two rectangles do not intersect.
        QTest::newRow("just left of the screen") << QPoint(Screen.left() - 362, 10) << false;
        QTest::newRow("just below the screen") << QPoint(10, Screen.bottom() + 1) << false;
        QTest::newRow("far away") << QPoint(-30000, 40000) << false;
    }

    void positionsOffEveryScreenComeBack()
    {
        QFETCH(QPoint, Stored);
        QFETCH(bool, Kept);
        QVERIFY(FConfig->WriteStore(QStringLiteral("[LastEntries]\nWindowLeft=%1\nWindowTop=%2\n").arg(Stored.x()).arg(Stored.y()).toUtf8()));
        TEntryWindow W;
        LoadSavedEntries(W.Controls());
        if (Kept) {
            QCOMPARE(W.Form.pos(), Stored);
        } else {
            // A window that does not touch the screen is centred in the available area and clamped
            // to its top-left, so its corner must lie inside that area.
            const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
            QVERIFY(Area.contains(W.Form.frameGeometry().topLeft()));
            QVERIFY(Area.intersects(W.Form.frameGeometry()));
        }
    }

    void unwritableStoreIsReported()
    {
        // A folder where the settings file belongs cannot be replaced by
        // a file, whoever runs the test.
        QVERIFY(QDir().mkpath(FConfig->StoreFile()));
        TEntryWindow W;
        try {
            StoreSavedEntries(W.Controls());
            QFAIL("no error raised");
        } catch (const ERegistryException& E) {
            QCOMPARE(QString::fromStdString(E.Message()),
                     QStringLiteral("Cannot save the last entries in \"%1\"").arg(FConfig->StoreFile()));
        }
    }
};

// Creates the application object the widgets need and runs each private slot as a test.
QTEST_MAIN(TSavedEntriesTest)
#include "test_savedentries.moc"
