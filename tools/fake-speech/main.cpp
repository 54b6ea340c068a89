// Runs the fake speech service on 127.0.0.1. It checks signatures with the credentials in
// SONQUILL_SPEECH_APP_ID, SONQUILL_SPEECH_ACCESS_KEY and SONQUILL_SPEECH_SECRET_KEY, the
// same variables the application reads, and prints the value to use for
// SONQUILL_SPEECH_HOST.
//
//   fake-speech [--port N] [--frames-per-word N] [--words-per-segment N]

#include "fakes/FakeSpeechServer.h"

#include <QCoreApplication>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    uint16_t port = 0;
    int framesPerWord = 5;
    int wordsPerSegment = 3;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const int value = arguments[i + 1].toInt();
        if (arguments[i] == QLatin1String("--port"))
            port = static_cast<uint16_t>(value);
        else if (arguments[i] == QLatin1String("--frames-per-word"))
            framesPerWord = value > 0 ? value : framesPerWord;
        else if (arguments[i] == QLatin1String("--words-per-segment"))
            wordsPerSegment = value > 0 ? value : wordsPerSegment;
    }

    FakeSpeechServer server({variable("SONQUILL_SPEECH_APP_ID"), variable("SONQUILL_SPEECH_ACCESS_KEY"),
                             variable("SONQUILL_SPEECH_SECRET_KEY")});
    server.setFramesPerWord(framesPerWord);
    server.setWordsPerSegment(wordsPerSegment);
    if (!server.listen(port)) {
        std::cerr << "fake-speech: cannot listen on 127.0.0.1:" << port << '\n';
        return 1;
    }
    std::cout << "SONQUILL_SPEECH_HOST=" << server.url() << std::endl;
    return QCoreApplication::exec();
}
