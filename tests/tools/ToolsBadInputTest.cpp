// Every developer tool and benchmark program, run as a separate program with the wrong
// arguments and odd files a new user might give it: each must stop with a non-zero exit
// and a message on standard error, without crashing, without a sanitizer report, and
// without touching files it was not asked to write.
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// "name=path|name=path", the programs as the build made them.
std::map<std::string, std::string> programs()
{
    // SK_TOOL_PATHS is split at '|', dropping empty pieces, and each piece at its first '='; a
    // piece with no '=' maps its whole text to itself, because left(-1) and mid(0) both give the
    // whole string.
    std::map<std::string, std::string> found;
    const QStringList entries = QString::fromUtf8(SK_TOOL_PATHS).split('|', Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const qsizetype equals = entry.indexOf('=');
        found[entry.left(equals).toStdString()] = entry.mid(equals + 1).toStdString();
    }
    return found;
}

// The outcome of one run: `crashed` covers a failed start, a run past its bound and an abnormal
// exit.
struct ToolRun {
    bool crashed = false;
    int exitCode = 0;
    std::string out;
    std::string err;
};

// Runs a tool with this process's environment, changed by `environment`, and `input` on standard
// input.
ToolRun run(const std::string& program, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& environment = {}, const std::string& input = {})
{
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment) {
        // An empty value removes the variable, which is how a case tests a tool run without a
        // setting this process has.
        if (value.empty())
            variables.remove(QString::fromStdString(name));
        else
            variables.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process.setProcessEnvironment(variables);
    QStringList args;
    for (const auto& argument : arguments)
        args << QString::fromStdString(argument);
    process.start(QString::fromStdString(program), args);
    ToolRun result;
    // A program that does not start within 10 s, scaled, counts as crashed with no message.
    if (!process.waitForStarted(testsupport::scaledMs(10000))) {
        result.crashed = true;
        return result;
    }
    process.write(QByteArray::fromStdString(input));
    // Closing standard input after writing lets a tool that reads it, such as one given "-", see
    // its end instead of waiting.
    process.closeWriteChannel();
    // A run past 30 s, scaled, is killed and reported as crashed with "did not finish" as its
    // error text.
    if (!process.waitForFinished(testsupport::scaledMs(30000))) {
        process.kill();
        process.waitForFinished(testsupport::scaledMs(5000));
        result.crashed = true;
        result.err = "did not finish";
        return result;
    }
    // A signal death, such as a sanitizer abort by signal or a segfault, gives a non-normal exit
    // status.
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

bool mentions(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// The four checks every bad-input run must pass; each failure shows the tool's standard error.
void expectRejected(const ToolRun& result, const std::string& what, const std::string& expected = {})
{
    SCOPED_TRACE(what);
    EXPECT_FALSE(result.crashed) << result.err;
    EXPECT_NE(result.exitCode, 0) << result.err;
    EXPECT_FALSE(result.err.empty()) << "no message on standard error";
    // Sanitizer reports and undefined-behaviour messages show up in standard error even when the
    // exit code looks like a plain refusal.
    EXPECT_FALSE(mentions(result.err, "Sanitizer") || mentions(result.err, "runtime error:")) << result.err;
    // An empty `expected` accepts any message text.
    if (!expected.empty()) {
        EXPECT_TRUE(mentions(result.err, expected)) << "expected \"" << expected << "\" in:\n" << result.err;
    }
}

// One bad-input case; `expected` is a substring the error message must hold.
struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string expected; // a piece of the message; empty: any message
    // Passed to run as is, so an empty value here removes that variable for the run.
    std::map<std::string, std::string> environment = {};
    std::string input = {};
};

class ToolsBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        tools = programs();
        // Each test gets its own folder with these files: an empty one, 1000 repeated bytes
        // followed by some text, a text file whose content is checked afterwards to be unchanged,
        // and a path that is never created.
        emptyFile = folder.path() + "/empty";
        testsupport::writeFile(emptyFile, "");
        garbageFile = folder.path() + "/garbage";
        testsupport::writeFile(garbageFile, std::string(1000, '\x5A') + "not a log, not audio");
        plainFile = folder.path() + "/notes.txt";
        testsupport::writeFile(plainFile, "keep me");
        missing = folder.path() + "/missing";
    }

    void runTable(const std::string& tool, const std::vector<Case>& cases)
    {
        // An ASSERT in this helper ends only runTable, so a missing tool fails the test without
        // running its cases.
        ASSERT_EQ(tools.count(tool), 1u) << tool << " is not built";
        for (const Case& c : cases)
            expectRejected(run(tools[tool], c.arguments, c.environment, c.input), tool + ": " + c.name, c.expected);
    }

    testsupport::TemporaryDirectory folder;
    std::map<std::string, std::string> tools;
    std::string emptyFile, garbageFile, plainFile, missing;
};

