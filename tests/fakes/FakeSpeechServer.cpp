/*
 * Stands in for a streaming speech recognition service on a local, unencrypted WebSocket port.
 * Each new connection is checked against the service's request rules (path, key order and values,
 * signed authString) and then follows the Script chosen for its index. Each audio frame becomes a
 * loudness class, and runs of classes become digit words, sent back in segments as partial and
 * final results. With a sample call set, a Follower may recognize the audio, and then its prepared
 * transcript is sent instead. A ConnectionLog per connection, with the connection's own index,
 * records what was seen and sent, for tests to inspect.
 */
#include "fakes/FakeSpeechServer.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>

namespace {

// The service's own reading of the query encoding: only letters, digits, "." and "-"
// stay as they are, with upper-case hex for everything else.
QByteArray queryEncoded(const QByteArray& text)
{
    // The include list makes "_" and "~", which Qt leaves unencoded by default, go out in %XX
    // form.
    return text.toPercentEncoding(QByteArray(), QByteArrayLiteral("_~"));
}

// The order query keys must keep: a request may skip keys here, but may not reorder them or add
// others.
const std::vector<std::string> kExpectedOrder = {"lang", "audioEncode", "samplerate", "authString", "eng_vad_mdn",
                                                 "eng_seg_max", "eng_seg_min", "eng_seg_weight", "pd"};

} // namespace

// Each Connection is owned through a unique_ptr in m_connections, so references captured by its
// socket's handlers stay valid as the vector grows.
struct FakeSpeechServer::Connection {
    // Nulled by the disconnected handler, after which send() and afterFrame() leave the connection
    // alone.
    QWebSocket* socket = nullptr;
    // Position of this connection's ConnectionLog in m_logs and of itself in m_connections;
    // onNewConnection appends to both together.
    size_t index = 0;
    Script script;
    bool started = false;
    // Keeps the scripted error to one message, whether it goes with started or after frames.
    bool errorSent = false;
    // The word being heard and the segment being built, in frames.
    std::vector<int> wordClasses;
    // Frame count at which the current word began; a word covers frames from here up to the count
    // when it completes.
    size_t wordStartFrame = 0;
    struct Word {
        std::string text;
        size_t startFrame;
        size_t endFrame;
    };
    std::vector<Word> segmentWords;
    // Frame count at which the current segment began; word times in results are measured from it.
    size_t segmentStartFrame = 0;
    // Sent as seg_id and raised after each final loudness result.
    uint64_t segmentId = 0;
    // With a known call: follows the audio; frames heard before it could tell whether
    // this is that call wait as loudness classes.
    std::optional<SampleCallTranscript::Follower> follower;
    std::vector<int> waitingClasses;
};

FakeSpeechServer::FakeSpeechServer(Credentials credentials, QObject* parent)
    : QObject(parent)
    , m_credentials(std::move(credentials))
    , m_server(QStringLiteral("FakeSpeechServer"), QWebSocketServer::NonSecureMode)
{
    connect(&m_server, &QWebSocketServer::newConnection, this, &FakeSpeechServer::onNewConnection);
}

FakeSpeechServer::~FakeSpeechServer()
{
    for (auto& connection : m_connections) {
        if (connection->socket != nullptr) {
            // Detached first, so abort() does not run the disconnected handler, which would
            // schedule deleteLater on a socket deleted on the next line.
            disconnect(connection->socket, nullptr, this, nullptr);
            connection->socket->abort();
            delete connection->socket;
        }
    }
    m_server.close();
}

bool FakeSpeechServer::listen(uint16_t port)
{
    // Binds the loopback address only. With a port of 0 the system picks one, and m_port keeps the
    // port actually bound for port() and url().
    if (!m_server.listen(QHostAddress(QHostAddress::LocalHost), port))
        return false;
    m_port = m_server.serverPort();
    return true;
}

void FakeSpeechServer::stopListening()
{
    m_server.close();
}

uint16_t FakeSpeechServer::port() const
{
    return m_port;
}

