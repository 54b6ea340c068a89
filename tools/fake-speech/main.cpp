// Runs the fake speech service on 127.0.0.1. It checks signatures with the credentials in
// SONQUILL_SPEECH_APP_ID, SONQUILL_SPEECH_ACCESS_KEY and SONQUILL_SPEECH_SECRET_KEY, the
// same variables the application reads, and prints the value to use for
// SONQUILL_SPEECH_HOST.
//
//   fake-speech [--port N] [--frames-per-word N] [--words-per-segment N]
//               [--sample-far-end PCM --sample-mic PCM --sample-sentences JSON] [--help]
//
// With a sample call, audio of that call (its channels as the application decodes them
// from the dongle, 16 kHz mono 16-bit) is answered with its own sentences at their times;
// other audio is heard by its loudness.

#include "fakes/FakeSpeechServer.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

// Writes the help to the given stream: --help sends it to standard output and exits with 0.
void printUsage(std::ostream& to)
{
    to << "usage: fake-speech [--port N] [--frames-per-word N] [--words-per-segment N]\n"
          "                   [--sample-far-end PCM --sample-mic PCM --sample-sentences JSON]\n"
          "Fake speech-recognition service on 127.0.0.1.\n"
          "  --port N               port to listen on, 0 (default) takes a free one\n"
          "  --frames-per-word N    audio frames heard as one word (default 5)\n"
          "  --words-per-segment N  words per final result (default 3)\n"
          "  --sample-far-end PCM   the sample call's far end, decoded as the application decodes it\n"
          "  --sample-mic PCM       its microphone channel\n"
          "  --sample-sentences JSON  its sentences (source, audioStartOffset, audioEndOffset, content)\n"
          "  -h, --help             show this help\n"
          "Signatures are checked with SONQUILL_SPEECH_APP_ID, SONQUILL_SPEECH_ACCESS_KEY and\n"
          "SONQUILL_SPEECH_SECRET_KEY.\n";
}

// An unset variable reads as an empty string, so the credential check below treats unset and empty
// alike.
std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A whole decimal number within [low, high].
std::optional<long> number(const char* text, long low, long high)
{
    char* end = nullptr;
    // errno is cleared first because strtol sets it only on overflow; a value left over from
    // earlier would reject good input.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Rejects overflow, text with no digits, trailing characters such as "5x", and values outside
    // [low, high]. For --port, "70000" fails against the high of 65535.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

// Returns the whole file as bytes, or nothing when it cannot be opened or is over the size cap.
std::optional<std::vector<uint8_t>> readPcm(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    // An hour of one channel at most; anything larger is not what was meant.
    constexpr qint64 kMaxBytes = qint64(3600) * 32000;
    // 32000 bytes a second is 16 kHz times two bytes per sample. The size is checked before
    // reading, so an oversized file is refused without being loaded.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

// Parses the arguments, reads the credentials, configures the server, loads the optional sample
// call, listens, and then runs the event loop until the application quits.
int main(int argc, char** argv)
{
    long port = 0;
    long framesPerWord = 5;
    long wordsPerSegment = 3;
    struct Option {
        const char* name;
        long* value;
        long low;
        long high;
    };
    // Each numeric option names the variable it writes and its inclusive range; a port of 0 lets
    // the listener pick a free port.
    const Option options[] = {
        {"--port", &port, 0, 65535},
        {"--frames-per-word", &framesPerWord, 1, 10000},
        {"--words-per-segment", &wordsPerSegment, 1, 10000},
    };
    std::string sampleFarEnd, sampleMic, sampleSentences;
    // Arguments are handled before QCoreApplication is built, so help and usage errors exit
    // without it. Every usage error exits with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printUsage(std::cout);
            return 0;
        }
        // The three sample paths take any string here; they are checked together after the loop.
        if (arg == "--sample-far-end" || arg == "--sample-mic" || arg == "--sample-sentences") {
            if (i + 1 >= argc) {
                std::cerr << "fake-speech: " << arg << " needs a value\n";
                return 2;
            }
            (arg == "--sample-far-end" ? sampleFarEnd : arg == "--sample-mic" ? sampleMic : sampleSentences) = argv[++i];
            // Skips the numeric-option handling below.
            continue;
        }
        const Option* option = nullptr;
        // Option names are distinct, so at most one matches.
        for (const auto& candidate : options)
            option = arg == candidate.name ? &candidate : option;
        if (option == nullptr) {
            std::cerr << "fake-speech: unknown argument " << arg << " (see --help)\n";
            return 2;
        }
        if (i + 1 >= argc) {
            std::cerr << "fake-speech: " << arg << " needs a value\n";
            return 2;
        }
        // ++i consumes the value, so the loop resumes at the argument after it.
        const auto value = number(argv[++i], option->low, option->high);
        if (!value) {
            std::cerr << "fake-speech: " << arg << " takes a whole number from " << option->low << " to "
                      << option->high << ", not \"" << argv[i] << "\"\n";
            return 2;
        }
        *option->value = *value;
    }

    QCoreApplication app(argc, argv);
    const FakeSpeechServer::Credentials credentials{variable("SONQUILL_SPEECH_APP_ID"),
                                                    variable("SONQUILL_SPEECH_ACCESS_KEY"),
                                                    variable("SONQUILL_SPEECH_SECRET_KEY")};
    // Missing credentials only produce a warning; the server still starts.
    if (credentials.appId.empty() || credentials.accessKeyId.empty() || credentials.accessKeySecret.empty())
        std::cerr << "fake-speech: warning: SONQUILL_SPEECH_APP_ID, SONQUILL_SPEECH_ACCESS_KEY or "
                     "SONQUILL_SPEECH_SECRET_KEY is not set; set them to the values the application uses, or its\n"
                     "signed connections are refused\n";
    FakeSpeechServer server(credentials);
    // The casts to int cannot overflow because both options are capped at 10000.
    server.setFramesPerWord(int(framesPerWord));
    server.setWordsPerSegment(int(wordsPerSegment));
    // Giving any one of the three sample options requires all three.
    if (!sampleFarEnd.empty() || !sampleMic.empty() || !sampleSentences.empty()) {
        if (sampleFarEnd.empty() || sampleMic.empty() || sampleSentences.empty()) {
            std::cerr << "fake-speech: a sample call needs --sample-far-end, --sample-mic and --sample-sentences\n";
            return 2;
        }
        std::string error;
        // All three inputs are read before any is checked.
        auto sentences = SampleCallTranscript::readSentences(sampleSentences, error);
        const auto farEnd = readPcm(sampleFarEnd);
        const auto mic = readPcm(sampleMic);
        if (!sentences || !farEnd || !mic) {
            // Shows the sentence parser's message when the sentences failed, even if the audio
            // failed too; otherwise the failure was in the audio.
            std::cerr << "fake-speech: sample call: " << (sentences ? "cannot read the audio" : error) << '\n';
            return 2;
        }
        // The transcript is handed over as a shared constant object.
        server.setSampleCall(std::make_shared<const SampleCallTranscript>(*farEnd, *mic, std::move(*sentences)));
    }
    // The port fits in uint16_t because its option is capped at 65535.
    if (!server.listen(static_cast<uint16_t>(port))) {
        std::cerr << "fake-speech: cannot listen on 127.0.0.1:" << port << '\n';
        return 1;
    }
    // Printed in VARIABLE=value form and flushed with endl, so a script reading standard output
    // gets the line before the event loop blocks.
    std::cout << "SONQUILL_SPEECH_HOST=" << server.url() << std::endl;
    // Runs until the application quits; its result becomes the exit code.
    return QCoreApplication::exec();
}
