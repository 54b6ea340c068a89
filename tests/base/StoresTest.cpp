#include "base/AtomicFile.h"
#include "base/BuildSettings.h"
#include "base/Environment.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

TEST(Environment, FoldersFollowTheEnvironment)
{
    testsupport::TemporaryHome home;
    EXPECT_EQ(base::Environment::homeDirectory(), home.path());
    EXPECT_EQ(base::Environment::documentsDirectory(), home.path() + "/Documents");
    EXPECT_EQ(base::Environment::configDirectory(), home.path() + "/.config/Sonquill_Kit");
    EXPECT_EQ(base::Environment::cacheDirectory(), home.path() + "/.cache/Sonquill_Kit");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(base::Environment::configDirectory(), home.path() + "/.config/Sonquill_Kit");
}

TEST(BuildSettings, EnvironmentOverridesTheBuiltInValue)
{
    setenv("SONQUILL_API_BASE_URL", "http://127.0.0.1:1", 1);
    EXPECT_EQ(base::BuildSettings::value("API_BASE_URL"), "http://127.0.0.1:1");
    unsetenv("SONQUILL_API_BASE_URL");
    EXPECT_EQ(base::BuildSettings::value("NO_SUCH_SETTING"), "");
}

TEST(UserDefaults, KeepsValuesAcrossReopeningWithPlainDefaults)
{
    testsupport::TemporaryHome home;
    base::UserDefaults::resetForTesting();
    auto& defaults = base::UserDefaults::standard();
    EXPECT_EQ(defaults.path(), home.path() + "/.config/Sonquill_Kit/defaults.json");
    EXPECT_FALSE(defaults.boolean("missing"));
    EXPECT_EQ(defaults.integer("missing"), 0);
    ASSERT_TRUE(defaults.set("flag", true));
    ASSERT_TRUE(defaults.set("time", 1594020600.5));
    ASSERT_TRUE(defaults.set("text", "中文"));
    ASSERT_TRUE(defaults.set("gone", 1));
    ASSERT_TRUE(defaults.remove("gone"));

    base::UserDefaults reopened(defaults.path());
    EXPECT_TRUE(reopened.boolean("flag"));
    EXPECT_EQ(reopened.integer("time"), 1594020600);
    EXPECT_DOUBLE_EQ(reopened.doubleValue("time"), 1594020600.5);
    EXPECT_EQ(reopened.string("text"), "中文");
    EXPECT_FALSE(reopened.object("gone").has_value());
    base::UserDefaults::resetForTesting();
}

TEST(UserDefaults, CorruptFileIsIgnoredNotFatal)
{
    testsupport::TemporaryDirectory dir;
    const std::string path = dir.path() + "/defaults.json";
    testsupport::writeFile(path, "{\"half\": tr");
    base::UserDefaults defaults(path);
    EXPECT_FALSE(defaults.object("half").has_value());
    EXPECT_TRUE(defaults.set("k", 1));
    EXPECT_EQ(base::UserDefaults(path).integer("k"), 1);
}

// A writer killed at random moments while rewriting a large document must leave a
// file that is either the old or a new complete document.
TEST(UserDefaults, KilledWriterNeverLeavesATornFile)
{
    testsupport::TemporaryDirectory dir;
    const std::string path = dir.path() + "/defaults.json";
    {
        base::UserDefaults defaults(path);
        ASSERT_TRUE(defaults.set("seed", 0));
    }
    for (int round = 0; round < 5; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            base::UserDefaults defaults(path);
            const std::string big(200000, 'x');
            for (int i = 0;; ++i)
                defaults.set("k" + std::to_string(i % 50), big);
        }
        usleep(30000 + round * 7000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        auto text = base::AtomicFile::read(path);
        ASSERT_TRUE(text.has_value());
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << "round " << round;
        EXPECT_TRUE(parsed.contains("seed"));
    }
}

TEST(NotificationCenter, DeliversByNameUntilDisposed)
{
    auto& center = base::NotificationCenter::defaultCenter();
    std::vector<std::string> seen;
    auto a = center.addObserver("KitCallRecordStartNotification", [&](const base::Notification& n) {
        seen.push_back(n.name + ":" + n.userInfo.value("id", ""));
    });
    auto b = center.addObserver("Other", [&](const base::Notification&) { seen.push_back("other"); });
    center.post("KitCallRecordStartNotification", {}, {{"id", "1"}});
    a.dispose();
    center.post("KitCallRecordStartNotification", {}, {{"id", "2"}});
    center.post("Other", std::string("payload"));
    b.dispose();
    EXPECT_EQ(seen, (std::vector<std::string>{"KitCallRecordStartNotification:1", "other"}));
}
