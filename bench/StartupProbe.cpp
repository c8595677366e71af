// A library the start-up measurement preloads (LD_PRELOAD) into an unchanged program, to see from
// inside the process when each stage of its start-up is reached. It writes one line per stage,
// "MARK <stage> <CLOCK_MONOTONIC ns>", to the file PEOPLE_STARTUP_MARKS names, and ends the
// program once the event loop is idle after the first grid row was painted and read. It uses only
// public Qt API: a start-up function called while the application object is constructed, an
// event filter on the whole application, and the grid's accessible table, which is what a screen
// reader's bridge reads the row through.
#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::FILE* marks = nullptr;

void mark(const char* stage)
{
    if (!marks)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(marks, "MARK\t%s\t%lld\n", stage,
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(marks);
}

// Runs when the dynamic loader has loaded and relocated the program's libraries, before main.
struct Loaded
{
    Loaded()
    {
        if (const char* path = std::getenv("PEOPLE_STARTUP_MARKS"))
            marks = std::fopen(path, "w");
        mark("libraries loaded");
    }
} loaded;

// Whether a grid shows its first row: it has one, and some cell of it has text.
bool showsARow(const QAbstractItemView* view)
{
    const QAbstractItemModel* model = view->model();
    if (!model || model->rowCount() == 0)
        return false;
    for (int column = 0; column < model->columnCount(); ++column) {
        if (!model->index(0, column).data().toString().isEmpty())
            return true;
    }
    return false;
}

// The first row's text as assistive technology reads it: the grid's accessible table's cells.
QString firstRowAsRead(QAbstractItemView* view)
{
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(view);
    QAccessibleTableInterface* table = grid ? grid->tableInterface() : nullptr;
    if (!table || table->rowCount() == 0)
        return {};
    QString text;
    for (int column = 0; column < table->columnCount(); ++column) {
        if (QAccessibleInterface* cell = table->cellAt(0, column))
            text += cell->text(QAccessible::Name);
    }
    return text;
}

class Watcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ChildAdded:
            once(m_widget, watched->isWidgetType(), "first widget");
            break;
        case QEvent::Show:
            once(m_shown, watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow(),
                 "window shown");
            break;
        case QEvent::Expose:
            once(m_exposed, watched->isWindowType() && static_cast<QWindow*>(watched)->isExposed(),
                 "window exposed");
            break;
        case QEvent::Paint:
            if (watched->isWidgetType())
                notePaint(static_cast<QWidget*>(watched));
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void once(bool& done, bool condition, const char* stage)
    {
        if (done || !condition)
            return;
        done = true;
        mark(stage);
    }

    void notePaint(QWidget* widget)
    {
        once(m_painted, true, "first paint");
        if (m_rowPainted)
            return;
        auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
        if (!view || view->viewport() != widget || !showsARow(view))
            return;
        const QWindow* window = widget->window()->windowHandle();
        if (!window || !window->isExposed())
            return;
        m_rowPainted = true;
        // The filter sees the paint event before the grid paints: the row is there once the
        // event has been handled and the event loop runs on.
        QTimer::singleShot(0, this, [this, view = QPointer<QAbstractItemView>(view)] {
            mark("first row painted");
            if (!view || firstRowAsRead(view).isEmpty()) {
                std::fprintf(stderr, "startup probe: the painted first row cannot be read\n");
                std::exit(4);
            }
            mark("first row readable");
            // Then whatever the program queued behind it, until it waits for the user.
            auto* dispatcher = QAbstractEventDispatcher::instance();
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
                if (m_idle)
                    return;
                m_idle = true;
                mark("idle");
                QCoreApplication::exit(0);
            });
        });
    }

    bool m_widget = false;
    bool m_shown = false;
    bool m_exposed = false;
    bool m_painted = false;
    bool m_rowPainted = false;
    bool m_idle = false;
};

void install()
{
    mark("application object");
    auto* watcher = new Watcher(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
