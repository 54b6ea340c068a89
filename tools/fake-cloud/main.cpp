// Runs the fake cloud peers on 127.0.0.1 so that the application can be pointed at them:
//   SONQUILL_API_KEY_PREFIX=abcdefgh fake-cloud [--port N] [--demo-code 246810]
//       [--state DIR] [--phone-record AUDIO[,MS]] [--serve-file /PATH=FILE] [--log-requests]
//   SONQUILL_API_KEY_PREFIX=abcdefgh SONQUILL_API_BASE_URL=http://127.0.0.1:N sonquill-kit
//
// Each peer takes its options from the one parser and prints the variable that points the
// application at it, one line each. Beside the business API run an object store, whose
// credentials "file/permission/apply" hands out, and a download server that serves the
// stored objects as "/<key>".
//
// With --demo-code the phone sign-in accepts only that verification code (no SMS is
// sent; the code is printed), and a QR code shown by the application counts as scanned
// after two polls and as confirmed after two more.
//
// The cloud record list holds what the application backed up (the record, its text and
// its audio on the download server) until it is deleted there, and the record categories
// (one for all records, one for each kind of recording, with their counts). --phone-record
// adds one call record made on the phone, with AUDIO (of MS milliseconds) on the download
// server, as a sync finds it; the list, the sync time, the categories and the records'
// text are answered only to requests with an access token (a line "signed out: PATH ..."
// tells of each request answered 000006 for want of one). --state DIR keeps the cloud
// (records, text, audio, categories, sync time and the cloud-space switch) in DIR, so
// that it outlives the program as the real one does; without it the cloud starts empty
// and ends with the program. --serve-file puts
// a file on the download server at a path of its own (an update feed, say). --log-requests
// prints one line for each request a peer answered: "api PATH", "put KEY STATUS BYTES",
// "get PATH STATUS", so that a script can follow what the application asked for.
#include "CloudRecords.h"

#include "fakes/FakeBusinessApi.h"
#include "fakes/FakeDownloadServer.h"
#include "fakes/FakeObjectStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace {

nlohmann::json demoAccount(const std::string& caller)
{
    return {{"userid", "demo-user-1"},
            {"register", false},
            {"refreshtoken_expire", 2592000},
            {"logintype", "0"},
            {"userinfo", {{"caller", caller}, {"nickname", "演示用户"}, {"name", ""}, {"sex", ""}, {"headurl", ""}}},
            {"token_expire", 2592000},
            {"token", "demo-access-token"},
            {"refreshtoken", "demo-refresh-token"}};
}

