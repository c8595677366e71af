// A child program for the crash and concurrency tests: it opens the window on the people file of
// a folder and runs a seeded series of commands through the window's buttons, telling on stdout
// what it is about to do and when each command has finished, so that the parent can kill it at
// any moment and know which changes must be in the file.
//
//   crashchild <folder> <seed> <commands> <prefix> <allowDeleteAll 0|1>
//
// Lines (fields separated by tabs; every value is ASCII without tabs):
//   ready                                  the window is open
//   start N add NAME AGE JOP               Add with these values
//   start N editmore TARGET NAME AGE JOP   Edit More of the rows named TARGET
//   start N edit NAME AGE JOP NEWNAME NEWAGE NEWJOP
//                                          Edit, the current record being NAME AGE JOP
//   start N delete TARGET                  Delete of the rows named TARGET
//   start N deleteall                      Delete All
//   skip N                                 the search found no row, so nothing was done
//   done N                                 command N has returned: its change is committed
//   error NUMBER MESSAGE                   the window reported an error
//   finished                               every command ran
// Names, ages and jobs all begin with the prefix, so that two children with different prefixes
// never touch each other's rows.
#include "DataError.h"
#include "ErrorReporter.h"
#include "Form1.h"
#include "RecordSource.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <random>

namespace {

void say(const QStringList& fields)
{
    const QByteArray line = fields.join(u'\t').toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

class Driver
{
public:
    Driver(Form1& form, QString prefix, unsigned seed)
        : m_form(form), m_prefix(std::move(prefix)), m_rng(seed)
    {
    }

    void setText(const char* name, const QString& text)
    {
        m_form.findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
    }

    void click(const char* name)
    {
        m_form.findChild<QPushButton*>(QString::fromLatin1(name))->click();
        // The command runs on the database's thread: it has finished once the window is idle.
        while (m_form.isWorking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

    QString name() { return m_prefix + QStringLiteral("name%1").arg(uniform(0, 5)); }
    QString age() { return m_prefix + QStringLiteral("age%1").arg(uniform(0, 40)); }
    QString jop() { return m_prefix + QStringLiteral("job%1").arg(uniform(0, 9)); }

    // Searches for the name; true when a record is current afterwards.
    bool find(const QString& target)
    {
        setText("Text4", target);
        click("Command8");
        return m_form.Data1().isOpen() && m_form.Data1().Recordset().AbsolutePosition() >= 0;
    }

    QString current(const char* column)
    {
        return m_form.Data1().Recordset().Fields(QString::fromLatin1(column)).Value().toString();
    }

    void run(int number, bool allowDeleteAll)
    {
        const QString n = QString::number(number);
        const int what = uniform(0, 99);
        if (what < 50) {
            const QString values[] = {name(), age(), jop()};
            say({QStringLiteral("start"), n, QStringLiteral("add"), values[0], values[1],
                 values[2]});
            setText("Text1", values[0]);
            setText("Text2", values[1]);
            setText("Text3", values[2]);
            click("Command1");
        } else if (what < 70) {
            const QString target = name();
            if (!find(target)) {
                say({QStringLiteral("skip"), n});
                return;
            }
            const QString values[] = {name(), age(), jop()};
            say({QStringLiteral("start"), n, QStringLiteral("editmore"), target, values[0],
                 values[1], values[2]});
            setText("Text1", values[0]);
            setText("Text2", values[1]);
            setText("Text3", values[2]);
            click("Command3");
        } else if (what < 82) {
            const QString target = name();
            if (!find(target)) {
                say({QStringLiteral("skip"), n});
                return;
            }
            const QString values[] = {name(), age(), jop()};
            say({QStringLiteral("start"), n, QStringLiteral("edit"), current("Name"),
                 current("Age"), current("Jop"), values[0], values[1], values[2]});
            setText("Text1", values[0]);
            setText("Text2", values[1]);
            setText("Text3", values[2]);
            click("Command2");
        } else if (what < 97 || !allowDeleteAll) {
            const QString target = name();
            if (!find(target)) {
                say({QStringLiteral("skip"), n});
                return;
            }
            say({QStringLiteral("start"), n, QStringLiteral("delete"), target});
            click("Command4");
        } else {
            say({QStringLiteral("start"), n, QStringLiteral("deleteall")});
            click("Command5");
        }
        say({QStringLiteral("done"), n});
    }

private:
    Form1& m_form;
    QString m_prefix;
    std::mt19937 m_rng;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 6) {
        std::fprintf(stderr, "usage: crashchild <folder> <seed> <commands> <prefix> "
                             "<allowDeleteAll 0|1>\n");
        return 2;
    }
    if (!QDir::setCurrent(arguments.at(1))) {
        std::fprintf(stderr, "cannot enter %s\n", qPrintable(arguments.at(1)));
        return 2;
    }
    ErrorReporter::setInterceptor([](const DataError& error) {
        say({QStringLiteral("error"), QString::number(error.number()),
             QString(error.message()).replace(u'\t', u' ').replace(u'\n', u' ')});
    });
    Form1 form;
    if (form.startupFailure()) {
        form.reportStartupFailure();
        return 3;
    }
    say({QStringLiteral("ready")});
    Driver driver(form, arguments.at(4), arguments.at(2).toUInt());
    const int commands = arguments.at(3).toInt();
    const bool allowDeleteAll = arguments.at(5) == u'1';
    for (int i = 1; i <= commands; ++i)
        driver.run(i, allowDeleteAll);
    say({QStringLiteral("finished")});
    return 0;
}
