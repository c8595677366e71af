#include "DatabaseThread.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QTimer>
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
    m_eventsHandled.start();
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::awake, this,
                [this] { m_eventsHandled.restart(); });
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

// The work tells under the lock that it is done, and wakes the caller's event loop when the
// caller has one; the caller takes its loop away under the same lock before it is destroyed.
struct Handover
{
    QMutex mutex;
    QWaitCondition finished;
    bool done = false;
    QEventLoop* loop = nullptr;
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
            if (handover->loop)
                QMetaObject::invokeMethod(handover->loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return handover;
}

void DatabaseThread::waitFor(Handover& handover)
{
    QEventLoop loop;
    {
        // Most work is done well within a frame: the caller just waits for it, as long as its
        // events have not waited too long already.
        QMutexLocker lock(&handover.mutex);
        const qint64 quiet = quietWaitMs - m_eventsHandled.elapsed();
        if (!handover.done && quiet > 0)
            handover.finished.wait(&handover.mutex, quint64(quiet));
        if (handover.done)
            return;
        handover.loop = &loop;
    }

    ++m_waitingCalls;
    QTimer notice;
    notice.setSingleShot(true);
    connect(&notice, &QTimer::timeout, this, [this] {
        if (!m_longWait) {
            m_longWait = true;
            emit longWaitStarted();
        }
    });
    notice.start(std::max(0, noticeAfterMs - quietWaitMs));
    const auto isDone = [&handover] {
        const QMutexLocker lock(&handover.mutex);
        return handover.done;
    };
    while (!isDone())
        loop.exec();
    {
        const QMutexLocker lock(&handover.mutex);
        handover.loop = nullptr;
    }
    --m_waitingCalls;
    if (m_waitingCalls == 0 && m_longWait) {
        m_longWait = false;
        emit longWaitEnded();
    }
}
