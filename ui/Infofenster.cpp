#include "Infofenster.h"

#include "ui_Infofenster.h"

#include "FontAdjust.h"
#include "ProductInfo.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QUrlQuery>

namespace {

// A font of the design, given by its height in pixels.
QFont DesignFont(const QString& Family, int PixelHeight)
{
    QFont Font(Family);
    Font.setPixelSize(PixelHeight);
    return Font;
}

void SetTextColour(QWidget* Label, const QColor& Colour)
{
    QPalette Palette = Label->palette();
    Palette.setColor(QPalette::WindowText, Colour);
    Label->setPalette(Palette);
}

}  // namespace

TInfofenster::TInfofenster(QWidget* Owner)
    : QWidget(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      ui(new Ui::TInfofenster)
{
    // The picture lives in a resource of this library; make sure it is
    // registered before the designer code loads it.
    static const bool PictureRegistered = [] {
        Q_INIT_RESOURCE(Infofenster);
        return true;
    }();
    (void)PictureRegistered;
    ui->setupUi(this);
    setFixedSize(size());

    // The design fonts are pixel heights, which designer files cannot hold.
    setFont(DesignFont(QStringLiteral("System"), 14));
    for (QLabel* Label : {ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->Label5, ui->Label6}) {
        Label->setFont(DesignFont(QStringLiteral("Times New Roman"), 15));
        SetTextColour(Label, Qt::black);
    }
    for (QLabel* Link : {ui->Label5, ui->Label6}) {
        QFont Font = Link->font();
        Font.setUnderline(true);
        Link->setFont(Font);
        SetTextColour(Link, Qt::blue);
    }

    ui->Label2->setText(QStringLiteral("\u00a9 %1 by").arg(QString::fromUtf8(ProductInfo::Years)));
    ui->Label5->setText(QString::fromUtf8(ProductInfo::Author));
    ui->Label6->setText(QString::fromUtf8(ProductInfo::WebAddress));
    ui->Label3->setText(QStringLiteral("Free software under the %1, without any warranty.")
                            .arg(QString::fromUtf8(ProductInfo::LicenceName)));
    // The labels take the size of their text, except the licence notice with
    // its two lines and the years, which end just before the author's name
    // whatever the width of the font.
    for (QLabel* Label : {ui->Label1, ui->Label4, ui->Label5, ui->Label6, ui->Image1})
        Label->adjustSize();

    // Clicks are caught here; the links open, anything else closes.
    for (QWidget* Part : std::initializer_list<QWidget*>{this, ui->Panel1, ui->Label1, ui->Label2, ui->Label3,
                                                        ui->Label4, ui->Label5, ui->Label6, ui->Image1})
        Part->installEventFilter(this);

    FormCreate();

    // In the middle of the screen the main window is on.
    const QScreen* Screen = Owner != nullptr ? Owner->screen() : QGuiApplication::primaryScreen();
    if (Screen != nullptr)
        move(Screen->availableGeometry().center() - rect().center());
    show();
}

TInfofenster::~TInfofenster()
{
    delete ui;
}

QUrl TInfofenster::MailUrl()
{
    QUrl Url;
    Url.setScheme(QStringLiteral("mailto"));
    Url.setPath(QString::fromUtf8(ProductInfo::AuthorMail));
    QUrlQuery Query;
    Query.addQueryItem(QStringLiteral("subject"), QString::fromUtf8(ProductInfo::Name));
    Url.setQuery(Query);
    return Url;
}

QUrl TInfofenster::WebUrl()
{
    return QUrl(QString::fromUtf8(ProductInfo::WebUrl));
}

void TInfofenster::FormCreate()
{
    AdjustFormFont(this);
}

void TInfofenster::FormClose(QCloseEvent* /*Event*/)
{
    // The window frees itself once it is closed.
    setAttribute(Qt::WA_DeleteOnClose);
}

void TInfofenster::Panel1Click()
{
    close();
}

void TInfofenster::Label5Click()
{
    // Whether the desktop could open the link is not reported.
    QDesktopServices::openUrl(MailUrl());
}

void TInfofenster::Label6Click()
{
    QDesktopServices::openUrl(WebUrl());
}

void TInfofenster::closeEvent(QCloseEvent* Event)
{
    FormClose(Event);
    QWidget::closeEvent(Event);
}

bool TInfofenster::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() != QEvent::MouseButtonRelease && Event->type() != QEvent::MouseButtonPress
        && Event->type() != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(Watched, Event);
    // A click ends with the release of the left button over the part it
    // began on; presses and double clicks are swallowed.
    const auto* Mouse = static_cast<QMouseEvent*>(Event);
    auto* Part = static_cast<QWidget*>(Watched);
    if (Event->type() == QEvent::MouseButtonRelease && Mouse->button() == Qt::LeftButton
        && Part->rect().contains(Mouse->position().toPoint())) {
        if (Part == ui->Label5)
            Label5Click();
        else if (Part == ui->Label6)
            Label6Click();
        else
            Panel1Click();
    }
    return true;
}
