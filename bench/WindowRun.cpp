#include "WindowRun.h"

#include "SizeRun.h"
#include "StatementTrace.h"
#include "UndoRun.h"

#include <QApplication>
#include <QFileInfo>

int runSize(int rows, const QString& generatedFile, int repetitions, bool elsewhere)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "people_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    StatementTrace::install();
    const QString file = QFileInfo(generatedFile).absoluteFilePath();
    const int result = SizeRun(rows, file, repetitions, elsewhere).run();
    if (result == 0 && !elsewhere)
        measureUndo(rows, file, repetitions);
    return result;
}
