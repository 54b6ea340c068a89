// Runs the fake business API on 127.0.0.1 so that the application can be pointed at it:
//   SONQUILL_API_KEY_PREFIX=abcdefgh fake-cloud [--port N] [--demo-code 246810]
//   SONQUILL_API_KEY_PREFIX=abcdefgh SONQUILL_API_BASE_URL=http://127.0.0.1:N sonquill-kit
//
// With --demo-code the phone sign-in accepts only that verification code (no SMS is
// sent; the code is printed), and a QR code shown by the application counts as scanned
// after two polls and as confirmed after two more.
#include "fakes/FakeBusinessApi.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>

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

std::string paramText(const FakeBusinessApi::RecordedRequest& request, const char* name)
{
    const auto param = request.body.value("param", nlohmann::json::object());
    const auto it = param.find(name);
    return it != param.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Fake business API on 127.0.0.1");
    parser.addHelpOption();
    const QCommandLineOption portOption("port", "Port to listen on (0 takes a free one).", "port", "0");
    const QCommandLineOption codeOption("demo-code", "The one verification code that signs in (6 digits).", "code");
    parser.addOption(portOption);
    parser.addOption(codeOption);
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
    const std::string demoCode = parser.value(codeOption).toStdString();
    if (parser.isSet(codeOption) && !std::regex_match(demoCode, std::regex("[0-9]{6}"))) {
        std::fprintf(stderr, "fake-cloud: the demo code is six digits\n");
        return 2;
    }

    FakeBusinessApi api(prefix);
    std::map<std::string, int> pollsOf;
    if (!demoCode.empty()) {
        api.setHandler([demoCode, &pollsOf](const FakeBusinessApi::RecordedRequest& request)
                           -> std::optional<FakeBusinessApi::Reply> {
            using Reply = FakeBusinessApi::Reply;
            if (request.path == "verifycode/login/issue") {
                std::printf("fake-cloud: code asked for %s; the demo code is %s\n",
                            paramText(request, "caller").substr(0, 3).append("****").c_str(), demoCode.c_str());
                std::fflush(stdout);
                return std::nullopt;
            }
            if (request.path == "user/login") {
                if (paramText(request, "verifycode") != demoCode)
                    return Reply::failure("010201", "验证码错误");
                return Reply::success(demoAccount(paramText(request, "caller")));
            }
            if (request.path == "user/login/scan/info") {
                const int polls = ++pollsOf[paramText(request, "login_id")];
                if (polls <= 2)
                    return Reply::success({{"code", -1}});
                if (polls <= 4)
                    return Reply::success({{"code", 0}});
                return Reply::success({{"code", 1}, {"data", demoAccount("13800000000")}});
            }
            return std::nullopt;
        });
    }
    if (!api.listen(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "fake-cloud: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("fake business API listening on %s\n", api.baseUrl().c_str());
    if (!demoCode.empty())
        std::printf("demo verification code: %s\n", demoCode.c_str());
    std::fflush(stdout);
    return app.exec();
}
