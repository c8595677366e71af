// The start-up floor: the least a Qt Widgets program with a grid does before its first row can be
// read. A window with a one-row table view over an in-memory model, and nothing else; measured
// from outside exactly as the program is.
#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new QTableView(&window);
    layout->addWidget(view);
    QStandardItemModel model(1, 3);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Dana Whitfield")));
    model.setItem(0, 1, new QStandardItem(QStringLiteral("41")));
    model.setItem(0, 2, new QStandardItem(QStringLiteral("Nurse")));
    view->setModel(&model);
    window.resize(640, 480);
    window.show();
    return QApplication::exec();
}
