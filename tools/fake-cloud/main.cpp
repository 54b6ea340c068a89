// Runs the fake cloud peers on 127.0.0.1 so that the application can be pointed at them:
//   SONQUILL_API_KEY_PREFIX=abcdefgh fake-cloud [--port N] [--demo-code 246810]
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
#include "fakes/FakeBusinessApi.h"
#include "fakes/FakeDownloadServer.h"
#include "fakes/FakeObjectStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>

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
    std::printf("fake business API listening on %s\n", api.baseUrl().c_str());
    std::printf("fake object store listening on %s\n", store.baseUrl().c_str());
    std::printf("fake download server listening on %s\n", downloads.baseUrl().c_str());
    if (!code.empty())
        std::printf("demo verification code: %s\n", code.c_str());
    std::fflush(stdout);
    return app.exec();
}
