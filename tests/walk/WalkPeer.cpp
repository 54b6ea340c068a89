/*
 * Runs one peer program under QProcess as the leader of its own session and collects what it
 * prints as whole lines for a test to inspect. Output reaches readOutput both from the readyRead
 * signal and from the polling in the wait methods, so lines accumulate while the event loop runs.
 * The pattern queries scan every line of the current run. After stop, groupGone checks whether any
 * process of the peer's group remains.
 */
#include "WalkPeer.h"

#include "support/TestSupport.h"

#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

WalkPeer::WalkPeer(std::string name)
    : m_name(std::move(name))
{
    // Merged channels make standard error lines count as output too, so patterns and output() see
    // both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
}

WalkPeer::~WalkPeer()
{
    stop();
}

bool WalkPeer::start(const std::string& program, const QStringList& arguments,
                     const std::map<std::string, std::string>& environment)
{
    // A peer started again tells only what this run of it printed.
    m_lines.clear();
    m_partial.clear();
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment)
        variables.insert(QString::fromStdString(name), QString::fromStdString(value));
    m_process.setProcessEnvironment(variables);
    m_process.setChildProcessModifier([] {
        ::setsid();
        // Should the test process crash, the peer goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    m_process.start(QString::fromStdString(program), arguments);
    if (!m_process.waitForStarted(testsupport::scaledMs(10000)))
        return false;
    // Because setsid makes the child a session and group leader, its pid is also the group id, and
    // a negative pid passed to kill reaches every member.
    m_group = m_process.processId();
    return true;
}

bool WalkPeer::running() const
{
    return m_process.state() != QProcess::NotRunning;
}

bool WalkPeer::groupGone() const
{
    // After stop m_group is 0, so the saved group is probed. Signal 0 only checks for existence,
    // and ESRCH means no member is left.
    const qint64 group = m_group > 0 ? m_group : m_stoppedGroup;
    return group <= 0 || (::kill(pid_t(-group), 0) != 0 && errno == ESRCH);
}

void WalkPeer::stop()
{
    // Does nothing for a peer that never started or is already stopped, so the destructor may
    // follow an explicit stop.
    if (m_group <= 0)
        return;
    ::kill(pid_t(-m_group), SIGTERM);
    if (!m_process.waitForFinished(testsupport::scaledMs(3000))) {
        ::kill(pid_t(-m_group), SIGKILL);
        m_process.waitForFinished(testsupport::scaledMs(3000));
    }
    // Whatever the peer started in its session goes too.
    ::kill(pid_t(-m_group), SIGKILL);
    m_stoppedGroup = m_group;
    m_group = 0;
    // Collects whatever was printed before the exit.
    readOutput();
}

void WalkPeer::readOutput()
{
    m_partial += m_process.readAllStandardOutput();
    qsizetype end = 0;
    // Bytes after the last newline wait in m_partial: "ab\ncd" yields the line "ab" and keeps
    // "cd".
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.push_back(m_partial.left(end).toStdString());
        m_partial.remove(0, end + 1);
    }
}

std::optional<std::vector<std::string>> WalkPeer::waitForLine(const std::string& pattern,
                                                              std::chrono::milliseconds timeout)
{
    const std::regex expression(pattern);
    std::optional<std::vector<std::string>> found;
    testsupport::processEventsUntil(
        [&] {
            readOutput();
            // Lines printed before the call also match, since every line of this run is searched.
            for (const auto& line : m_lines) {
                std::smatch match;
                if (std::regex_search(line, match, expression)) {
                    found.emplace();
                    for (const auto& group : match)
                        found->push_back(group.str());
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

size_t WalkPeer::countLines(const std::string& pattern) const
{
    const std::regex expression(pattern);
    size_t count = 0;
    for (const auto& line : m_lines)
        count += std::regex_search(line, expression) ? 1 : 0;
    return count;
}

bool WalkPeer::waitForCount(const std::string& pattern, size_t count, std::chrono::milliseconds timeout)
{
    return testsupport::processEventsUntil(
        [&] {
            readOutput();
            return countLines(pattern) >= count;
        },
        timeout);
}

std::string WalkPeer::output() const
{
    std::string text = m_name + " printed:\n";
    for (const auto& line : m_lines)
        text += "  " + line + "\n";
    return text;
}

void WalkPeer::send(const std::string& line)
{
    m_process.write(QByteArray::fromStdString(line + "\n"));
    m_process.waitForBytesWritten(testsupport::scaledMs(1000));
}
