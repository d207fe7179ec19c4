#include "FontAdjust.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

void AdjustFormFont(QWidget* Form)
{
#if defined(Q_OS_LINUX)
    // The desktop (GNOME, KDE, ...) publishes its dialog font through the
    // platform theme; only the family is taken, the designed size remains.
    QFont Font = Form->font();
    Font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    Form->setFont(Font);
#else
    // Elsewhere the design font is kept.
    (void)Form;
#endif
}

namespace {

// Where the button's style puts its caption: beside the indicator of a check
// box, beside the icon inside the frame of a push button.
QRect CaptionRoom(const QAbstractButton* Button)
{
    QStyleOptionButton Option;
    Option.initFrom(Button);
    Option.text = Button->text();
    Option.icon = Button->icon();
    Option.iconSize = Button->iconSize();
    if (qobject_cast<const QCheckBox*>(Button) != nullptr)
        return Button->style()->subElementRect(QStyle::SE_CheckBoxContents, &Option, Button);
    QRect Room = Button->style()->subElementRect(QStyle::SE_PushButtonContents, &Option, Button);
    if (!Option.icon.isNull())
        Room.setLeft(Room.left() + Option.iconSize.width() + 4);
    return Room;
}

bool CaptionFits(const QAbstractButton* Button, const QRect& Room, const QFont& Font)
{
    const QFontMetrics Metrics(Font);
    if (Button->inherits("TWrapCheckBox")) {
        // A caption that wraps may use every line the bounds have room for.
        const QRect Used = Metrics.boundingRect(Room, Qt::AlignLeft | Qt::TextWordWrap, Button->text());
        return Used.width() <= Room.width() && Used.height() <= Room.height();
    }
    return Metrics.horizontalAdvance(Button->text()) <= Room.width();
}

}  // namespace

void FitCaptions(QWidget* Form)
{
    for (QAbstractButton* Button : Form->findChildren<QAbstractButton*>()) {
        // Dialogs the form owns are windows with fonts of their own.
        if (Button->window() != Form || Button->text().isEmpty()
            || (qobject_cast<QCheckBox*>(Button) == nullptr && qobject_cast<QPushButton*>(Button) == nullptr))
            continue;
        const QRect Room = CaptionRoom(Button);
        QFont Font = Button->font();
        if (CaptionFits(Button, Room, Font))
            continue;
        // Condensed first, one step at a time, as far as a condensed face
        // goes; then tighter letters on top. The last try is kept even if it
        // does not fit: it is the nearest there is.
        const int Width = QFontMetrics(Font).horizontalAdvance(Button->text());
        bool Fits = false;
        for (int Stretch = QFont::Unstretched - 1; Stretch >= QFont::Condensed && !Fits; --Stretch) {
            Font.setStretch(Stretch);
            Fits = CaptionFits(Button, Room, Font);
        }
        if (!Fits && QFontMetrics(Font).horizontalAdvance(Button->text()) >= Width)
            Font.setStretch(QFont::Unstretched);  // this family does not condense
        int Spacing = 100;
        while (!Fits && Spacing > 85) {
            Font.setLetterSpacing(QFont::PercentageSpacing, --Spacing);
            Fits = CaptionFits(Button, Room, Font);
        }
        // Only stretch and spacing become the button's own; family and size
        // still come from the form.
        QFont Narrow;
        Narrow.setStretch(Font.stretch());
        if (Spacing != 100)
            Narrow.setLetterSpacing(QFont::PercentageSpacing, Spacing);
        Button->setFont(Narrow);
    }
}
