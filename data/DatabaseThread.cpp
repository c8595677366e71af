#include "DatabaseThread.h"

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
    QMetaObject::invokeMethod(m_worker, std::move(work), Qt::QueuedConnection);
}

// The work tells under the lock that it is done; the caller sleeps on the condition until then.
struct Handover
{
    QMutex mutex;
    QWaitCondition finished;
    bool done = false;
};

void DatabaseThread::runAndWait(const std::function<void()>& work)
{
    waitFor(*handOver(work));
}

std::shared_ptr<Handover> DatabaseThread::handOver(std::function<void()> work)
{
    auto handover = std::make_shared<Handover>();
    QMetaObject::invokeMethod(
        m_worker,
        [handover, work = std::move(work)] {
            work();
            const QMutexLocker lock(&handover->mutex);
            handover->done = true;
            handover->finished.wakeAll();
        },
        Qt::QueuedConnection);
    return handover;
}

void DatabaseThread::waitFor(Handover& handover)
{
    // No events are handled meanwhile: whatever the user does next happens after the call, never
    // in the middle of the code that made it.
    QMutexLocker lock(&handover.mutex);
    while (!handover.done)
        handover.finished.wait(&handover.mutex);
}
