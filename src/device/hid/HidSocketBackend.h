#pragma once

#include "device/hid/HidBackend.h"

#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <string>

// Stands in for the dongle when none is attached: a simulated dongle listens on a Unix
// sequenced-packet socket and each packet is one report. A connection is a plugged-in
// dongle and its end an unplug; while unconnected the backend tries again whenever the
// socket's folder changes (a few times more when the socket is there but refuses), or
// now and then when the folder cannot be watched. Reports are read at once after a quiet
// spell and then once per batch interval while they keep coming.
class HidSocketBackend : public HidBackend {
public:
    // Tests that watch the batching at work give a batch interval of their own.
    explicit HidSocketBackend(std::string socketPath, std::chrono::milliseconds batchInterval = kBatchInterval);
    ~HidSocketBackend() override;

    void start(Events events) override;
    std::shared_ptr<HidDeviceHandle> open(const std::string& path) override;
    void readPromptly() override;

private:
    void tryConnect();
    // The socket has reports: hands them on, and from then on collects them a batch at a
    // time.
    void readArrived();
    // The batch timer: hands on what has come, or waits for the socket again once nothing
    // came.
    void readBatch();
    // The number of reports handed on, or -1 when the connection ended meanwhile.
    int readReports();
    void dropConnection();
    void waitForSocket();
    // Connects now, or tries a few more times when the socket is there but refuses.
    void connectOrRetry();
    void retryWhileTheSocketIsThere();

    std::string m_socketPath;
    std::chrono::milliseconds m_batchInterval;
    Events m_events;
    std::unique_ptr<QTimer> m_retryTimer;
    // Tries the retry timer still makes; -1 for as many as it takes.
    int m_triesLeft = -1;
    std::unique_ptr<QFileSystemWatcher> m_folderWatch;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_batchTimer;
    std::shared_ptr<HidDeviceHandle> m_connection;
};
