/*
 * Checks the base storage and environment helpers against a temporary home or folder. It covers
 * folder resolution from the XDG variables, build settings overridden through the environment, and
 * the JSON-backed UserDefaults store: persistence, owner-only permissions, recovery from damaged
 * files, removal of leftover temporaries, failed writes, out-of-range numbers and atomic rewrites
 * under SIGKILL. It also covers name-based notifications and owner-only private files.
 * SystemLogLines routes system-log lines into a vector so a test can count what a call logged.
 * filesIn gives a sorted listing so that whole folders compare exactly.
 */
#include "base/AtomicFile.h"
#include "base/BuildSettings.h"
#include "base/Environment.h"
#include "base/NotificationCenter.h"
#include "base/PrivateFile.h"
#include "base/SystemLog.h"
#include "base/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(Environment, FoldersFollowTheEnvironment)
{
    // While TemporaryHome lives, each folder resolves under its path, and the XDG locations fall
    // back to their usual subfolders of home.
    testsupport::TemporaryHome home;
    EXPECT_EQ(base::Environment::homeDirectory(), home.path());
    // containerPath drops the leading "Documents" and places the rest under the data directory.
    EXPECT_EQ(base::Environment::dataDirectory(), home.path() + "/.local/share/Sonquill_Kit");
    EXPECT_EQ(base::Environment::containerPath("Documents/CallRecord/Audio/1.wav"),
              home.path() + "/.local/share/Sonquill_Kit/CallRecord/Audio/1.wav");
    EXPECT_EQ(base::Environment::configDirectory(), home.path() + "/.config/Sonquill_Kit");
    EXPECT_EQ(base::Environment::cacheDirectory(), home.path() + "/.cache/Sonquill_Kit");
    // With XDG_CONFIG_HOME unset the result is unchanged, which shows that the default above is
    // the fallback.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(base::Environment::configDirectory(), home.path() + "/.config/Sonquill_Kit");
    // When XDG_DATA_HOME is set it replaces the ".local/share" base, and the application folder is
    // appended to it.
    setenv("XDG_DATA_HOME", (home.path() + "/elsewhere").c_str(), 1);
    EXPECT_EQ(base::Environment::dataDirectory(), home.path() + "/elsewhere/Sonquill_Kit");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(base::Environment::dataDirectory(), home.path() + "/.local/share/Sonquill_Kit");
}

TEST(BuildSettings, EnvironmentOverridesTheBuiltInValue)
{
    // An environment variable named with the prefix plus the key wins over the built-in value. A
    // key with no setting reads as an empty string.
    setenv("SONQUILL_API_BASE_URL", "http://127.0.0.1:1", 1);
    EXPECT_EQ(base::BuildSettings::value("API_BASE_URL"), "http://127.0.0.1:1");
    unsetenv("SONQUILL_API_BASE_URL");
    EXPECT_EQ(base::BuildSettings::value("NO_SUCH_SETTING"), "");
}

TEST(UserDefaults, KeepsValuesAcrossReopeningWithPlainDefaults)
{
    testsupport::TemporaryHome home;
    // Resetting before standard() gives a fresh shared instance whose path lies in the temporary
    // home.
    base::UserDefaults::resetForTesting();
    auto& defaults = base::UserDefaults::standard();
    EXPECT_EQ(defaults.path(), home.path() + "/.config/Sonquill_Kit/defaults.json");
    EXPECT_FALSE(defaults.boolean("missing"));
    EXPECT_EQ(defaults.integer("missing"), 0);
    ASSERT_TRUE(defaults.set("flag", true));
    // The double is stored whole: integer() later truncates 1594020600.5 to 1594020600, while
    // doubleValue() keeps the fraction.
    ASSERT_TRUE(defaults.set("time", 1594020600.5));
    ASSERT_TRUE(defaults.set("text", "中文"));
    ASSERT_TRUE(defaults.set("gone", 1));
    ASSERT_TRUE(defaults.remove("gone"));

    // A second instance on the same path sees every set() and remove(), so each call must have
    // reached the file.
    base::UserDefaults reopened(defaults.path());
    EXPECT_TRUE(reopened.boolean("flag"));
    EXPECT_EQ(reopened.integer("time"), 1594020600);
    EXPECT_DOUBLE_EQ(reopened.doubleValue("time"), 1594020600.5);
    EXPECT_EQ(reopened.string("text"), "中文");
    EXPECT_FALSE(reopened.object("gone").has_value());
    base::UserDefaults::resetForTesting();
}

