#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

// The one thread on which the sockets of every live speech client run ("SpeechSocket").
//
// A call streams two channels whose 40 ms chunks come from one audio provider within
// microseconds of each other; on one thread the two frames share a wake-up, where a
// thread per client would pay a sleep and a wake-up for each.
//
// Held by the clients: it starts with the first connection any of them opens and ends
// when the last of them is gone.
class SpeechSocketThread {
public:
    static std::shared_ptr<SpeechSocketThread> shared();

    ~SpeechSocketThread();
    SpeechSocketThread(const SpeechSocketThread&) = delete;
    SpeechSocketThread& operator=(const SpeechSocketThread&) = delete;

    QThread* thread() const { return m_thread.get(); }
    // Starts the thread if it is not running yet.
    void start();
    bool isRunning() const { return m_thread->isRunning(); }
    // Runs work on the thread and returns once it is done; at once when the thread is not
    // running. Never called on the thread itself.
    void runAndWait(const std::function<void()>& work);

private:
    SpeechSocketThread();

    std::unique_ptr<QThread> m_thread;
    // Lives on the thread: the target of work run there that belongs to no client.
    std::unique_ptr<QObject> m_anchor;
    std::mutex m_startMutex;
};
