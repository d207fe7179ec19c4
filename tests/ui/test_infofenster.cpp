// The About window as the user meets it: shown at once, above the others,
// links that open through the desktop, and any other click closing and
// freeing it.
#include "Infofenster.h"
#include "ProductInfo.h"
#include "ui_Infofenster.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace {

// Takes the links the window hands to the desktop, instead of a mail
// program and a browser.
class TLinkCatcher : public QObject {
    Q_OBJECT

public:
    // The links are kept in the order they arrive, and init empties the list before each test.
    QList<QUrl> Urls;

public slots:
    // The slot is called by the name "Open" given to setUrlHandler, so the two names must match.
    void Open(const QUrl& Url) { Urls << Url; }
};

void Click(QWidget* Part, QPoint Pos = QPoint(1, 1))
{
    QTest::mouseClick(Part, Qt::LeftButton, Qt::NoModifier, Pos);
}

// Lets the windows closed so far free themselves.
void ProcessDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// "TInfofenster" stands for the window itself. Any other name is looked up among its children, and
// the result is null if no child has that name.
QWidget* Part(TInfofenster* Info, const QString& Name)
{
    return Name == "TInfofenster" ? Info : Info->findChild<QWidget*>(Name);
}

}  // namespace

// The catcher is a member, so it stays alive for as long as it is registered as a handler, until
// cleanupTestCase removes it.
class TInfofensterTest : public QObject {
    Q_OBJECT

