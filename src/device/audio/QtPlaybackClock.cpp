/*
 * Runs the work once after the delay on the event loop.
 */
#include "device/audio/QtPlaybackClock.h"

#include <QTimer>

void QtPlaybackClock::schedule(std::chrono::milliseconds delay, std::function<void()> work)
{
    QTimer::singleShot(delay, Qt::PreciseTimer, &m_context, std::move(work));
}
