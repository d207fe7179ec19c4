#include "FontAdjust.h"

#include <QFont>
#include <QFontDatabase>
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
