// Runs the fake cloud peers on 127.0.0.1 so that the application can be pointed at them:
//   SONQUILL_API_KEY_PREFIX=abcdefgh fake-cloud [--port N] [--demo-code 246810]
//       [--phone-record AUDIO[,MS]] [--serve-file /PATH=FILE] [--log-requests]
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
// its audio on the download server) until it is deleted there. --phone-record adds one
// call record made on the phone, with AUDIO (of MS milliseconds) on the download server,
// as a sync finds it; the list, the sync time and the records' text are answered only to
// requests with an access token. --serve-file puts
// a file on the download server at a path of its own (an update feed, say). --log-requests
// prints one line for each request a peer answered: "api PATH", "put KEY STATUS BYTES",
// "get PATH STATUS", so that a script can follow what the application asked for.
#include "fakes/FakeBusinessApi.h"
#include "fakes/FakeDownloadServer.h"
#include "fakes/FakeObjectStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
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

// A call record made on the phone: in the cloud list, its audio on the download server
// and its text from "transfer/detail".
struct PhoneRecord {
    nlohmann::json listed;
    nlohmann::json sentences = nlohmann::json::array();
};

PhoneRecord phoneRecord(const std::string& audioUrl, uint64_t durationMs, qsizetype fileSize)
{
    // An hour before the fake started, so that it sorts below records made now.
    const uint64_t created = uint64_t(QDateTime::currentMSecsSinceEpoch()) - 3600 * 1000;
    PhoneRecord record;
    // Record ids are made from the time stamp, as the phone makes them.
    record.listed = {{"app_record_id", std::to_string(created)},
                     {"record_id", "cloud-phone-" + std::to_string(created)},
                     {"create_time", created},
                     {"update_time", created + 60000},
                     {"title", "手机上的通话录音"},
                     {"subtitle", "在手机上录的通话"},
                     {"duration", durationMs},
                     {"file_size", fileSize},
                     {"record_type", 0},
                     {"url", audioUrl}};
    const char* lines[][2] = {{"speaker", "您好，这是手机上录的通话。"}, {"mic", "好的，我在电脑上也能看到。"}};
    for (int i = 0; i < 2; ++i)
        record.sentences.push_back({{"sentence_id", "phone-s" + std::to_string(i)},
                                    {"paragraph_id", i},
                                    {"start_time", i * 3000},
                                    {"end_time", i * 3000 + 2500},
                                    {"content", lines[i][1]},
                                    {"source", lines[i][0]},
                                    {"source_language", "zh"}});
    return record;
}

// Whether the request being answered carries an access token. The server answers a
// user's records only to a signed-in user; without one it says the sign-in has lapsed.
bool hasToken(const FakeBusinessApi& api)
{
    if (api.requests().empty())
        return false;
    const nlohmann::json& body = api.requests().back().body;
    const auto base = body.is_object() ? body.find("base") : body.end();
    if (base == body.end() || !base->is_object())
        return false;
    const auto token = base->find("token");
    return token != base->end() && token->is_string() && !token->get<std::string>().empty();
}

FakeBusinessApi::Reply signedOut()
{
    return FakeBusinessApi::Reply::failure("000006", "登录已失效，请重新登录");
}

// The cloud's record list as the server keeps it: every record the application backed up
// (the record, its sentences and its audio on the download server) and the phone's record
// when there is one, answered to a signed-in user only. A backup listed here survives a
// sign-out and the list sync of the next sign-in; a deletion takes it off the list.
class CloudRecords {
public:
    CloudRecords(FakeBusinessApi& api, const FakeDownloadServer& downloads)
        : m_api(api), m_downloads(downloads)
    {
    }