TEST_F(ToolsBadInput, DongleSimulator)
{
    // The socket path is never created in advance: every case must fail before listening on it.
    const std::string socket = folder.path() + "/dongle.sock";
    runTable("sonquill-dongle-sim",
             {
                 {"unknown flag", {"--bogus", socket}, "unknown option"},
                 {"flag without value", {socket, "--status-every"}, "needs a value"},
                 {"bad period", {socket, "--status-every", "soon"}, "--status-every"},
                 {"two paths", {socket, socket + "2"}, "one socket path"},
                 {"no path", {}, "usage", {{"SONQUILL_DONGLE_SOCKET", ""}}},
                 {"path is a file", {plainFile}, "not a socket"},
                 {"path too long", {folder.path() + "/" + std::string(120, 's')}, "at most"},
                 {"audio missing", {socket, "--record-audio", missing}, "No such file"},
                 {"audio is a directory", {socket, "--record-audio", folder.path()}, "not a regular file"},
                 {"audio empty", {socket, "--record-audio", emptyFile}, "no G.722.1 frames"},
             });
    // The "path is a file" case must refuse plainFile without replacing it.
    EXPECT_EQ(testsupport::readFile(plainFile), "keep me");

    // The help run is the one expected to succeed, with its usage text on standard output.
    const ToolRun help = run(tools["sonquill-dongle-sim"], {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(mentions(help.out, "usage")) << help.out;
    struct stat info {};
    // Checked relative to the working directory: "--help" must not have been treated as a socket
    // path and created there.
    EXPECT_NE(::lstat("--help", &info), 0) << "--help must not become a socket";
}

TEST_F(ToolsBadInput, FakeServers)
{
    // Every fake-cloud case but one sets a key prefix, so each fails for its own reason and not
    // for a missing prefix.
    const std::map<std::string, std::string> prefix{{"SONQUILL_API_KEY_PREFIX", "abcdefgh"}};
    // A kept cloud that is not one is refused and left as it is.
    const std::string garbageState = folder.path() + "/garbage-state";
    // A state folder whose cloud.json is JSON but not in the form the fake keeps; the file must be
    // left byte for byte.
    testsupport::writeFile(garbageState + "/cloud.json", "{\"format\": 1, \"records\": 7}");
    runTable("fake-cloud", {
                               {"state is a file", {"--state", plainFile}, "cannot keep", prefix},
                               {"state not a kept cloud", {"--state", garbageState}, "not a kept cloud", prefix},
                               {"unknown flag", {"--bogus"}, "", prefix},
                               {"stray word", {"extra"}, "unexpected argument", prefix},
                               {"port too big", {"--port", "70000"}, "port", prefix},
                               {"port not a number", {"--port", "abc"}, "port", prefix},
                               {"no key prefix", {}, "SONQUILL_API_KEY_PREFIX", {{"SONQUILL_API_KEY_PREFIX", ""}}},
                               {"served file without path", {"--serve-file", plainFile}, "/PATH=FILE", prefix},
                               {"served file missing", {"--serve-file", "/feed.xml=" + missing}, "cannot read", prefix},
                               {"phone audio missing", {"--phone-record", missing}, "cannot read", prefix},
                               {"phone length not a number", {"--phone-record", plainFile + ",soon"}, "AUDIO[,MS]", prefix},
                           });
    // The refused state must not have been rewritten.
    EXPECT_EQ(testsupport::readFile(garbageState + "/cloud.json"), "{\"format\": 1, \"records\": 7}");
    // fake-speech cases change no variables, so they run with this process's environment
    // unchanged.
    runTable("fake-speech", {
                                {"unknown flag", {"--bogus"}, "unknown argument"},
                                {"port too big", {"--port", "70000"}, "--port"},
                                {"port not a number", {"--port", "abc"}, "--port"},
                                {"port without value", {"--port"}, "needs a value"},
                                {"zero frames per word", {"--frames-per-word", "0"}, "--frames-per-word"},
                                {"sample channel without value", {"--sample-mic"}, "needs a value"},
                                {"sample without its sentences", {"--sample-far-end", plainFile, "--sample-mic", plainFile},
                                 "--sample-sentences"},
                                {"sample sentences not JSON",
                                 {"--sample-far-end", plainFile, "--sample-mic", plainFile, "--sample-sentences", garbageFile},
                                 "not a JSON array"},
                                {"sample audio missing",
                                 {"--sample-far-end", missing, "--sample-mic", plainFile, "--sample-sentences",
                                  std::string(SK_SOURCE_DIR) + "/resources/sample/Sentence.json"},
                                 "cannot read the audio"},
                            });
    // The help run must exit with 0 and print its usage on standard output.
    const ToolRun help = run(tools["fake-speech"], {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(mentions(help.out, "usage")) << help.out;
}

TEST_F(ToolsBadInput, CodecTool)
{
    // No case may leave this output file; the check after the table relies on it never existing.
    const std::string out = folder.path() + "/out.pcm";
    runTable("g7221", {
                          {"no arguments", {}, "usage"},
                          {"unknown mode", {"squash", garbageFile, out}, "usage"},
                          {"missing input", {"decode", missing, out}, "No such file"},
                          {"directory input", {"decode", folder.path(), out}, "directory"},
                          {"empty input", {"decode", emptyFile, out}, "empty"},
                          {"empty standard input", {"encode", "-", out}, "empty"},
                          {"less than a frame", {"encode", plainFile, out}, "less than one"},
                          {"output is a directory", {"decode", garbageFile, folder.path()}, "directory"},
                          {"output is the input", {"decode", garbageFile, garbageFile}, "is the input"},
                      });
    // Covers the cases that name `out`; the directory and same-as-input cases write elsewhere.
    struct stat info {};
    EXPECT_NE(::stat(out.c_str(), &info), 0) << "a failed run leaves no output behind";
    // plainFile is only read by the codec, as its input in one case.
    EXPECT_EQ(testsupport::readFile(plainFile), "keep me");
}

TEST_F(ToolsBadInput, LogDecoder)
{
    // Cases about something other than the key set this variable, so they fail for their own
    // reason.
    const std::map<std::string, std::string> goodKey{
        {"SONQUILL_LOG_PRIVATE_KEY", "1111111111111111111111111111111111111111111111111111111111111111"}};
    const std::string zeroKeyFile = folder.path() + "/zero.key";
    testsupport::writeFile(zeroKeyFile, std::string(64, '0') + "\n");
    // Cases with --key-file pass no environment changes, so they inherit whatever this process has
    // set.
    runTable("xlog-decode",
             {
                 {"unknown flag", {"--bogus", garbageFile}, "unknown option", goodKey},
                 {"no files", {}, "usage", goodKey},
                 {"no key", {garbageFile}, "no private key", {{"SONQUILL_LOG_PRIVATE_KEY", ""}}},
                 {"key file missing", {"--key-file", missing, garbageFile}, "No such file"},
                 {"key file is a directory", {"--key-file", folder.path(), garbageFile}, "directory"},
                 {"key of zero", {"--key-file", zeroKeyFile, garbageFile}, "zero"},
                 {"key too short", {garbageFile}, "not 64", {{"SONQUILL_LOG_PRIVATE_KEY", std::string(63, '1')}}},
                 {"key not hexadecimal", {garbageFile}, "hexadecimal", {{"SONQUILL_LOG_PRIVATE_KEY", std::string(64, 'g')}}},
                 {"key beyond the group order", {garbageFile}, "order",
                  {{"SONQUILL_LOG_PRIVATE_KEY", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}}},
                 {"log missing", {missing}, "No such file", goodKey},
                 {"log is a directory", {folder.path()}, "directory", goodKey},
                 {"log is garbage", {garbageFile}, "unreadable", goodKey},
             });
}

TEST_F(ToolsBadInput, SampleRecordMaker)
{
    // A script in the source tree rather than a built program, so it is not in `tools` and is run
    // directly.
    const std::string script = std::string(SK_SOURCE_DIR) + "/tools/sample-record/make-sample-record";
    for (const Case& c : std::vector<Case>{
             {"unknown flag", {"--bogus"}, "unknown option"},
             {"two folders", {folder.path(), folder.path()}, "one output folder"},
         })
        expectRejected(run(script, c.arguments), "make-sample-record: " + c.name, c.expected);
    // The help run must succeed and print its usage on standard output.
    const ToolRun help = run(script, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(mentions(help.out, "usage")) << help.out;
}

TEST_F(ToolsBadInput, BenchmarkPrograms)
{
    size_t benchmarks = 0;
    for (const auto& [name, path] : tools) {
        // Only tools whose names start with "bench_" are benchmark programs.
        if (name.rfind("bench_", 0) != 0)
            continue;
        ++benchmarks;
        // A filter matching no benchmark is given with the unknown flag, so nothing would run even
        // if the flag were accepted; the error must name the flag.
        expectRejected(run(path, {"--benchmark_filter=none", "--no-such-flag"}), name + ": unknown flag",
                       "--no-such-flag");
    }
    // The test is skipped, not passed, when the build made no benchmarks.
    if (benchmarks == 0)
        GTEST_SKIP() << "built without benchmarks";
}

} // namespace
