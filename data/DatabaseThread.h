#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// Work handed over to the thread, and how its caller hears that it is done.
struct Handover;

// The thread a database connection lives on, so that waiting for the disk or for another
// program's lock never stops the window's thread. Work runs there one piece at a time, in the
// order it was handed over. The window hands over jobs with post() and hears of their end by a
// queued call; call() and finish() block their caller until the work is done, with no event
// loop of their own, and are only for work that nothing long can be running ahead of (the open
// before the window shows, the close) or for callers without a window.
class DatabaseThread : public QObject
{
    Q_OBJECT

public:
    // How long a job runs before anyone is told that it is still waiting.
    static constexpr int noticeAfterMs = 500;

    explicit DatabaseThread(QObject* parent = nullptr);
    ~DatabaseThread() override;
    DatabaseThread(const DatabaseThread&) = delete;
    DatabaseThread& operator=(const DatabaseThread&) = delete;

    // Whether the calling code runs on this thread.
    bool isCurrent() const { return QThread::currentThread() == &m_thread; }

    // Runs the work on this thread and returns its result, or throws what it threw.
    template <class Work> std::invoke_result_t<Work> call(Work&& work)
    {
        using Result = std::invoke_result_t<Work>;
        if (isCurrent())
            return work();
        std::exception_ptr failure;
        if constexpr (std::is_void_v<Result>) {
            runAndWait([&] {
                try {
                    work();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure)
                std::rethrow_exception(failure);
        } else {
            std::optional<Result> result;
            runAndWait([&] {
                try {
                    result.emplace(work());
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure)
                std::rethrow_exception(failure);
            return std::move(*result);
        }
    }

    // Work handed over to this thread, whose result is waited for later, with finish(): the
    // caller does something else while it runs.
    template <class Result> class Started
    {
    private:
        friend class DatabaseThread;
        struct Outcome
        {
            std::optional<Result> result;
            std::exception_ptr failure;
        };
        std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
        std::shared_ptr<Handover> m_handover;
    };
    template <class Work> Started<std::invoke_result_t<Work>> start(Work work)
    {
        Started<std::invoke_result_t<Work>> started;
        started.m_handover = handOver([outcome = started.m_outcome, work = std::move(work)] {
            try {
                outcome->result.emplace(work());
            } catch (...) {
                outcome->failure = std::current_exception();
            }
        });
        return started;
    }
    // Waits for started work as call() does, and returns its result or throws what it threw.
    template <class Result> Result finish(Started<Result>&& started)
    {
        waitFor(*started.m_handover);
        if (started.m_outcome->failure)
            std::rethrow_exception(started.m_outcome->failure);
        return std::move(*started.m_outcome->result);
    }

    // Runs the work on this thread later, after what was handed over before it, and returns at
    // once. The work must not throw.
    void post(std::function<void()> work);

    // From any thread: whether work handed over is waiting for what runs now to end. Long work
    // nobody waits for stops at its next pause when it is, so that what the user asked for runs
    // next.
    bool hasWaitingWork() const { return m_waiting.load(std::memory_order_relaxed) > 0; }

    // From any thread: runs the work on the application's thread and returns once it is done.
    // For what only the window's thread may do in the middle of a piece of work, such as asking
    // the user for a server's password. When the application's thread is blocked in call() or
    // finish(), it runs the work there, and nothing else; otherwise in its turn among its events.
    static void onTheApplicationsThread(const std::function<void()>& work);

private:
    void runAndWait(const std::function<void()>& work);
    std::shared_ptr<Handover> handOver(std::function<void()> work);
    static void waitFor(Handover& handover);
    static void waitOnTheApplicationsThread(Handover& handover);
    static void answerQuestions();

    // Hands the work to the thread's event queue, counted among the waiting until it starts.
    void enqueue(std::function<void()> work);

    QThread m_thread;
    QObject* m_worker = nullptr; // lives on m_thread
    std::atomic<int> m_waiting = 0;
};