std::string FakeSpeechServer::url() const
{
    return "ws://127.0.0.1:" + std::to_string(m_port);
}

size_t FakeSpeechServer::openConnectionCount() const
{
    size_t open = 0;
    // A connection counts as open until its socket's disconnected signal has been handled,
    // whichever side ended it.
    for (const auto& log : m_logs)
        open += log.disconnected ? 0 : 1;
    return open;
}

// Returns the most frequent class. Ties go to the lower class, because the map is walked in
// ascending order and only a strictly larger count replaces the best. Returns -1 when there are no
// frames.
int FakeSpeechServer::dominantClass(size_t connection) const
{
    std::map<int, size_t> counts;
    for (const int c : m_logs.at(connection).frameClasses)
        ++counts[c];
    int best = -1;
    size_t most = 0;
    for (const auto& [c, n] : counts)
        if (n > most) {
            best = c;
            most = n;
        }
    return best;
}

// Samples alternate between +a and -a, little-endian, with a = class*1000+500, so the mean
// absolute value sits mid-band. Class 3 gives 3500, which classOfFrame reads back as 3.
std::vector<uint8_t> FakeSpeechServer::frameOfClass(int loudnessClass)
{
    std::vector<uint8_t> frame(kFrameBytes);
    const int amplitude = loudnessClass * 1000 + 500;
    for (size_t i = 0; i < kFrameBytes / 2; ++i) {
        const auto sample = static_cast<int16_t>(i % 2 == 0 ? amplitude : -amplitude);
        const auto raw = static_cast<uint16_t>(sample);
        frame[2 * i] = static_cast<uint8_t>(raw & 0xFF);
        frame[2 * i + 1] = static_cast<uint8_t>(raw >> 8);
    }
    return frame;
}

// Mean absolute sample in thousands, capped at 9: samples of ±3500 give 3. A frame under two bytes
// is class 0, and a trailing odd byte is ignored.
int FakeSpeechServer::classOfFrame(const QByteArray& frame)
{
    if (frame.size() < 2)
        return 0;
    int64_t sum = 0;
    const qsizetype samples = frame.size() / 2;
    for (qsizetype i = 0; i < samples; ++i) {
        const auto low = static_cast<uint8_t>(frame[2 * i]);
        const auto high = static_cast<uint8_t>(frame[2 * i + 1]);
        sum += std::abs(static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8))));
    }
    return static_cast<int>(std::min<int64_t>(9, (sum / samples) / 1000));
}

std::string FakeSpeechServer::wordForClass(int loudnessClass)
{
    static const char* const kWords[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    // Classes 0 to 9 map to digit characters; anything else becomes "?".
    return loudnessClass >= 0 && loudnessClass <= 9 ? kWords[loudnessClass] : "?";
}

void FakeSpeechServer::onNewConnection()
{
    // Loops until no connection is pending, taking each one queued when the signal is handled.
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        // The index is the log count before appending, so the first connection is 0; m_scripts
        // overrides the default script for chosen indices.
        connection->index = m_logs.size();
        const auto scripted = m_scripts.find(connection->index);
        connection->script = scripted != m_scripts.end() ? scripted->second : m_defaultScript;
        if (m_sampleCall)
            connection->follower.emplace(*m_sampleCall);
        m_logs.emplace_back();
        m_logs.back().index = connection->index;
        // Taken before the move; the Connection sits on the heap, so the reference outlives the
        // move into m_connections.
        Connection& current = *connection;
        m_connections.push_back(std::move(connection));

        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, &current](const QByteArray& frame) { onBinary(current, frame); });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, &current](const QString& text) { onText(current, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, &current] {
            m_logs[current.index].disconnected = true;
            // Deleted later rather than here, because this runs inside the socket's own signal.
            current.socket->deleteLater();
            current.socket = nullptr;
        });

        checkRequest(current);
        // A request with problems was already closed by checkRequest, so it gets neither started
        // nor any scripted step.
        if (!m_logs[current.index].problems.empty())
            continue;
        // A drop or close scheduled at zero frames happens right after the handshake, before
        // started.
        if (current.script.dropAfterFrames == 0) {
            current.socket->abort();
            continue;
        }
        if (current.script.closeAfterFrames == 0) {
            current.socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("closing"));
            continue;
        }
        switch (current.script.start) {
        case Script::Start::Immediately:
            sendStarted(current);
            break;
        case Script::Start::Delayed:
            // Looks the connection up again by index, and the socket check skips one that
            // disconnected during the delay.
            QTimer::singleShot(current.script.startedDelayMs, this, [this, index = current.index] {
                Connection& later = *m_connections[index];
                if (later.socket != nullptr)
                    sendStarted(later);
            });
            break;
        // With started withheld, every frame is logged as audio before started.
        case Script::Start::Withheld:
            break;
        }
    }
}

