// The window program: one main window, the message loop until it closes.
#include "SplitterForm.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication Application(argc, argv);
    // The application title: the caption of the error box.
    QApplication::setApplicationName(QStringLiteral("Varnbrook"));
    // Ties the windows to the installed varnbrook.desktop entry, so the
    // desktop shows its name and icon for them.
    QGuiApplication::setDesktopFileName(QStringLiteral("varnbrook"));

    TSplitterForm SplitterForm;
    SplitterForm.show();
    return QApplication::exec();
}
