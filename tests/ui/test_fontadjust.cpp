// The font adjustment on a real window: the form takes the desktop's font
// family, sizes stay, and children with a family of their own keep it.
#include "FontAdjust.h"
#include "Infofenster.h"
#include "ui_Infofenster.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

QString DesktopFamily()
{
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace

class TFontAdjustTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The checks below mean something only if the design fonts differ
        // from the desktop's.
        QVERIFY(DesktopFamily() != "MS Sans Serif");
        QVERIFY(DesktopFamily() != "Times New Roman");
    }

    void formFollowsTheDesktopFamily()
    {
        QWidget Form;
        QFont Design(QStringLiteral("MS Sans Serif"));
        Design.setPixelSize(11);
        Design.setBold(true);
        Form.setFont(Design);
        auto* Edit = new QLineEdit(&Form);
        auto* OwnFont = new QLabel(&Form);
        QFont Times(QStringLiteral("Times New Roman"));
        Times.setPixelSize(15);
        OwnFont->setFont(Times);
        auto* OwnSize = new QLabel(&Form);
        QFont Large;
        Large.setPixelSize(20);
        OwnSize->setFont(Large);
        // A size of its own but no family: the family follows the form.
        OwnSize->setFont(QFont(OwnSize->font().resolve(QFont())));

        AdjustFormFont(&Form);

        QCOMPARE(Form.font().family(), DesktopFamily());
        QCOMPARE(Form.font().pixelSize(), 11);
        QVERIFY(Form.font().bold());
        QCOMPARE(Edit->font().family(), DesktopFamily());
        QCOMPARE(Edit->font().pixelSize(), 11);
        QCOMPARE(OwnFont->font().family(), QStringLiteral("Times New Roman"));
        QCOMPARE(OwnFont->font().pixelSize(), 15);
        QCOMPARE(OwnSize->font().pixelSize(), 20);
    }

    void aboutWindowAdjustsItsFontWhenCreated()
    {
        QWidget Owner;
        auto* Info = new TInfofenster(&Owner);
        QCOMPARE(Info->font().family(), DesktopFamily());
        QCOMPARE(Info->font().pixelSize(), 14);
        QCOMPARE(Info->ui->Panel1->font().family(), DesktopFamily());
        for (QLabel* Label : {Info->ui->Label1, Info->ui->Label2, Info->ui->Label3, Info->ui->Label4,
                              Info->ui->Label5, Info->ui->Label6}) {
            QCOMPARE(Label->font().family(), QStringLiteral("Times New Roman"));
            QCOMPARE(Label->font().pixelSize(), 15);
        }
    }
};

QTEST_MAIN(TFontAdjustTest)
#include "test_fontadjust.moc"
