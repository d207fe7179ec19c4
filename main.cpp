// The window program: one main window, the message loop until it closes.
#include "SplitterForm.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication Application(argc, argv);
    // The application title: the caption of the error box.
    QApplication::setApplicationName(QStringLiteral("Varnbrook"));

    TSplitterForm SplitterForm;
    SplitterForm.show();
    return QApplication::exec();
}
