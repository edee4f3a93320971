#include "background_task.h"

#include <QThread>

TBackgroundTask::TBackgroundTask(QObject* parent) : QObject(parent) {}

TBackgroundTask::~TBackgroundTask()
{
    if (thread != nullptr) {
        thread->wait();
        delete thread;
    }
}

bool TBackgroundTask::Start(std::function<void()> work, std::function<void()> done)
{
    if (thread != nullptr)
        return false;
    thread = QThread::create(std::move(work));
    // Emitted on the worker thread; the context object queues the rest here.
    connect(thread, &QThread::finished, this, [this, done = std::move(done)] {
        thread->wait();
        delete thread;
        thread = nullptr;
        if (done)
            done();
        emit Finished();
    });
    thread->start();
    return true;
}