namespace {

// The system-log lines written while the object lives.
class SystemLogLines {
public:
    SystemLogLines()
    {
        // The sink captures this. The destructor installs an empty function so that no later line
        // calls into a destroyed object.
        base::SystemLog::setSinkForTesting([this](const std::string& line) { lines.push_back(line); });
    }
    ~SystemLogLines() { base::SystemLog::setSinkForTesting({}); }
    std::vector<std::string> lines;
};

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration order is unspecified, and sorting makes listings comparable with ==.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// An unreadable settings file is moved aside untouched, whole members read before the
// damage are kept, and one line says so; the next save writes a fresh file.
// The settings hold the signed-in user's profile: their folder is the user's alone,
// like the data folder, whatever the umask, and also when an older run made it wider.
TEST(UserDefaults, ConfigurationFolderIsOwnerOnly)
{
    testsupport::TemporaryHome home;
    // umask(0) makes every restriction on the modes come from the code itself and not from the
    // process mask. The old mask is restored at the end.
    const mode_t old = ::umask(0);
    struct stat info {};
    // The second pass first widens the folder to 0755, to show that an existing folder is narrowed
    // back to 0700.
    for (const bool madeWider : {false, true}) {
        if (madeWider)
            ::chmod(base::Environment::configDirectory().c_str(), 0755);
        base::UserDefaults::resetForTesting();
        ASSERT_TRUE(base::UserDefaults::standard().set("flag", true));
        ASSERT_EQ(::stat(base::Environment::configDirectory().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << madeWider;
        ASSERT_EQ(::stat(base::UserDefaults::standard().path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << madeWider;
    }
    base::UserDefaults::resetForTesting();
    ::umask(old);
}

TEST(UserDefaults, DamagedFileIsKeptAsideWithWhatCouldBeRead)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> recovered;
    };
    // Each case gives the file bytes and the top-level keys expected to survive. In "cut short",
    // kept and nested are whole but half is not. In "not UTF-8", after is lost even though it is
    // valid, because reading stops at the damage.
    const Case cases[] = {
        {"cut short", R"({"kept": 7, "nested": {"a": [1, 2]}, "half": {"b": tr)", {"kept", "nested"}},
        {"not JSON", "this is not a settings file", {}},
        {"not UTF-8", "{\"kept\": true, \"bad\": \"\xff\xfe\", \"after\": 1}", {"kept"}},
        {"not an object", "[1, 2, 3]", {}},
    };
    for (const auto& c : cases) {
        testsupport::TemporaryDirectory dir;
        const std::string path = dir.path() + "/defaults.json";
        testsupport::writeFile(path, c.bytes);
        SystemLogLines log;
        base::UserDefaults defaults(path);
        for (const auto& key : {"kept", "nested", "half", "bad", "after"}) {
            const bool expected = std::find(c.recovered.begin(), c.recovered.end(), key) != c.recovered.end();
            EXPECT_EQ(defaults.object(key).has_value(), expected) << c.name << ": " << key;
        }
        // Exactly one log line for each damaged file, and it says where the file was kept.
        ASSERT_EQ(log.lines.size(), 1u) << c.name;
        EXPECT_NE(log.lines[0].find("kept as"), std::string::npos) << log.lines[0];

        std::string aside;
        // rfind with position 0 is a prefix test, so it matches only names starting with
        // "defaults.json.damaged-".
        for (const auto& name : filesIn(dir.path()))
            if (name.rfind("defaults.json.damaged-", 0) == 0)
                aside = dir.path() + "/" + name;
        ASSERT_FALSE(aside.empty()) << c.name;
        EXPECT_EQ(testsupport::readFile(aside), c.bytes) << c.name;

        // The first set() after the damage writes a fresh file. Reopening it shows the new key,
        // plus the recovered keys when there were any.
        EXPECT_TRUE(defaults.set("k", 1));
        base::UserDefaults reopened(path);
        EXPECT_EQ(reopened.integer("k"), 1) << c.name;
        EXPECT_EQ(reopened.object("kept").has_value(), !c.recovered.empty()) << c.name;
        EXPECT_EQ(testsupport::readFile(aside), c.bytes) << "a second damaged file must not replace the first";
    }
}

TEST(UserDefaults, LeftoverTemporariesAreRemovedOnOpen)
{
    testsupport::TemporaryDirectory dir;
    const std::string path = dir.path() + "/defaults.json";
    testsupport::writeFile(path, R"({"a": 1})");
    // A name made of the path plus ".tmp-" and a suffix counts as a leftover and is removed. The
    // half-written value 2 inside it is never read, so a stays 1.
    testsupport::writeFile(path + ".tmp-Ab12Cd", R"({"a": 2, "half)");
    testsupport::writeFile(path + ".tmp-Ab12Cd.keep", "not ours");
    // The ".keep" file and the other base name do not match that pattern and must survive the
    // open.
    testsupport::writeFile(dir.path() + "/other.json.tmp-Zz9Yx8", "not ours either");
    base::UserDefaults defaults(path);
    EXPECT_EQ(defaults.integer("a"), 1);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"defaults.json", "defaults.json.tmp-Ab12Cd.keep",
                                                             "other.json.tmp-Zz9Yx8"}));
}

