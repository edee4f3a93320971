#pragma once

#include "setup_supporter.h"

#include <functional>

class QObject;

// The setup supporter's testing seam: what only tests look at or drive.
struct TSetupSupporterTesting {
    static bool HelpPending(const TSetupSupporter& s) { return s.helpPending; }
    static bool TimerRunning(const TSetupSupporter& s) { return s.timerId != 0; }
    // One timer tick, as the timer delivers it.
    static void Tick(TSetupSupporter& s) { s.TimerTick(); }

    // How the timer is started: returns the timer's id, 0 when refused. An
    // empty function restores QObject::startTimer.
    using TTimerStart = std::function<int(QObject* window, int msec)>;
    static void SetTimerStart(TTimerStart start) { TimerStart() = std::move(start); }
    static TTimerStart& TimerStart()
    {
        static TTimerStart start;
        return start;
    }
};
