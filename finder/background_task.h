#pragma once

#include <QObject>

#include <functional>

class QThread;

// Runs one blocking library call on a thread of its own, then its follow-up
// on this object's (the window's) thread, so that the window never freezes.
// One at a time; the destructor waits for a call still running (finds and
// assigns end within their time-outs).
class TBackgroundTask : public QObject
{
    Q_OBJECT
public:
    explicit TBackgroundTask(QObject* parent = nullptr);
    ~TBackgroundTask() override;

    bool Running() const { return thread != nullptr; }
    // False (nothing started) while another call runs.
    bool Start(std::function<void()> work, std::function<void()> done);

signals:
    void Finished();

private:
    QThread* thread = nullptr;
};
