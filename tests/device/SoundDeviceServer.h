#pragma once

#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A private sound server for one test: its own runtime folder and socket, a null sink for
// the dongle's speaker and a capture device for its microphone (both USB with the
// dongle's ids), a second USB pair of another maker and a pair on no bus, the dongle's
// pair the defaults. It starts without any other sound server and is stopped with the
// object. As a desktop's server, which loads its devices before it listens, its socket
// appears only once its devices and defaults are there: it is made elsewhere and moved
// into place.
//
// The server is the classic PulseAudio daemon, or with SK_TEST_SOUND_SERVER=pipewire a
// PipeWire of its own: pipewire, its session manager wireplumber and its PulseAudio
// server pipewire-pulse, on a bus of their own. The application speaks to both through
// the same socket protocol, and the tests to both through pactl.
class SoundDeviceServer {
public:
    enum class Kind { pulseAudio, pipeWire };

    // `speakerFormat` holds module arguments for the dongle's speaker sink, such as
    // "rate=16000 channels=1"; empty, the server's default format.
    explicit SoundDeviceServer(const std::string& speakerFormat = {})
        : m_speakerFormat(speakerFormat)
    {
        const char* chosen = std::getenv("SK_TEST_SOUND_SERVER");
        const std::string name = chosen != nullptr ? chosen : "";
        if (name == "pipewire") {
            m_kind = Kind::pipeWire;
        } else if (!name.empty() && name != "pulseaudio") {
            m_missing = "SK_TEST_SOUND_SERVER is " + name + ", neither pulseaudio nor pipewire";
            return;
        }
        const std::vector<std::string> programs = m_kind == Kind::pipeWire
            ? std::vector<std::string>{"pipewire", "wireplumber", "pipewire-pulse", "pactl"}
            : std::vector<std::string>{"pulseaudio", "pactl"};
        for (const auto& program : programs) {
            if (QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty()) {
                m_missing = program + " is not installed";
                if (m_kind == Kind::pipeWire)
                    m_missing += " (SK_TEST_SOUND_SERVER=pipewire asks for pipewire, wireplumber and pipewire-pulse)";
                return;
            }
        }
        m_socket = m_folder.path() + "/native";
        m_startingSocket = m_folder.path() + "/starting/native";
        std::filesystem::create_directories(m_folder.path() + "/starting");
        const std::string run = m_folder.path() + "/run";
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [variable, value] : {std::pair{"HOME", m_folder.path()},
                                              std::pair{"XDG_RUNTIME_DIR", run},
                                              std::pair{"PULSE_RUNTIME_PATH", run},
                                              std::pair{"PIPEWIRE_RUNTIME_DIR", run},
                                              std::pair{"XDG_CONFIG_HOME", m_folder.path() + "/config"},
                                              std::pair{"XDG_STATE_HOME", m_folder.path() + "/state"}})
            m_environment.insert(QString::fromUtf8(variable), QString::fromStdString(value));
        for (const char* variable : {"PULSE_SERVER", "PIPEWIRE_REMOTE", "PIPEWIRE_CONFIG_DIR"})
            m_environment.remove(QString::fromUtf8(variable));
        // Without the session's bus (and no display to start one through), so that several
        // of these servers and the test services' own never compete for a bus name.
        m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_environment.remove(QStringLiteral("DISPLAY"));
        if (m_kind == Kind::pipeWire && !startPipeWire())
            return;
        m_running = startServer(true);
    }

    ~SoundDeviceServer()
    {
        stopServer();
        for (auto helper = m_helpers.rbegin(); helper != m_helpers.rend(); ++helper)
            end(**helper);
    }

    SoundDeviceServer(const SoundDeviceServer&) = delete;
    SoundDeviceServer& operator=(const SoundDeviceServer&) = delete;

    Kind kind() const { return m_kind; }
    bool running() const { return m_running; }
    // Why this server cannot run here (a program is not installed), or empty.
    const std::string& missing() const { return m_missing; }
    // What the server said, for a message when it did not start.
    std::string log() const { return testsupport::readFile(m_folder.path() + "/server.log"); }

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

    // Ends the server and starts it again on the same socket, as a user restarts the
    // sound server (on PipeWire: pipewire-pulse alone). Its clients lose their
    // connections and every device goes with them; the devices are made again as at the
    // start, without the kit's pair when `withKitPair` is false (the plain pair is then
    // the defaults). True once the new server has its devices and defaults.
    bool restart(bool withKitPair = true)
    {
        if (!m_missing.empty())
            return false;
        stopServer();
        m_running = startServer(withKitPair);
        return m_running;
    }

    // The two halves of a restart. stop() ends the server, which takes its socket with
    // it. start() makes it again with the devices of the start (without the kit's pair
    // when `withKitPair` is false) and these defaults (empty: the kit's pair, or the plain
    // pair without it); `beforeListening` runs once they are there, just before its
    // socket appears. True once the socket is there.
    void stop() { stopServer(); }
    bool start(bool withKitPair, const std::string& sink = {}, const std::string& source = {},
               const std::function<void()>& beforeListening = {})
    {
        if (!m_missing.empty())
            return false;
        stopServer();
        m_running = startServer(withKitPair, sink, source, beforeListening);
        return m_running;
    }

    // Ends the whole sound stack, as a user's restart of all of it does: on PipeWire the
    // server, its session manager, the graph and their bus; on PulseAudio the server.
    void stopStack()
    {
        stopServer();
        for (auto helper = m_helpers.rbegin(); helper != m_helpers.rend(); ++helper)
            end(**helper);
        m_helpers.clear();
    }
    // Starts the whole stack again, the server as start() does.
    bool startStack(bool withKitPair, const std::string& sink = {}, const std::string& source = {})
    {
        if (!m_missing.empty())
            return false;
        stopStack();
        if (m_kind == Kind::pipeWire && !startPipeWire())
            return false;
        m_running = startServer(withKitPair, sink, source);
        return m_running;
    }

    // The value for PULSE_SERVER.
    std::string address() const { return "unix:" + m_socket; }
    // Where the server listens now: before its socket is moved into place, elsewhere.
    std::string listeningAddress() const { return "unix:" + (m_inPlace ? m_socket : m_startingSocket); }

    // Runs pactl against this server; true when it succeeded. The arguments are split at
    // spaces, with double quotes around one that holds any.
    bool pactl(const std::string& arguments) const
    {
        return pactl(QProcess::splitCommand(QString::fromStdString(arguments)));
    }

    bool pactl(const QStringList& arguments) const
    {
        QProcess process;
        startPactl(process, arguments);
        return process.waitForFinished(testsupport::scaledMs(5000)) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    std::string pactlOutput(const std::string& arguments) const
    {
        QProcess process;
        startPactl(process, QProcess::splitCommand(QString::fromStdString(arguments)));
        process.waitForFinished(testsupport::scaledMs(5000));
        return process.readAllStandardOutput().toStdString();
    }

    std::string defaultSink() const { return trimmed(pactlOutput("get-default-sink")); }
    std::string defaultSource() const { return trimmed(pactlOutput("get-default-source")); }

    // Makes a sink and a source the defaults; true once the server names them so. PipeWire
    // answers the setting before its session manager has made it, and loses one made
    // before the session manager is ready: it is made again until it holds.
    bool setDefaults(const std::string& sink, const std::string& source) const
    {
        return waitUntil([&] {
            bool settled = true;
            if (defaultSink() != sink) {
                pactl("set-default-sink " + sink);
                settled = false;
            }
            if (defaultSource() != source) {
                pactl("set-default-source " + source);
                settled = false;
            }
            return settled;
        });
    }

    // Unloads the module that made the named sink or source.
    bool unload(const std::string& deviceName) const
    {
        for (const auto& line : lines(pactlOutput("list short modules"))) {
            if (line.find("_name=" + deviceName + " ") != std::string::npos)
                return pactl("unload-module " + line.substr(0, line.find('\t')));
        }
        return false;
    }

    // Makes one of the devices of the start again (after an unload, or a restart without
    // it); true once the server lists it.
    bool load(const std::string& deviceName) const
    {
        for (const auto& device : devices(true)) {
            if (device.name == deviceName)
                return load(device);
        }
        return false;
    }

    // True when the server lists a sink or source of that name (a sink's monitor too).
    bool has(const std::string& deviceName) const { return !listing(deviceName).empty(); }

    // How many channels a sink or source has; 0 when it is not there.
    int channels(const std::string& deviceName) const
    {
        // "INDEX NAME DRIVER FORMAT CHANNELSch RATEHz STATE", the sample spec split at spaces.
        std::istringstream fields(listing(deviceName));
        std::vector<std::string> words{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        return words.size() > 4 ? std::atoi(words[4].c_str()) : 0;
    }

private:
    struct Device {
        std::string name;
        QStringList module; // pactl's load-module arguments
    };

    std::vector<Device> devices(bool withKitPair) const
    {
        const auto usb = [](const char* vendor, const char* product, const char* description) {
            return QStringLiteral("'device.bus=usb device.vendor.id=%1 device.product.id=%2 device.description=%3'")
                .arg(QString::fromUtf8(vendor), QString::fromUtf8(product), QString::fromUtf8(description));
        };
        QStringList kitSink{"module-null-sink", "sink_name=kit_sink"};
        kitSink += QString::fromStdString(m_speakerFormat).split(' ', Qt::SkipEmptyParts);
        kitSink += "sink_properties=" + usb("be57", "0201", "KitSpeaker");
        std::vector<Device> all;
        if (withKitPair) {
            all.push_back({"kit_sink", kitSink});
            // A sink whose monitor is a USB-looking source would not tell monitors apart,
            // so the capture devices are remapped sources with their own properties.
            all.push_back({"kit_source",
                           {"module-remap-source", "master=kit_sink.monitor", "source_name=kit_source",
                            "source_properties=" + usb("BE57", "0201", "KitMic")}});
        }
        all.push_back({"other_usb_sink",
                       {"module-null-sink", "sink_name=other_usb_sink", "sink_properties=" + usb("046d", "0a44", "Headset")}});
        all.push_back({"other_usb_source",
                       {"module-remap-source", "master=other_usb_sink.monitor", "source_name=other_usb_source",
                        "source_properties=" + usb("046d", "0a44", "HeadsetMic")}});
        all.push_back({"plain_sink", {"module-null-sink", "sink_name=plain_sink", "sink_properties=device.description=Speakers"}});
        all.push_back({"plain_source",
                       {"module-remap-source", "master=plain_sink.monitor", "source_name=plain_source",
                        "source_properties=device.description=Microphone"}});
        return all;
    }

    // The bus, the graph and the session manager, which outlive restarts of the sound
    // server itself. Nothing of the machine's own sound devices, nor of the user's
    // settings, reaches them.
    bool startPipeWire()
    {
        const std::string& folder = m_folder.path();
        std::filesystem::create_directories(folder + "/config/pipewire");
        // The system's configuration of pipewire-pulse without its stand-in sink for a
        // server without any (one device too many while the test's are made), listening
        // on the test's socket.
        testsupport::writeFile(folder + "/config/pipewire/pipewire-pulse.conf",
                               "context.spa-libs = {\n"
                               "    audio.convert.* = audioconvert/libspa-audioconvert\n"
                               "    support.* = support/libspa-support\n"
                               "}\n"
                               "context.modules = [\n"
                               "    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }\n"
                               "    { name = libpipewire-module-protocol-native }\n"
                               "    { name = libpipewire-module-client-node }\n"
                               "    { name = libpipewire-module-adapter }\n"
                               "    { name = libpipewire-module-metadata }\n"
                               "    { name = libpipewire-module-protocol-pulse }\n"
                               "]\n"
                               "pulse.properties = { server.address = [ \"unix:"
                                   + m_startingSocket + "\" ] }\n");
        // The session manager would otherwise take the machine's sound cards, cameras and
        // Bluetooth devices from the user's own session.
        for (const auto& [part, text] :
             {std::pair{"main", "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
                                "libcamera_monitor.enabled = false\n"},
              std::pair{"bluetooth", "bluez_monitor.enabled = false\n"}}) {
            const std::string directory = folder + "/config/wireplumber/" + part + ".lua.d";
            std::filesystem::create_directories(directory);
            testsupport::writeFile(directory + "/60-test-server.lua", text);
        }
        // A bus without services to start: nothing of the machine's comes up on it.
        const std::string bus = folder + "/bus";
        // What a stack ended before left behind is no sign of the new one.
        std::error_code error;
        std::filesystem::remove(bus, error);
        std::filesystem::remove(folder + "/run/pipewire-0", error);
        testsupport::writeFile(folder + "/bus.conf",
                               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:path="
                                   + bus
                                   + "</listen><auth>EXTERNAL</auth>\n"
                                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString("unix:path=" + bus));
        const auto exists = [](const std::string& path) { return [path] { return QFileInfo::exists(QString::fromStdString(path)); }; };
        return startHelper("dbus-daemon", {"--nofork", "--config-file=" + QString::fromStdString(folder + "/bus.conf")})
            && waitUntil(exists(bus)) && startHelper("pipewire", {})
            && waitUntil(exists(folder + "/run/pipewire-0")) && startHelper("wireplumber", {});
    }

    bool startHelper(const QString& program, const QStringList& arguments)
    {
        auto& process = *m_helpers.emplace_back(std::make_unique<QProcess>());
        endsWithTheTest(process);
        process.setProcessEnvironment(m_environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QString::fromStdString(m_folder.path() + "/" + program.toStdString() + ".log"));
        process.start(program, arguments);
        return process.waitForStarted(testsupport::scaledMs(5000));
    }

    // The server that the clients speak to, with the devices and the defaults of the start.
    bool startServer(bool withKitPair, const std::string& sink = {}, const std::string& source = {},
                     const std::function<void()>& beforeListening = {})
    {
        m_inPlace = false;
        m_daemon.setProcessEnvironment(m_environment);
        endsWithTheTest(m_daemon);
        m_daemon.setStandardOutputFile(QProcess::nullDevice());
        m_daemon.setStandardErrorFile(QString::fromStdString(m_folder.path() + "/server.log"), QIODevice::Append);
        if (m_kind == Kind::pipeWire) {
            m_daemon.start(QStringLiteral("pipewire-pulse"), {});
        } else {
            m_daemon.start(QStringLiteral("pulseaudio"),
                           {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                            "--log-target=stderr",
                            // Real-time threads where the system lets it have them, as a
                            // desktop's sound server does: what it plays then keeps time on a
                            // busy machine.
                            "--high-priority=yes", "--realtime=yes",
                            QString::fromStdString("--load=module-native-protocol-unix auth-anonymous=1 socket="
                                                                  + m_startingSocket)});
        }
        if (!m_daemon.waitForStarted(testsupport::scaledMs(5000)) || !waitUntil([this] { return pactl("info"); }))
            return false;
        for (const auto& device : devices(withKitPair)) {
            if (!load(device))
                return false;
        }
        // PulseAudio takes the first sink and source as the defaults as soon as they come;
        // PipeWire's session manager chooses a moment later, by its own order, and until
        // then the server names @DEFAULT_SINK@. Either way the test starts from these.
        const bool defaults = !sink.empty() ? setDefaults(sink, source)
            : withKitPair                      ? setDefaults("kit_sink", "kit_source")
                                               : setDefaults("plain_sink", "plain_source");
        if (!defaults)
            return false;
        if (beforeListening)
            beforeListening();
        std::error_code error;
        std::filesystem::rename(m_startingSocket, m_socket, error);
        m_inPlace = !error;
        return m_inPlace;
    }

    // The line of `pactl list short sinks` or `sources` for a device, or empty.
    std::string listing(const std::string& deviceName) const
    {
        for (const char* kind : {"sinks", "sources"}) {
            for (const auto& line : lines(pactlOutput(std::string("list short ") + kind))) {
                const size_t begin = line.find('\t') + 1;
                if (begin != 0 && line.substr(begin, line.find('\t', begin) - begin) == deviceName)
                    return line;
            }
        }
        return {};
    }

    bool load(const Device& device) const
    {
        return pactl(QStringList{"load-module"} + device.module) && waitUntil([&] { return has(device.name); });
    }

    void stopServer()
    {
        m_running = false;
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        // A server a test left stopped would hold off its own end.
        ::kill(pid_t(m_daemon.processId()), SIGCONT);
        end(m_daemon);
        // A server removes its socket as it ends; this one's was moved from where it knew it.
        std::error_code error;
        std::filesystem::remove(m_socket, error);
        m_inPlace = false;
    }

    // Also when the test's process ends without this object's end (a crash, a failed
    // sanitizer check): else the server would outlive it for good. SIGKILL ends a stopped
    // server too.
    static void endsWithTheTest(QProcess& process)
    {
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }

    static void end(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(testsupport::scaledMs(5000))) {
            process.kill();
            process.waitForFinished(testsupport::scaledMs(5000));
        }
    }

    void startPactl(QProcess& process, const QStringList& arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(listeningAddress()));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("pactl"), arguments);
    }

    // Asks again every 20 ms, as each question starts a program.
    static bool waitUntil(const std::function<bool()>& condition)
    {
        return testsupport::processEventsUntil(
            [&] {
                if (condition())
                    return true;
                testsupport::processEventsFor(std::chrono::milliseconds(20));
                return false;
            },
            std::chrono::seconds(10));
    }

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

    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> all;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
            all.push_back(line);
        return all;
    }

    static std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    testsupport::TemporaryDirectory m_folder;
    std::string m_speakerFormat;
    Kind m_kind = Kind::pulseAudio;
    std::string m_missing;
    std::string m_socket;
    std::string m_startingSocket;
    bool m_inPlace = false;
    QProcessEnvironment m_environment;
    // The bus, pipewire and wireplumber, in the order they started.
    std::vector<std::unique_ptr<QProcess>> m_helpers;
    QProcess m_daemon;
    bool m_running = false;
};
