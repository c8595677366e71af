#include "Form1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("people"));
    QApplication::setApplicationDisplayName(QStringLiteral("People"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.people.People"));
    Form1 window;
    window.show();
    window.reportStartupFailure();
    return QApplication::exec();
}
