// The font adjustment on a real window: the form takes the desktop's font
// family, sizes stay, children with a family of their own keep it, and
// captions that no longer fit their bounds are narrowed.
#include "FontAdjust.h"
#include "Infofenster.h"
#include "ui_Infofenster.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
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

    // Captions that fit keep the form's font untouched; the others become
    // just narrow enough: condensed while that helps, then tighter letters.
    void captionsNarrowOnlyWhereNeeded_data()
    {
        QTest::addColumn<double>("Share");  // room for this share of the caption
        QTest::addColumn<bool>("Condensed");
        QTest::addColumn<bool>("Tighter");
        QTest::newRow("fits") << 1.0 << false << false;
        QTest::newRow("a little too wide") << 0.95 << true << false;
        QTest::newRow("wider than condensing reaches") << 0.70 << true << true;
    }

    void captionsNarrowOnlyWhereNeeded()
    {
        QFETCH(double, Share);
        QFETCH(bool, Condensed);
        QFETCH(bool, Tighter);
        QWidget Form;
        QFont Design(QStringLiteral("MS Sans Serif"));
        Design.setPointSize(8);
        Form.setFont(Design);
        AdjustFormFont(&Form);
        auto* Box = new QCheckBox(QStringLiteral("Remove Domain-Entry from Created Logfile"), &Form);
        const QStyle* Style = Box->style();
        const int Beside = Style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, Box)
                           + Style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, Box);
        const int Needed = Box->fontMetrics().horizontalAdvance(Box->text());
        // Two pixels more for the style's own margin at the right.
        Box->setGeometry(10, 10, Beside + static_cast<int>(Needed * Share) + 2, 17);

        FitCaptions(&Form);

        QCOMPARE(Box->font().family(), DesktopFamily());
        QCOMPARE(Box->font().pointSize(), 8);
        const int Stretch = Box->font().stretch();
        QCOMPARE(Stretch != QFont::AnyStretch && Stretch < QFont::Unstretched, Condensed);
        QCOMPARE(Box->font().letterSpacing() != 0 && Box->font().letterSpacing() != 100, Tighter);
        if (Tighter)
            QCOMPARE(Stretch, int(QFont::Condensed));
        QVERIFY(Box->fontMetrics().horizontalAdvance(Box->text()) <= Box->width() - Beside);
    }
};

QTEST_MAIN(TFontAdjustTest)
#include "test_fontadjust.moc"