void FakeSpeechServer::checkRequest(Connection& connection)
{
    ConnectionLog& log = m_logs[connection.index];
    const QUrl url = connection.socket->requestUrl();
    log.path = url.path().toStdString();
    // Values stay percent-encoded as received, so the checks below compare encoded text.
    log.rawQuery = url.query(QUrl::FullyEncoded).toStdString();
    if (log.path != "/ast")
        log.problems.push_back("path " + log.path);

    for (const QString& item : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
        const auto equals = item.indexOf(QLatin1Char('='));
        const std::string key = item.left(equals).toStdString();
        log.queryKeys.push_back(key);
        // A key without "=" gets an empty value. An empty query yields one empty key, which the
        // order check reports.
        log.query[key] = equals < 0 ? std::string() : item.mid(equals + 1).toStdString();
    }
    // Keys must come in the service's order; the optional ones may be missing.
    size_t position = 0;
    // The position only moves forward. For lang, samplerate, audioEncode: lang leaves it at 1,
    // samplerate skips audioEncode and leaves it at 3, and audioEncode is then not found. Only the
    // first misplaced key is reported.
    for (const std::string& key : log.queryKeys) {
        while (position < kExpectedOrder.size() && kExpectedOrder[position] != key)
            ++position;
        if (position == kExpectedOrder.size()) {
            log.problems.push_back("unexpected or misplaced key " + key);
            break;
        }
        ++position;
    }
    const std::map<std::string, std::string> fixed = {{"audioEncode", "pcm_s16le"}, {"samplerate", "16000"},
                                                      {"eng_seg_max", "180"},      {"eng_seg_min", "50"},
                                                      {"eng_seg_weight", "0.04"}};
    for (const auto& [key, value] : fixed) {
        if (log.query.count(key) == 0 || log.query[key] != value)
            log.problems.push_back("bad " + key);
    }
    // eng_vad_mdn may be left out, but when sent it must be 2.
    if (log.query.count("eng_vad_mdn") != 0 && log.query["eng_vad_mdn"] != "2")
        log.problems.push_back("bad eng_vad_mdn");
    if (log.query.count("lang") == 0 || log.query["lang"].empty())
        log.problems.push_back("no lang");

    // authString = enc(base + "," + base64(hmac(secret, enc(base)))), base = v1.0,app,key,time,uuid.
    const QByteArray encodedAuth = QByteArray::fromStdString(log.query["authString"]);
    const QByteArray auth = QByteArray::fromPercentEncoding(encodedAuth);
    // Decoding and re-encoding must reproduce the exact bytes, so lower-case hex or an unencoded
    // "_" is reported.
    if (queryEncoded(auth) != encodedAuth)
        log.problems.push_back("authString not encoded as the service expects");
    const QList<QByteArray> fields = auth.split(',');
    if (fields.size() != 6) {
        log.problems.push_back("authString has " + std::to_string(fields.size()) + " fields");
    } else {
        log.signedTime = fields[3].toStdString();
        log.signedUuid = fields[4].toStdString();
        if (fields[0] != "v1.0" || fields[1].toStdString() != m_credentials.appId ||
            fields[2].toStdString() != m_credentials.accessKeyId)
            log.problems.push_back("authString version, app id or access key wrong");
        // A time to the second with a four-digit numeric offset such as +0800.
        static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4}$"));
        if (!time.match(QString::fromUtf8(fields[3])).hasMatch())
            log.problems.push_back("authString time " + log.signedTime);
        // Only upper-case hex is accepted, so a lower-case UUID is reported.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        if (!uuid.match(QString::fromUtf8(fields[4])).hasMatch())
            log.problems.push_back("authString uuid " + log.signedUuid);
        // The signature is recomputed over the encoded form of the first five fields, keyed with
        // the access key secret. All fields are checked even after one fails, so a request may log
        // several problems.
        const QByteArray base = fields.mid(0, 5).join(',');
        const QByteArray expected =
            QMessageAuthenticationCode::hash(queryEncoded(base), QByteArray::fromStdString(m_credentials.accessKeySecret),
                                             QCryptographicHash::Sha1)
                .toBase64();
        log.signatureValid = expected == fields[5];
        if (!log.signatureValid)
            log.problems.push_back("signature does not match");
    }
    if (!log.problems.empty())
        connection.socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("bad request"));
}