    void add(nlohmann::json listed, nlohmann::json sentences)
    {
        m_syncTime = std::max(m_syncTime, listed.value("update_time", uint64_t(0)));
        const std::string appId = listed.value("app_record_id", std::string());
        m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                       [&](const Record& r) { return r.listed.value("app_record_id", std::string()) == appId; }),
                        m_records.end());
        m_records.push_back({std::move(listed), std::move(sentences)});
    }

    void route()
    {
        using Reply = FakeBusinessApi::Reply;
        // The space granted for a record's audio names the object it is stored under.
        m_api.route("cloudspace/permission/apply", [this](const nlohmann::json& param) {
            auto reply = FakeBusinessApi::defaultReply("cloudspace/permission/apply", param);
            if (reply.result && reply.result->is_object())
                m_spacePaths[reply.result->value("oss_id", std::string())] = reply.result->value("file_path", std::string());
            return reply;
        });
        // The user's cloud space switch, as the server keeps it across sign-ins.
        m_api.route("user/other/config", [this](const nlohmann::json& param) {
            if (!hasToken(m_api))
                return signedOut();
            const auto value = param.value("auto_backup", nlohmann::json());
            if (value.is_boolean())
                m_autoBackup = value.get<bool>();
            return Reply::success(nlohmann::json::object());
        });
        m_api.route("base/config/bizall", [this](const nlohmann::json&) {
            return Reply::success({{"user_config", {{"auto_backup", m_autoBackup}}}});
        });
        m_api.route("transfer/upload/sync", [this](const nlohmann::json& param) {
            if (!hasToken(m_api))
                return signedOut();
            const auto state = param.value("upload_state", nlohmann::json());
            if (!state.is_number_integer() || state.get<int64_t>() != 0)
                return Reply::success(nlohmann::json::object());
            return Reply::success(backedUp(param));
        });
        m_api.route("transfer/record/sync/info", [this](const nlohmann::json&) {
            if (!hasToken(m_api))
                return signedOut();
            return Reply::success({{"sync_time", m_syncTime}});
        });
        // Pages hold the records older than the request's "timestamp", newest first.
        m_api.route("transfer/list", [this](const nlohmann::json& param) {
            if (!hasToken(m_api))
                return signedOut();
            const auto stamp = param.value("timestamp", nlohmann::json());
            const std::string text = stamp.is_string() ? stamp.get<std::string>() : std::string();
            const bool any = text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19;
            const uint64_t before = any ? UINT64_MAX : std::stoull(text);
            std::vector<const Record*> older;
            for (const auto& record : m_records)
                if (record.listed.value("create_time", uint64_t(0)) < before)
                    older.push_back(&record);
            std::sort(older.begin(), older.end(), [](const Record* a, const Record* b) {
                return a->listed.value("create_time", uint64_t(0)) > b->listed.value("create_time", uint64_t(0));
            });
            nlohmann::json list = nlohmann::json::array();
            for (const Record* record : older)
                list.push_back(record->listed);
            return Reply::success({{"data_list", list}});
        });
        m_api.route("transfer/detail", [this](const nlohmann::json& param) {
            if (!hasToken(m_api))
                return signedOut();
            const Record* record = find(param.value("record_id", nlohmann::json()));
            if (record == nullptr)
                return FakeBusinessApi::defaultReply("transfer/detail", param);
            nlohmann::json detail = record->listed;
            detail["text_section_list"] = record->sentences;
            return Reply::success(detail);
        });
        m_api.route("transfer/delete", [this](const nlohmann::json& param) {
            if (!hasToken(m_api))
                return signedOut();
            const auto id = param.value("record_id", nlohmann::json());
            m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                           [&](const Record& r) { return r.listed.value("record_id", nlohmann::json()) == id; }),
                            m_records.end());
            m_syncTime = nextUpdateTime();
            return Reply::success(nlohmann::json::object());
        });
    }

private:
    struct Record {
        nlohmann::json listed;
        nlohmann::json sentences;
    };

    uint64_t nextUpdateTime()
    {
        return std::max(uint64_t(QDateTime::currentMSecsSinceEpoch()), m_syncTime + 1);
    }

    const Record* find(const nlohmann::json& recordId) const
    {
        for (const auto& record : m_records)
            if (record.listed.value("record_id", nlohmann::json()) == recordId)
                return &record;
        return nullptr;
    }

    // A record the application finished backing up, listed as the cloud lists it.
    nlohmann::json backedUp(const nlohmann::json& param)
    {
        const auto text = [&](const char* key) {
            const auto value = param.value(key, nlohmann::json());
            return value.is_string() ? value.get<std::string>() : std::string();
        };
        const auto number = [&](const char* key) {
            const auto value = param.value(key, nlohmann::json());
            return value.is_number() ? value : nlohmann::json(0);
        };
        const std::string appId = text("app_record_id");
        const uint64_t updated = nextUpdateTime();
        const auto space = m_spacePaths.find(text("oss_id"));
        nlohmann::json listed = {{"app_record_id", appId},
                                 {"record_id", "cloud-" + appId},
                                 {"create_time", number("call_record_time")},
                                 {"update_time", updated},
                                 {"title", text("call_record_title")},
                                 {"subtitle", text("call_record_subtitle")},
                                 {"address", text("address")},
                                 {"mobile", text("mobile")},
                                 {"contact_name", text("contact_name")},
                                 {"language", text("language")},
                                 {"headset_model", text("headset_model")},
                                 {"duration", number("call_record_duration")},
                                 {"file_size", number("file_size")},
                                 {"record_type", number("record_type")},
                                 {"call_type", number("call_type")},
                                 {"has_role_separation", param.value("has_role_separation", false)},
                                 {"role_size", number("role_size")},
                                 {"only_record", param.value("only_record", false)},
                                 {"category_id", text("category_id")},
                                 {"business", text("business")},
                                 {"url", space != m_spacePaths.end() ? m_downloads.url("/" + space->second) : std::string()}};
        const auto details = param.value("call_record_details", nlohmann::json::array());
        add(listed, details.is_array() ? details : nlohmann::json::array());
        return {{"record_id", "cloud-" + appId}, {"update_time", updated}};
    }

    FakeBusinessApi& m_api;
    const FakeDownloadServer& m_downloads;
    std::vector<Record> m_records;
    std::map<std::string, std::string> m_spacePaths;
    uint64_t m_syncTime = 0;
    bool m_autoBackup = false;
};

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
    if (!store.listen() || !downloads.listen()) {
        std::fprintf(stderr, "fake-cloud: cannot listen on 127.0.0.1\n");
        return 1;
    }
    api.route("file/permission/apply", [&store](const nlohmann::json& param) {
        const auto path = param.value("file_path", nlohmann::json());
        return FakeBusinessApi::Reply::success(store.issueCredentials(path.is_string() ? path.get<std::string>() : ""));
    });
    downloads.setSource([&store](const std::string& path) { return store.object(path.substr(1)); });
    CloudRecords cloud(api, downloads);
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
        const std::string path = "/phone-records/call-" + std::to_string(QDateTime::currentMSecsSinceEpoch()) + ".mp3";
        downloads.setFile(path, *bytes);
        auto record = phoneRecord(downloads.url(path), durationMs, bytes->size());
        cloud.add(std::move(record.listed), std::move(record.sentences));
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