TEST(UserDefaults, WriteThatCannotReachTheDiskReportsFailure)
{
    testsupport::TemporaryDirectory dir;
    // A regular file sits where the folder should be, so every write under it fails.
    testsupport::writeFile(dir.path() + "/file", "a file where the folder should be");
    base::UserDefaults defaults(dir.path() + "/file/defaults.json");
    SystemLogLines log;
    EXPECT_FALSE(defaults.set("k", 1));
    // The value stays in memory for this run even though it never reached disk.
    EXPECT_EQ(defaults.integer("k"), 1); // still there for this run
    EXPECT_FALSE(defaults.remove("k"));
    // One log line for each failed write: the set and the remove.
    EXPECT_EQ(log.lines.size(), 2u);
}

// Numbers beyond what the reader asks for read as its default; they never wrap and never
// take the rest of the file with them.
TEST(UserDefaults, OutOfRangeNumbersReadAsTheDefault)
{
    testsupport::TemporaryDirectory dir;
    const std::string path = dir.path() + "/defaults.json";
    // Values beyond the int64 range, the float 9223372036854775808.0 (one past INT64_MAX) and the
    // quoted "1e999" all read as 0. The exact bounds min and max read back unchanged.
    testsupport::writeFile(path, R"({"huge": 1e999, "negHuge": -1e999, "big": 1e300, "u64": 18446744073709551615,
        "beyond": 18446744073709551616, "min": -9223372036854775808, "max": 9223372036854775807,
        "edge": 9223372036854775808.0, "text": "1e999", "fine": 5})");
    SystemLogLines log;
    base::UserDefaults defaults(path);
    // Out-of-range numbers do not mark the file as damaged, so nothing is logged and no key is
    // lost.
    EXPECT_TRUE(log.lines.empty());
    const std::pair<const char*, int64_t> cases[] = {
        {"huge", 0}, {"negHuge", 0}, {"big", 0}, {"u64", 0}, {"beyond", 0}, {"min", INT64_MIN},
        {"max", INT64_MAX}, {"edge", 0}, {"text", 0}, {"fine", 5},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(defaults.integer(key), expected) << key;
    EXPECT_FALSE(defaults.boolean("huge"));
    EXPECT_EQ(defaults.doubleValue("huge"), 0);
    EXPECT_EQ(defaults.string("text"), "1e999");
}