void FakeSpeechServer::sendStarted(Connection& connection)
{
    // The ids derive from the connection index, e.g. session-0 for the first connection.
    nlohmann::json started = {{"action", "started"},
                              {"sessionId", "session-" + std::to_string(connection.index)},
                              {"contextId", "context-" + std::to_string(connection.index)}};
    if (connection.script.codeInStarted)
        started["code"] = "0";
    connection.started = true;
    m_logs[connection.index].startedSent = true;
    send(connection, started.dump());
    // An error scheduled at zero frames follows started at once; afterFrame handles positive
    // counts.
    if (connection.script.errorCode && connection.script.errorAfterFrames == 0) {
        connection.errorSent = true;
        send(connection, nlohmann::json {{"action", "error"}, {"code", *connection.script.errorCode}, {"desc", "fake"}}.dump());
    }
}

void FakeSpeechServer::send(Connection& connection, const std::string& message)
{
    // After a disconnect, messages are neither sent nor logged.
    if (connection.socket == nullptr)
        return;
    m_logs[connection.index].messagesSent.push_back(message);
    connection.socket->sendTextMessage(QString::fromStdString(message));
}

void FakeSpeechServer::onBinary(Connection& connection, const QByteArray& frame)
{
    ConnectionLog& log = m_logs[connection.index];
    // This count includes malformed and early frames, and it is the count the script's thresholds
    // compare against.
    ++log.frames;
    if (frame.size() != static_cast<qsizetype>(kFrameBytes))
        log.problems.push_back("frame of " + std::to_string(frame.size()) + " bytes");
    if (!connection.started) {
        ++log.framesBeforeStarted;
        log.problems.push_back("audio before started");
    }
    if (log.endReceived)
        log.problems.push_back("audio after the end frame");
    const int loudness = classOfFrame(frame);
    log.frameClasses.push_back(loudness);

    // While the follower is undecided, each class is held back. Once it decides on the sample, the
    // held classes are dropped and its results sent. Once it decides otherwise, the held classes
    // are replayed in order before the current one.
    if (connection.follower) {
        auto& follower = *connection.follower;
        const auto results = follower.hear(frame.constData(), size_t(frame.size()));
        switch (follower.verdict()) {
        case SampleCallTranscript::Follower::Verdict::sample:
            connection.waitingClasses.clear();
            log.sampleChannel = follower.channel();
            log.sampleHeardFromMs = follower.heardFromMs();
            sendSampleResults(connection, results);
            break;
        case SampleCallTranscript::Follower::Verdict::undecided:
            connection.waitingClasses.push_back(loudness);
            break;
        case SampleCallTranscript::Follower::Verdict::other:
            // Replayed words are stamped with the frame count at replay time, not when their
            // frames arrived.
            for (const int waiting : connection.waitingClasses)
                hearLoudness(connection, waiting);
            connection.waitingClasses.clear();
            hearLoudness(connection, loudness);
            break;
        }
    } else {
        hearLoudness(connection, loudness);
    }
    // Runs after every frame whatever the verdict, so scripted errors, drops and closes still
    // follow the frame count.
    afterFrame(connection);
}

