#include "DatabaseThread.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <memory>

DatabaseThread::DatabaseThread(QObject* parent) : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("database"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    // Deleted on its own thread, as that thread ends.
    QObject* worker = m_worker;
    connect(
        &m_thread, &QThread::finished, worker, [worker] { delete worker; }, Qt::DirectConnection);
    m_thread.start();
}

DatabaseThread::~DatabaseThread()
{
    m_thread.quit();
    m_thread.wait();
}

void DatabaseThread::post(std::function<void()> work)
{
    enqueue(std::move(work));
}

void DatabaseThread::enqueue(std::function<void()> work)
{
    m_waiting.fetch_add(1, std::memory_order_relaxed);
    QMetaObject::invokeMethod(
        m_worker,
        [this, work = std::move(work)] {
            m_waiting.fetch_sub(1, std::memory_order_relaxed);
            work();
        },
        Qt::QueuedConnection);
}

// The work tells under the lock that it is done; the caller sleeps on the condition until then.
struct Handover
{
    QMutex mutex;
    QWaitCondition finished;
    bool done = false;
};

namespace {

// Work handed to the application's thread, and whether it has run.
struct Question
{
    const std::function<void()>* work = nullptr;
    bool answered = false;
};

// What the application's thread is asked to run, and the condition it waits on in call() and
// finish(): woken by a question and by the end of any work.
QMutex applicationMutex;
QWaitCondition applicationWakes;
QList<Question*> questions;

bool isTheApplicationsThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

bool isDone(Handover& handover)
{
    const QMutexLocker lock(&handover.mutex);
    return handover.done;
}

} // namespace

void DatabaseThread::runAndWait(const std::function<void()>& work)
{
    waitFor(*handOver(work));
}

std::shared_ptr<Handover> DatabaseThread::handOver(std::function<void()> work)
{
    auto handover = std::make_shared<Handover>();
    enqueue([handover, work = std::move(work)] {
        work();
        {
            const QMutexLocker lock(&handover->mutex);
            handover->done = true;
            handover->finished.wakeAll();
        }
        const QMutexLocker lock(&applicationMutex);
        applicationWakes.wakeAll();
    });
    return handover;
}

void DatabaseThread::waitFor(Handover& handover)
{
    // No events are handled meanwhile: whatever the user does next happens after the call, never
    // in the middle of the code that made it.
    if (isTheApplicationsThread()) {
        waitOnTheApplicationsThread(handover);
        return;
    }
    QMutexLocker lock(&handover.mutex);
    while (!handover.done)
        handover.finished.wait(&handover.mutex);
}

void DatabaseThread::waitOnTheApplicationsThread(Handover& handover)
{
    // The work waited for may need this thread for a moment, as to ask for a password: that
    // question is answered here, and nothing else is done.
    QMutexLocker lock(&applicationMutex);
    while (!isDone(handover)) {
        if (questions.isEmpty()) {
            applicationWakes.wait(&applicationMutex);
            continue;
        }
        lock.unlock();
        answerQuestions();
        lock.relock();
    }
}

void DatabaseThread::onTheApplicationsThread(const std::function<void()>& work)
{
    if (isTheApplicationsThread()) {
        work();
        return;
    }
    Question question{&work};
    QMutexLocker lock(&applicationMutex);
    questions.append(&question);
    applicationWakes.wakeAll();
    // Also in its turn, for an application's thread that is not waiting in call() or finish().
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, &DatabaseThread::answerQuestions,
                                  Qt::QueuedConnection);
    while (!question.answered)
        applicationWakes.wait(&applicationMutex);
}

void DatabaseThread::answerQuestions()
{
    QMutexLocker lock(&applicationMutex);
    while (!questions.isEmpty()) {
        Question* question = questions.takeFirst();
        lock.unlock();
        (*question->work)();
        lock.relock();
        question->answered = true;
        applicationWakes.wakeAll();
    }
}
