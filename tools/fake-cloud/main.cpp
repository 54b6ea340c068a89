// Runs the fake business API on 127.0.0.1 so that the application can be pointed at it:
//   SONQUILL_API_KEY_PREFIX=abcdefgh fake-cloud [--port N]
//   SONQUILL_API_KEY_PREFIX=abcdefgh SONQUILL_API_BASE_URL=http://127.0.0.1:N sonquill-kit
// Beside it run an object store, whose credentials "file/permission/apply" hands out, and
// a download server that serves the stored objects as "/<key>".
#include "fakes/FakeBusinessApi.h"
#include "fakes/FakeDownloadServer.h"
#include "fakes/FakeObjectStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Fake business API on 127.0.0.1");
    parser.addHelpOption();
    const QCommandLineOption portOption("port", "Port to listen on (0 takes a free one).", "port", "0");
    parser.addOption(portOption);
    parser.process(app);

    const char* prefix = std::getenv("SONQUILL_API_KEY_PREFIX");
    if (prefix == nullptr || std::string(prefix).size() != 8) {
        std::fprintf(stderr, "fake-cloud: set SONQUILL_API_KEY_PREFIX to the 8-character key prefix\n");
        return 2;
    }
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "fake-cloud: bad port\n");
        return 2;
    }

    FakeBusinessApi api(prefix);
    if (!api.listen(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "fake-cloud: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    FakeObjectStore store;
    FakeDownloadServer downloads;
    if (!store.listen() || !downloads.listen()) {
        std::fprintf(stderr, "fake-cloud: cannot listen on 127.0.0.1\n");
        return 1;
    }
    api.route("file/permission/apply", [&store](const nlohmann::json& param) {
        const auto path = param.value("file_path", nlohmann::json());
        return FakeBusinessApi::Reply::success(store.issueCredentials(path.is_string() ? path.get<std::string>() : ""));
    });
    downloads.setSource([&store](const std::string& path) { return store.object(path.substr(1)); });
    std::printf("fake business API listening on %s\n", api.baseUrl().c_str());
    std::printf("fake object store listening on %s\n", store.baseUrl().c_str());
    std::printf("fake download server listening on %s\n", downloads.baseUrl().c_str());
    std::fflush(stdout);
    return app.exec();
}