void FakeSpeechServer::hearLoudness(Connection& connection, int loudness)
{
    ConnectionLog& log = m_logs[connection.index];
    connection.wordClasses.push_back(loudness);
    // Every m_framesPerWord classes make one word. With 3, the classes 4,4,4 give the digit for
    // four, and 4,4,5 give "?".
    if (static_cast<int>(connection.wordClasses.size()) >= m_framesPerWord) {
        bool uniform = true;
        for (const int heard : connection.wordClasses)
            uniform = uniform && heard == connection.wordClasses.front();
        const std::string word = uniform ? wordForClass(connection.wordClasses.front()) : "?";
        log.words.push_back(word);
        // log.frames already includes this frame, so the word's end frame is exclusive.
        connection.segmentWords.push_back({word, connection.wordStartFrame, log.frames});
        connection.wordClasses.clear();
        connection.wordStartFrame = log.frames;
        // A result goes out after every word: partial until the segment holds m_wordsPerSegment
        // words, then final, after which a new segment starts at the current frame with the next
        // id.
        const bool segmentDone = static_cast<int>(connection.segmentWords.size()) >= m_wordsPerSegment;
        sendResult(connection, segmentDone);
        if (segmentDone) {
            connection.segmentWords.clear();
            connection.segmentStartFrame = log.frames;
            ++connection.segmentId;
        }
    }
}

void FakeSpeechServer::sendSampleResults(Connection& connection, const std::vector<SampleCallTranscript::Result>& results)
{
    // The marks are UTF-8 text; a character found among them is tagged "p" unless it opens the
    // sentence.
    static const std::string kMarks = "，。？！、：；";
    for (const auto& result : results) {
        // One character per word, spread over the sentence; times in 10 ms units from
        // the segment's start.
        nlohmann::json wordSlots = nlohmann::json::array();
        // Characters share the sentence's span evenly. A result from 0 to 1000 ms with 4
        // characters has a span of 100, giving slots 0–25, 25–50, 50–75 and 75–100; the minimum of
        // 1 keeps slots for a zero-length result.
        const int64_t span = std::max<int64_t>(1, (result.endMs - result.beginMs) / 10);
        const auto count = static_cast<int64_t>(result.characters.size());
        for (int64_t i = 0; i < count; ++i) {
            const std::string& character = result.characters[size_t(i)];
            const bool mark = i > 0 && kMarks.find(character) != std::string::npos;
            wordSlots.push_back({{"cw",
                                  {{{"w", character},
                                    {"wp", mark ? "p" : "n"},
                                    {"rl", "0"},
                                    {"wb", span * i / count},
                                    {"we", span * (i + 1) / count}}}}});
        }
        nlohmann::json st = {{"rt", {{{"ws", wordSlots}}}},
                             {"bg", result.beginMs},
                             {"ed", result.endMs},
                             {"type", result.final ? "0" : "1"}};
        send(connection, nlohmann::json {{"action", "result"}, {"seg_id", result.segment}, {"cn", {{"st", st}}}}.dump());
        // Only final results are recorded in sampleSentences, as their characters joined.
        if (result.final) {
            std::string text;
            for (const auto& character : result.characters)
                text += character;
            m_logs[connection.index].sampleSentences.push_back(text);
        }
    }
}

