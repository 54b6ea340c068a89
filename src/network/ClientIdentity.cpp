/*
 * Collects the pieces of the client's user agent and serial number from uname, Qt and two files
 * under /sys and /etc, reading each again on every call. userAgentString joins the uname machine,
 * Qt's product name, the screen text and machineIdentifier with "|". Each free-text field first
 * passes through fieldText, so the field count stays fixed. screenString turns the primary
 * screen's geometry into point text. serialNumber falls back from the firmware serial to the
 * machine id.
 */
#include "network/ClientIdentity.h"

#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QStringDecoder>
#include <QSysInfo>

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kProductSerialPath = "/sys/class/dmi/id/product_serial";
constexpr const char* kMachineIdPath = "/etc/machine-id";

std::string trimmed(const std::string& text)
{
    // Empty or whitespace-only text gives "" here, so substr is never reached with npos.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string firstLineOf(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::string line;
    // Only the first line counts. A missing or unreadable file gives "", which serialNumber treats
    // as absent.
    std::getline(in, line);
    return trimmed(line);
}

// Decimal text with at least one fractional digit: 1440.0, 1366.5.
std::string pointText(double value)
{
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same double, so 1440 comes out as
    // "1440" and gets ".0" added. Text with "e" or "n" (an exponent, inf, nan) is left as it is.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

std::string unameMachine()
{
    utsname info{};
    if (uname(&info) != 0)
        return {};
    return std::string(info.machine);
}

// "|" separates the fields of the user agent; a field must not bring its own.
std::string fieldText(std::string text)
{
    for (auto& c : text) {
        if (c == '|')
            c = ' ';
    }
    return text;
}

} // namespace

std::string ClientIdentity::userAgentString()
{
    std::string machine = unameMachine();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // A machine name that is not valid UTF-8 becomes "N/A" in the user agent; the decoded text
    // itself is not used.
    const QString decoded = utf8.decode(QByteArrayView(machine.data(), qsizetype(machine.size())));
    if (utf8.hasError())
        machine = "N/A";
    (void)decoded;
    const std::string version = QSysInfo::prettyProductName().toStdString();
    return "Mac|" + fieldText(machine) + "||" + fieldText(version) + "|" + screenString() + "|"
        + fieldText(machineIdentifier());
}

std::string ClientIdentity::screenString()
{
    // Qt offers screens only to a QGuiApplication, so a console or test process gets the no-screen
    // form.
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        return screenString(std::nullopt);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return screenString(std::nullopt);
    const QRect frame = screen->geometry();
    // geometry() is in device-independent pixels, so a 2880-pixel-wide panel at ratio 2 gives
    // width 1440 and "1440.0x900.0_Retina".
    return screenString(Screen{double(frame.width()), double(frame.height()), screen->devicePixelRatio()});
}

std::string ClientIdentity::screenString(const std::optional<Screen>& screen)
{
    const Screen s = screen.value_or(Screen{0, 0, 1});
    return pointText(s.width) + "x" + pointText(s.height) + (s.scale > 1.0 ? "_Retina" : "_UnRetina");
}

std::string ClientIdentity::machineIdentifier()
{
    // Read as Latin-1 so that any byte stays one character.
    return QString::fromLatin1(unameMachine()).toStdString();
}

std::string ClientIdentity::serialNumber()
{
    return serialNumber(kProductSerialPath, kMachineIdPath);
}

std::string ClientIdentity::serialNumber(const std::string& productSerialPath, const std::string& machineIdPath)
{
    // An empty first line counts as unreadable too, and the machine id is tried next.
    if (std::string serial = firstLineOf(productSerialPath); !serial.empty())
        return serial;
    return firstLineOf(machineIdPath);
}