std::string textOf(const nlohmann::json& param, const char* name)
{
    const auto it = param.find(name);
    return it != param.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The demo's sign-in: one fixed code, and QR codes that confirm themselves.
void routeDemoLogin(FakeBusinessApi& api, const std::string& code)
{
    using Reply = FakeBusinessApi::Reply;
    api.route("verifycode/login/issue", [code](const nlohmann::json& param) {
        std::printf("fake-cloud: code asked for %s****; the demo code is %s\n",
                    textOf(param, "caller").substr(0, 3).c_str(), code.c_str());
        std::fflush(stdout);
        return FakeBusinessApi::defaultReply("verifycode/login/issue", param);
    });
    api.route("user/login", [code](const nlohmann::json& param) {
        if (textOf(param, "verifycode") != code)
            return Reply::failure("010201", "验证码错误");
        return Reply::success(demoAccount(textOf(param, "caller")));
    });
    auto pollsOf = std::make_shared<std::map<std::string, int>>();
    api.route("user/login/scan/info", [pollsOf](const nlohmann::json& param) {
        const int polls = ++(*pollsOf)[textOf(param, "login_id")];
        if (polls <= 2)
            return Reply::success({{"code", -1}});
        if (polls <= 4)
            return Reply::success({{"code", 0}});
        return Reply::success({{"code", 1}, {"data", demoAccount("13800000000")}});
    });
}

// Prints what the peers answered since the last call, one line each.
class RequestLog {
public:
    RequestLog(const FakeBusinessApi& api, const FakeObjectStore& store, const FakeDownloadServer& downloads)
        : m_api(api), m_store(store), m_downloads(downloads)
    {
    }
    void print()
    {
        for (; m_apiSeen < m_api.requests().size(); ++m_apiSeen)
            std::printf("api %s\n", m_api.requests()[m_apiSeen].path.c_str());
        for (; m_putsSeen < m_store.puts().size(); ++m_putsSeen) {
            const auto& put = m_store.puts()[m_putsSeen];
            std::printf("put %s %d %lld\n", put.objectKey.c_str(), put.status, static_cast<long long>(put.bodySize));
        }
        for (; m_getsSeen < m_downloads.requests().size(); ++m_getsSeen) {
            const auto& get = m_downloads.requests()[m_getsSeen];
            std::printf("get %s %d\n", get.path.c_str(), get.status);
        }
        std::fflush(stdout);
    }

private:
    const FakeBusinessApi& m_api;
    const FakeObjectStore& m_store;
    const FakeDownloadServer& m_downloads;
    size_t m_apiSeen = 0;
    size_t m_putsSeen = 0;
    size_t m_getsSeen = 0;
};

std::optional<QByteArray> readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fake-cloud: cannot read %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return std::nullopt;
    }
    return file.readAll();
}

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
    parser.setApplicationDescription("Fake cloud peers on 127.0.0.1: the business API, an object store and a download server.\n"
                                     "SONQUILL_API_KEY_PREFIX must hold the 8-character key prefix.");
    parser.addHelpOption();
    const QCommandLineOption apiPort("port", "Port of the business API (0 takes a free one).", "port", "0");
    parser.addOption(apiPort);
    const QCommandLineOption demoCode("demo-code", "The one verification code that signs in (6 digits).", "code");
    parser.addOption(demoCode);
    const QCommandLineOption state("state", "Keep the cloud in this folder (made when missing) across runs.", "dir");
    parser.addOption(state);
    const QCommandLineOption phone("phone-record", "A call record made on the phone, in the cloud list: its audio file and,\n"
                                   "after a comma, its length in milliseconds.", "audio[,ms]");
    parser.addOption(phone);
    const QCommandLineOption serveFile("serve-file", "Serve FILE at /PATH on the download server (repeatable).",
                                       "/path=file");
    parser.addOption(serveFile);
    const QCommandLineOption logRequests("log-requests", "Print a line for every request the peers answered.");
    parser.addOption(logRequests);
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

    const std::string code = parser.value(demoCode).toStdString();
    if (parser.isSet(demoCode) && !std::regex_match(code, std::regex("[0-9]{6}"))) {
        std::fprintf(stderr, "fake-cloud: the demo code is six digits\n");
        return 2;
    }

    FakeBusinessApi api(prefix);
    // The earbuds of every address are of a supported model, so the application speaks
    // to them with that model's packet header.
    api.route("headset/mac/to/info", [](const nlohmann::json& param) {
        auto reply = FakeBusinessApi::defaultReply("headset/mac/to/info", param);
        if (reply.result && reply.result->is_object())
            for (auto& [mac, info] : reply.result->items())
                info["headset_type"] = "W62";
        return reply;
    });
    if (!code.empty())
        routeDemoLogin(api, code);
    if (!api.listen(*port)) {
        std::fprintf(stderr, "fake-cloud: cannot listen on 127.0.0.1:%u\n", unsigned(*port));
        return 1;
    }
    FakeObjectStore store;
    FakeDownloadServer downloads;
    CloudRecords cloud(api, store, downloads);
    if (parser.isSet(state)) {
        const QDir folder(parser.value(state));
        std::string error;
        if (!store.keepObjectsIn(folder.filePath(QStringLiteral("objects")).toStdString())) {
            std::fprintf(stderr, "fake-cloud: cannot keep objects in %s\n", qPrintable(folder.filePath(QStringLiteral("objects"))));
            return 1;
        }
        if (!cloud.keepIn(folder.filePath(QStringLiteral("cloud.json")).toStdString(), error)) {
            std::fprintf(stderr, "fake-cloud: %s\n", error.c_str());
            return 1;
        }
    }
    if (!store.listen() || !downloads.listen()) {
        std::fprintf(stderr, "fake-cloud: cannot listen on 127.0.0.1\n");
        return 1;
    }
    api.route("file/permission/apply", [&store](const nlohmann::json& param) {
        const auto path = param.value("file_path", nlohmann::json());
        return FakeBusinessApi::Reply::success(store.issueCredentials(path.is_string() ? path.get<std::string>() : ""));
    });
    downloads.setSource([&store](const std::string& path) { return store.object(path.substr(1)); });
    cloud.route();
    for (const QString& value : parser.values(serveFile)) {
        const qsizetype equals = value.indexOf(QLatin1Char('='));
        if (equals < 1 || !value.startsWith(QLatin1Char('/'))) {
            std::fprintf(stderr, "fake-cloud: --serve-file takes /PATH=FILE, not \"%s\"\n", qPrintable(value));
            return 2;
        }
        const auto bytes = readWhole(value.mid(equals + 1));
        if (!bytes)
            return 2;
        downloads.setFile(value.left(equals).toStdString(), *bytes);
    }
    if (parser.isSet(phone)) {
        const QString value = parser.value(phone);
        const qsizetype comma = value.lastIndexOf(QLatin1Char(','));
        bool ok = true;
        const uint64_t durationMs = comma < 0 ? 0 : value.mid(comma + 1).toULongLong(&ok);
        const auto bytes = ok ? readWhole(comma < 0 ? value : value.left(comma)) : std::nullopt;
        if (!ok)
            std::fprintf(stderr, "fake-cloud: --phone-record takes AUDIO[,MS], not \"%s\"\n", qPrintable(value));
        if (!bytes)
            return 2;
        if (!cloud.addPhoneRecord(*bytes, durationMs)) {
            std::fprintf(stderr, "fake-cloud: cannot store the phone's record\n");
            return 1;
        }
    }
    RequestLog log(api, store, downloads);
    QTimer logTimer;
    if (parser.isSet(logRequests)) {
        QObject::connect(&logTimer, &QTimer::timeout, [&log] { log.print(); });
        logTimer.start(20);
    }
    std::printf("fake business API listening on %s\n", api.baseUrl().c_str());
    std::printf("fake object store listening on %s\n", store.baseUrl().c_str());
    std::printf("fake download server listening on %s\n", downloads.baseUrl().c_str());
    if (!code.empty())
        std::printf("demo verification code: %s\n", code.c_str());
    std::fflush(stdout);
    return app.exec();
}