void FakeSpeechServer::afterFrame(Connection& connection)
{
    const auto frames = static_cast<int>(m_logs[connection.index].frames);
    const Script& script = connection.script;
    // Fires once, at the first frame count reaching errorAfterFrames; a count of zero is sent by
    // sendStarted instead.
    if (script.errorCode && !connection.errorSent && script.errorAfterFrames > 0 && frames >= script.errorAfterFrames) {
        connection.errorSent = true;
        send(connection, nlohmann::json {{"action", "error"}, {"code", *script.errorCode}, {"desc", "fake"}}.dump());
    }
    // The drop is tested first and only at the exact count, so when drop and close share a count
    // only the drop happens.
    if (connection.socket != nullptr && script.dropAfterFrames > 0 && frames == script.dropAfterFrames) {
        // A service that drops has already put on the wire what it sent before; only its
        // own later answers are lost. Audio that arrives in bursts can bring the drop
        // within the same turn as the last answers, which must not vanish with it.
        connection.socket->flush();
        connection.socket->abort();
    } else if (connection.socket != nullptr && script.closeAfterFrames > 0 && frames == script.closeAfterFrames)
        connection.socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("closing"));
}

void FakeSpeechServer::sendResult(Connection& connection, bool final)
{
    // Word times are in 10 ms units from the segment start; a frame is 40 ms.
    nlohmann::json wordSlots = nlohmann::json::array();
    if (connection.segmentId > 0) {
        // Later segments open with the mark that ends the previous sentence.
        wordSlots.push_back({{"cw", {{{"w", "。"}, {"wp", "p"}, {"rl", "0"}, {"wb", 0}, {"we", 0}}}}});
    }
    for (const auto& word : connection.segmentWords) {
        // Each frame is 4 units. For a segment starting at frame 10, a word over frames 10 to 13
        // gets wb 0 and we 12, and the segment gets bg 400 and ed 520.
        const auto begin = static_cast<int64_t>((word.startFrame - connection.segmentStartFrame) * 4);
        const auto end = static_cast<int64_t>((word.endFrame - connection.segmentStartFrame) * 4);
        wordSlots.push_back({{"cw", {{{"w", word.text}, {"wp", "n"}, {"rl", "0"}, {"wb", begin}, {"we", end}}}}});
    }
    // bg and ed are milliseconds from the connection's first frame, unlike the word times.
    const auto segmentBegin = static_cast<int64_t>(connection.segmentStartFrame * 40);
    // segmentWords is not empty here: hearLoudness has just added a word, and onText checks before
    // calling.
    const auto segmentEnd = static_cast<int64_t>(connection.segmentWords.back().endFrame * 40);
    nlohmann::json st = {{"rt", {{{"ws", wordSlots}}}}};
    // numericStrings swaps the value types: bg and ed become strings and type a number, instead of
    // numbers and a string.
    if (connection.script.numericStrings) {
        st["bg"] = std::to_string(segmentBegin);
        st["ed"] = std::to_string(segmentEnd);
        st["type"] = final ? 0 : 1;
    } else {
        st["bg"] = segmentBegin;
        st["ed"] = segmentEnd;
        st["type"] = final ? "0" : "1";
    }
    send(connection, nlohmann::json {{"action", "result"}, {"seg_id", connection.segmentId}, {"cn", {{"st", st}}}}.dump());
}

void FakeSpeechServer::onText(Connection& connection, const QString& text)
{
    ConnectionLog& log = m_logs[connection.index];
    log.textsReceived.push_back(text.toStdString());
    // Any other text is only logged as a problem, and the stream goes on.
    if (text.toStdString() != kEndFrame) {
        log.problems.push_back("unexpected text " + text.toStdString());
        return;
    }
    // A second end frame is logged as a problem, then handled again like the first.
    if (log.endReceived)
        log.problems.push_back("second end frame");
    log.endReceived = true;
    // When the follower took the call, its remaining results end the stream and no loudness words
    // are flushed.
    if (connection.follower && connection.follower->verdict() == SampleCallTranscript::Follower::Verdict::sample) {
        sendSampleResults(connection, connection.follower->finish());
        return;
    }
    // Held classes are replayed, and the segment under way is sent as final; frames of an
    // unfinished word are dropped.
    for (const int waiting : connection.waitingClasses)
        hearLoudness(connection, waiting);
    connection.waitingClasses.clear();
    if (!connection.segmentWords.empty())
        sendResult(connection, true);
}
