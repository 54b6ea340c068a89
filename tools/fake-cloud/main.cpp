// Runs the fake cloud peers on 127.0.0.1 so that the application can be pointed at them:
//   SONQUILL_API_KEY_PREFIX=abcdefgh fake-cloud [--port N]
//   SONQUILL_API_KEY_PREFIX=abcdefgh SONQUILL_API_BASE_URL=http://127.0.0.1:N sonquill-kit
//
// Each peer takes its options from the one parser and prints the variable that points the
// application at it, one line each.
#include "fakes/FakeBusinessApi.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// A port option's value, or nothing (with a message) when it is not one.
std::optional<uint16_t> portValue(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    bool ok = false;
    const uint port = parser.value(option).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "fake-cloud: --%s takes a port from 0 to 65535, not \"%s\"\n",
                     qPrintable(option.names().constFirst()), qPrintable(parser.value(option)));
        return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Fake cloud peers on 127.0.0.1: the business API.\n"
                                     "SONQUILL_API_KEY_PREFIX must hold the 8-character key prefix.");
    parser.addHelpOption();
    const QCommandLineOption apiPort("port", "Port of the business API (0 takes a free one).", "port", "0");
    parser.addOption(apiPort);
    // Unknown options end the program with a message; stray words are refused below.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "fake-cloud: unexpected argument \"%s\" (see --help)\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }

    const char* prefix = std::getenv("SONQUILL_API_KEY_PREFIX");
    if (prefix == nullptr || std::string(prefix).size() != 8) {
        std::fprintf(stderr, "fake-cloud: set SONQUILL_API_KEY_PREFIX to the 8-character key prefix\n");
        return 2;
    }
    const auto port = portValue(parser, apiPort);
    if (!port)
        return 2;

    FakeBusinessApi api(prefix);
    if (!api.listen(*port)) {
        std::fprintf(stderr, "fake-cloud: cannot listen on 127.0.0.1:%u\n", unsigned(*port));
        return 1;
    }
    std::printf("fake business API listening on %s\n", api.baseUrl().c_str());
    std::fflush(stdout);
    return app.exec();
}