// A writer killed at random moments while rewriting a large document must leave a
// file that is either the old or a new complete document.
TEST(UserDefaults, KilledWriterNeverLeavesATornFile)
{
    testsupport::TemporaryDirectory dir;
    const std::string path = dir.path() + "/defaults.json";
    {
        // The seed key is written before any fork, so every complete version of the file must
        // contain it.
        base::UserDefaults defaults(path);
        ASSERT_TRUE(defaults.set("seed", 0));
    }
    for (int round = 0; round < 5; ++round) {
        // The child rewrites 50 keys of 200,000 characters each and never returns. It ends only
        // through SIGKILL, somewhere in the middle of a write.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            base::UserDefaults defaults(path);
            const std::string big(200000, 'x');
            for (int i = 0;; ++i)
                defaults.set("k" + std::to_string(i % 50), big);
        }
        // The sleep grows each round so that the kill lands at different points of the rewrite.
        usleep(30000 + round * 7000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        auto text = base::AtomicFile::read(path);
        ASSERT_TRUE(text.has_value());
        // Parsing with exceptions disabled yields a discarded value on bad input, so a torn file
        // fails is_object() instead of throwing.
        auto parsed = nlohmann::json::parse(*text, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << "round " << round;
        EXPECT_TRUE(parsed.contains("seed"));
    }
}

TEST(NotificationCenter, DeliversByNameUntilDisposed)
{
    // The default center is shared, so both observers are disposed before the test ends; their
    // callbacks capture the local vector.
    auto& center = base::NotificationCenter::defaultCenter();
    std::vector<std::string> seen;
    auto a = center.addObserver("KitCallRecordStartNotification", [&](const base::Notification& n) {
        seen.push_back(n.name + ":" + n.userInfo.value("id", ""));
    });
    auto b = center.addObserver("Other", [&](const base::Notification&) { seen.push_back("other"); });
    center.post("KitCallRecordStartNotification", {}, {{"id", "1"}});
    // Trace: the post with id 1 is recorded, and after a.dispose() the post with id 2 reaches no
    // one, while "Other" is still observed.
    a.dispose();
    center.post("KitCallRecordStartNotification", {}, {{"id", "2"}});
    center.post("Other", std::string("payload"));
    b.dispose();
    EXPECT_EQ(seen, (std::vector<std::string>{"KitCallRecordStartNotification:1", "other"}));
}

// Private data gets owner-only modes even under a permissive umask.
TEST(PrivateFile, CreatesOwnerOnlyFilesAndFolders)
{
    testsupport::TemporaryDirectory dir;
    const mode_t old = ::umask(0);
    const std::string folder = dir.path() + "/a/b";
    // Both the new parent and the child folder must come out as 0700.
    ASSERT_TRUE(base::Environment::makePrivateDirectories(folder));
    struct stat info {};
    for (const auto& path : {dir.path() + "/a", folder}) {
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
    // Each mode, whether truncating, reading or appending, creates its file as 0600.
    for (const char* mode : {"wb", "wb+", "ab+", "a"}) {
        const std::string path = folder + "/" + mode + ".wav";
        FILE* file = base::PrivateFile::open(path, mode);
        ASSERT_NE(file, nullptr) << mode;
        EXPECT_EQ(std::fputs("pcm", file), 1);
        std::fclose(file);
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << mode;
    }
    // Appending keeps what is there; "wb" starts afresh.
    FILE* append = base::PrivateFile::open(folder + "/wb.wav", "ab+");
    std::fputs("more", append);
    std::fclose(append);
    EXPECT_EQ(testsupport::readFile(folder + "/wb.wav"), "pcmmore");
    // A read mode on a missing file returns nullptr and does not create the file.
    EXPECT_EQ(base::PrivateFile::open(folder + "/missing.wav", "rb"), nullptr);

    // A folder made earlier with wider access is narrowed, an existing file likewise.
    ::mkdir((dir.path() + "/open").c_str(), 0755);
    ASSERT_TRUE(base::Environment::makePrivateDirectories(dir.path() + "/open"));
    ASSERT_EQ(::stat((dir.path() + "/open").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    testsupport::writeFile(dir.path() + "/open/old.db", "x");
    ::chmod((dir.path() + "/open/old.db").c_str(), 0644);
    // restrict narrows the mode of a file that already exists and reports success.
    EXPECT_TRUE(base::PrivateFile::restrict(dir.path() + "/open/old.db"));
    ASSERT_EQ(::stat((dir.path() + "/open/old.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::umask(old);
}