    TLinkCatcher FLinks;

private slots:
    void initTestCase()
    {
        // The window's links reach QDesktopServices::openUrl, which hands these two schemes to the
        // catcher and opens nothing outside the test.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &FLinks, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &FLinks, "Open");
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void init() { FLinks.Urls.clear(); }

    void showsItselfAsDesigned()
    {
        QWidget Owner;
        // The window is visible straight after construction, with no call to show().
        QPointer<TInfofenster> Info = new TInfofenster(&Owner);
        QVERIFY(Info->isVisible());
        QVERIFY(!Info->isModal());
        QCOMPARE(Info->parentWidget(), &Owner);
        QCOMPARE(Info->windowTitle(), QStringLiteral("Info"));
        QCOMPARE(Info->size(), QSize(351, 329));
        // Equal minimum and maximum sizes keep the window at its designed size.
        QCOMPARE(Info->minimumSize(), Info->maximumSize());
        const Qt::WindowFlags Flags = Info->windowFlags();
        QVERIFY(Flags.testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(Flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(!Flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!Flags.testFlag(Qt::WindowMaximizeButtonHint));
        // In the middle of the screen, give or take the window frame.
        const QPoint Offset = Info->frameGeometry().center() - Owner.screen()->availableGeometry().center();
        // The frame width minus the client width is used as the allowed error for centring, so the
        // window may be off centre by at most its frame.
        const int Frame = Info->frameGeometry().width() - Info->width();
        QVERIFY(qAbs(Offset.x()) <= Frame && qAbs(Offset.y()) <= Frame);

        const Ui::TInfofenster& U = *Info->ui;
        QCOMPARE(U.Panel1->geometry(), QRect(4, 4, 342, 322));
        QCOMPARE(U.Panel1->frameShadow(), QFrame::Sunken);
        QCOMPARE(U.Panel1->lineWidth(), 2);
        QCOMPARE(U.Label1->text(), QStringLiteral("Varnbrook"));
        QCOMPARE(U.Label4->text(), QStringLiteral("Version 1.5"));
        QCOMPARE(U.Label5->text(), QString::fromUtf8(ProductInfo::Author));
        QCOMPARE(U.Label6->text(), QString::fromUtf8(ProductInfo::WebAddress));
        QVERIFY(U.Label2->text().contains(QString::fromUtf8(ProductInfo::Years)));
        QCOMPARE(U.Image1->pixmap().size(), QSize(181, 163));
        QCOMPARE(U.Image1->geometry(), QRect(81, 53, 181, 163));
        QCOMPARE(U.Label3->geometry(), QRect(64, 275, 213, 34));
        QVERIFY(U.Label3->wordWrap());
        // The designed top-left corners of the captions, in panel coordinates.
        const std::pair<QWidget*, QPoint> Corners[] = {{U.Label1, {131, 10}}, {U.Label4, {137, 32}},
                                                       {U.Label2, {47, 225}}, {U.Label5, {195, 225}},
                                                       {U.Label6, {81, 245}}};
        for (const auto& [Label, Pos] : Corners)
            QCOMPARE(Label->pos(), Pos);
        // The years line ends before the author's name begins.
        QVERIFY(U.Label2->geometry().right() < U.Label5->x());
        // Both link labels must look clickable: underlined, blue, and with a pointing-hand cursor.
        for (QLabel* Link : {U.Label5, U.Label6}) {
            QVERIFY(Link->font().underline());
            QCOMPARE(Link->palette().color(QPalette::WindowText), QColor(Qt::blue));
            QCOMPARE(Link->cursor().shape(), Qt::PointingHandCursor);
        }
        QCOMPARE(U.Label1->palette().color(QPalette::WindowText), QColor(Qt::black));
    }

    void linksOpenThroughTheDesktop()
    {
        QWidget Owner;
        QPointer<TInfofenster> Info = new TInfofenster(&Owner);
        Click(Info->ui->Label5);
        Click(Info->ui->Label6);
        // Running the deferred deletions here shows that a link click did not schedule the window
        // to be freed.
        ProcessDeletes();
        QVERIFY(!Info.isNull());
        QVERIFY(Info->isVisible());
        QCOMPARE(FLinks.Urls.size(), 2);
        // The mail link carries a fixed subject, so its exact text is compared.
        QCOMPARE(FLinks.Urls[0].toString(), QStringLiteral("mailto:%1?subject=Varnbrook").arg(ProductInfo::AuthorMail));
        QCOMPARE(FLinks.Urls[1], QUrl(QString::fromUtf8(ProductInfo::WebUrl)));
    }

    void anyOtherClickClosesAndFrees_data()
    {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QPoint>("Pos");
        // Besides the panel, the rows cover every label except the two links, as well as the
        // image.
        QTest::newRow("window border") << "TInfofenster" << QPoint(1, 1);
        QTest::newRow("panel") << "Panel1" << QPoint(10, 100);
        for (const char* Name : {"Label1", "Label2", "Label3", "Label4", "Image1"})
            QTest::newRow(Name) << Name << QPoint(2, 2);
    }

    void anyOtherClickClosesAndFrees()
    {
        QFETCH(QString, Name);
        QFETCH(QPoint, Pos);
        QWidget Owner;
        QPointer<TInfofenster> Info = new TInfofenster(&Owner);
        Click(Part(Info, Name), Pos);
        // Right after the click the window is hidden but not yet freed, because freeing waits for
        // the deferred deletions.
        QVERIFY(!Info.isNull());
        QVERIFY(!Info->isVisible());
        ProcessDeletes();
        QVERIFY(Info.isNull());
        // None of these clicks may open a link.
        QVERIFY(FLinks.Urls.isEmpty());
    }

    void otherButtonsDoNotClose()
    {
        QWidget Owner;
        QPointer<TInfofenster> Info = new TInfofenster(&Owner);
        // Only the left button closes the window, so a right click on a closing label leaves it
        // open.
        QTest::mouseClick(Info->ui->Label1, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
        ProcessDeletes();
        QVERIFY(!Info.isNull());
        QVERIFY(Info->isVisible());
    }

    void twoWindowsCloseOnTheirOwn()
    {
        QWidget Owner;
        QPointer<TInfofenster> First = new TInfofenster(&Owner);
        QPointer<TInfofenster> Second = new TInfofenster(&Owner);
        QVERIFY(First->isVisible());
        QVERIFY(Second->isVisible());
        Click(First->ui->Image1);
        ProcessDeletes();
        QVERIFY(First.isNull());
        QVERIFY(Second->isVisible());
        // An ordinary close also frees the window, not only a click on it.
        QVERIFY(Second->close());
        ProcessDeletes();
        QVERIFY(Second.isNull());
    }

    void ownerTakesOpenWindowsWithIt()
    {
        auto* Owner = new QWidget;
        QPointer<TInfofenster> Info = new TInfofenster(Owner);
        // Deleting the owner deletes its child windows at once, so no deferred deletions need to
        // run here.
        delete Owner;
        QVERIFY(Info.isNull());
    }

    void licenceNoticeAgreesWithTheLicenceFile()
    {
        QFile File(QStringLiteral(VARNBROOK_SOURCE_DIR "/LICENSE"));
        QVERIFY(File.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString Licence = QString::fromUtf8(File.readAll());
        // The licence file must begin with the licence name on its own first line.
        QVERIFY(Licence.startsWith(QString::fromUtf8(ProductInfo::LicenceName) + "\n"));
        const QString Years = QString::fromUtf8(ProductInfo::Years).replace(QChar(0x2013), u'-');
        QVERIFY(Licence.contains(QStringLiteral("Copyright (c) %1 %2").arg(Years, QString::fromUtf8(ProductInfo::Author))));

        QWidget Owner;
        auto* Info = new TInfofenster(&Owner);
        QVERIFY(Info->ui->Label3->text().contains(QString::fromUtf8(ProductInfo::LicenceName)));
    }
};

QTEST_MAIN(TInfofensterTest)
#include "test_infofenster.moc"
