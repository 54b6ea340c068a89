#pragma once

#include "support/TestSupport.h"

#include <QProcess>
#include <QStandardPaths>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A private PulseAudio for one test: its own runtime folder and socket, a null sink for
// the dongle's speaker and a capture device for its microphone (both USB with the
// dongle's ids), a second USB pair of another maker and a pair on no bus. It starts
// without any other sound server and is stopped with the object.
class SoundDeviceServer {
public:
    // `speakerFormat` holds module arguments for the dongle's speaker sink, such as
    // "rate=16000 channels=1"; empty, the server's default format.
    explicit SoundDeviceServer(const std::string& speakerFormat = {})
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            return;
        m_socket = m_folder.path() + "/native";
        const std::string run = m_folder.path() + "/run";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : {std::pair{"HOME", m_folder.path()},
                                          std::pair{"XDG_RUNTIME_DIR", run},
                                          std::pair{"PULSE_RUNTIME_PATH", run},
                                          std::pair{"XDG_CONFIG_HOME", m_folder.path() + "/config"}})
            environment.insert(QString::fromUtf8(name), QString::fromStdString(value));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        // Without a session bus (and no display to start one through), so that several
        // of these servers and the test services' own never compete for a bus name.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("DISPLAY"));
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.setStandardOutputFile(QProcess::nullDevice());
        m_daemon.setStandardErrorFile(QString::fromStdString(m_folder.path() + "/pulse.log"));
        const auto usb = [](const char* vendor, const char* product, const char* description) {
            return std::string("'device.bus=usb device.vendor.id=") + vendor + " device.product.id=" + product
                + " device.description=" + description + "'";
        };
        QStringList arguments{
            "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
            "--log-target=stderr",
            // Real-time threads where the system lets it have them, as a desktop's sound
            // server does: what it plays then keeps time on a busy machine.
            "--high-priority=yes", "--realtime=yes",
            QString::fromStdString("--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket),
            // A sink whose monitor is a USB-looking source would not tell monitors apart,
            // so the capture devices are remapped sources with their own properties.
            QString::fromStdString("--load=module-null-sink sink_name=kit_sink "
                                   + (speakerFormat.empty() ? std::string() : speakerFormat + " ")
                                   + "sink_properties=" + usb("be57", "0201", "KitSpeaker")),
            QString::fromStdString("--load=module-remap-source master=kit_sink.monitor source_name=kit_source "
                                   "source_properties="
                                   + usb("BE57", "0201", "KitMic")),
            QString::fromStdString("--load=module-null-sink sink_name=other_usb_sink sink_properties="
                                   + usb("046d", "0a44", "Headset")),
            QString::fromStdString("--load=module-remap-source master=other_usb_sink.monitor "
                                   "source_name=other_usb_source source_properties="
                                   + usb("046d", "0a44", "HeadsetMic")),
            "--load=module-null-sink sink_name=plain_sink sink_properties=device.description=Speakers",
            "--load=module-remap-source master=plain_sink.monitor source_name=plain_source "
            "source_properties=device.description=Microphone",
        };
        m_program = program;
        m_arguments = arguments;
        start();
    }

    ~SoundDeviceServer() { stop(); }

    bool running() const { return m_running; }

    // Ends the server as a restart of the sound service does: its clients lose their
    // connections, and the socket is gone until start().
    void stop()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            // A server a test left stopped would hold off its own end.
            ::kill(pid_t(m_daemon.processId()), SIGCONT);
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(testsupport::scaledMs(5000))) {
                m_daemon.kill();
                m_daemon.waitForFinished(testsupport::scaledMs(5000));
            }
        }
        m_running = false;
    }

    // Starts the server (again) on the same socket with the same devices, or with the pair
    // on no bus only, as after a restart that finds no USB sound card. True once it
    // answers.
    bool start(bool withUsbDevices = true)
    {
        if (m_program.isEmpty() || m_daemon.state() != QProcess::NotRunning)
            return m_running;
        QStringList arguments = m_arguments;
        if (!withUsbDevices)
            arguments.removeIf([](const QString& argument) { return argument.contains(QStringLiteral("device.bus=usb")); });
        m_daemon.start(m_program, arguments);
        if (!m_daemon.waitForStarted(testsupport::scaledMs(5000)))
            return false;
        for (int i = 0; i < 100 && !m_running; ++i) {
            m_running = pactl("info");
            if (!m_running)
                testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
        }
        return m_running;
    }

    // Stops the server's process (SIGSTOP), as a stalled server is: alive, its socket
    // open, answering nothing until it goes on. True once the kernel has stopped every
    // thread of it.
    bool stopProcess()
    {
        const qint64 pid = m_daemon.processId();
        if (pid <= 0 || ::kill(pid_t(pid), SIGSTOP) != 0)
            return false;
        return testsupport::processEventsUntil([this] { return processState() == 'T'; });
    }

    // Lets a stopped server go on; true once it runs again. The object does it itself
    // before it ends the server.
    bool continueProcess()
    {
        const qint64 pid = m_daemon.processId();
        if (pid <= 0 || ::kill(pid_t(pid), SIGCONT) != 0)
            return false;
        return testsupport::processEventsUntil([this] { return processState() != 'T'; });
    }

    // The value for PULSE_SERVER.
    std::string address() const { return "unix:" + m_socket; }

    // Runs pactl against this server; true when it succeeded.
    bool pactl(const std::string& arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(address()));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("pactl"), QProcess::splitCommand(QString::fromStdString(arguments)));
        return process.waitForFinished(testsupport::scaledMs(5000)) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    std::string pactlOutput(const std::string& arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(address()));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("pactl"), QProcess::splitCommand(QString::fromStdString(arguments)));
        process.waitForFinished(testsupport::scaledMs(5000));
        return process.readAllStandardOutput().toStdString();
    }

    std::string defaultSink() const { return trimmed(pactlOutput("get-default-sink")); }
    std::string defaultSource() const { return trimmed(pactlOutput("get-default-source")); }

    // Unloads the module that made the named sink or source.
    bool unload(const std::string& deviceName) const
    {
        const std::string modules = pactlOutput("list short modules");
        size_t at = 0;
        while (at < modules.size()) {
            const size_t end = modules.find('\n', at);
            const std::string line = modules.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.find("_name=" + deviceName + " ") != std::string::npos)
                return pactl("unload-module " + line.substr(0, line.find('\t')));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return false;
    }

private:
    // 'T' when every thread of the server is stopped, else the state letter of one that
    // is not (from /proc/PID/task/TID/stat); 0 when there is no process.
    char processState() const
    {
        const std::string tasks = "/proc/" + std::to_string(m_daemon.processId()) + "/task";
        std::error_code error;
        char state = 0;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "stat");
            std::string text;
            std::getline(stat, text);
            const size_t name = text.rfind(')');
            if (name == std::string::npos || name + 2 >= text.size())
                continue;
            state = text[name + 2];
            if (state != 'T')
                return state;
        }
        return state;
    }

    static std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    testsupport::TemporaryDirectory m_folder;
    std::string m_socket;
    QProcess m_daemon;
    QString m_program;
    QStringList m_arguments;
    bool m_running = false;
};
