// The start-up floor of the window itself: the main window's twenty controls as its form lays
// them out, over a one-row table in memory, with no database behind it. What the program's
// start-up adds to this is what its data costs; measured from outside exactly as the program is.
#include "ui_Form1.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    Ui::Form1 form;
    form.setupUi(&window);
    QStandardItemModel model(1, 3);
    model.setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")});
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Dana Whitfield")));
    model.setItem(0, 1, new QStandardItem(QStringLiteral("41")));
    model.setItem(0, 2, new QStandardItem(QStringLiteral("Nurse")));
    // The grid as a plain table view: its rows come from the model, not from a record source.
    static_cast<QTableView*>(form.DBGrid1)->setModel(&model);
    window.show();
    return QApplication::exec();
}
