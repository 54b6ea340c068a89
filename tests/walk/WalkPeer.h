#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

// One peer of the application (fake cloud, fake speech, simulated dongle) run as a
// program of its own: in a session of its own so that it and anything it starts can be
// stopped as a group, and killed by the kernel should this process die first. Its
// output lines are kept for the test to read, and it takes script lines on its input.
class WalkPeer {
public:
    explicit WalkPeer(std::string name);
    ~WalkPeer();
    WalkPeer(const WalkPeer&) = delete;
    WalkPeer& operator=(const WalkPeer&) = delete;

    // Starts the program with extra environment variables; false when it did not start.
    // A peer started again after stop() forgets the output of its earlier run.
    bool start(const std::string& program, const QStringList& arguments,
               const std::map<std::string, std::string>& environment = {});
    // Stops the whole process group: SIGTERM, then SIGKILL after a short wait.
    void stop();
    bool running() const;
    // True once the peer's whole process group has gone (after stop()).
    bool groupGone() const;

    // The groups of the first output line matching the pattern (searched anywhere in the
    // line; group 0 is the whole match), waiting for it while the event loop runs.
    std::optional<std::vector<std::string>> waitForLine(const std::string& pattern, std::chrono::milliseconds timeout);
    // How many output lines so far match the pattern.
    size_t countLines(const std::string& pattern) const;
    // Waits until at least count output lines match the pattern.
    bool waitForCount(const std::string& pattern, size_t count, std::chrono::milliseconds timeout);
    const std::vector<std::string>& lines() const { return m_lines; }
    // Everything it printed, for failure messages.
    std::string output() const;
    // Sends one script line to its standard input.
    void send(const std::string& line);

private:
    void readOutput();

    std::string m_name;
    QProcess m_process;
    qint64 m_group = 0;
    qint64 m_stoppedGroup = 0;
    QByteArray m_partial;
    std::vector<std::string> m_lines;
};
