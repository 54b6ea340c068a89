/*
 * Indexes every loud 640-byte PCM frame of both channels by its exact bytes, recording channel and
 * frame number, and lets one Follower per connection match incoming frames against that index. A
 * Follower stays undecided until a known frame anchors it to a channel and offset, or gives up as
 * other after 25 unknown loud frames. Once anchored, it walks that channel's sentences in begin
 * order, sending a growing partial result for the sentence under way and a final result once its
 * end time has passed. readSentences loads the sentences from JSON beforehand, and finish closes a
 * sentence cut off by the end of the audio.
 */
#include "fakes/SampleCallTranscript.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

// Quieter frames (silence, the codec's noise floor) look alike wherever they are in the
// call, so they tell nothing about the position.
constexpr int kQuietPeak = 64;
// Loud frames of a connection that match nothing in the call before it counts as other
// audio: half a second, well past the one frame a decoder starting mid-stream differs in.
constexpr int kUnknownLoudFramesForOther = 25;

// Splits UTF-8 text by the lead byte's length: below 0x80 one byte, below 0xE0 two, below 0xF0
// three, else four; e.g. "a€" gives "a" and the three-byte "€", so partial results never cut a
// character in half.
std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> result;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        result.push_back(text.substr(i, length));
        i += length;
    }
    return result;
}

} // namespace

SampleCallTranscript::SampleCallTranscript(const std::vector<uint8_t>& farEndPcm, const std::vector<uint8_t>& micPcm,
                                           std::vector<Sentence> sentences)
    : m_sentences(std::move(sentences))
{
    // A stable sort keeps file order among equal start times; anchor and advance walk the
    // sentences linearly and rely on this order.
    std::stable_sort(m_sentences.begin(), m_sentences.end(),
                     [](const Sentence& a, const Sentence& b) { return a.beginMs < b.beginMs; });
    // A frame whose bytes occur twice anywhere, in either channel, is marked ambiguous and never
    // locates later, since it names no single place; quiet frames are skipped and a trailing
    // partial frame is ignored.
    const auto index = [this](const std::vector<uint8_t>& pcm, Channel channel) {
        for (size_t at = 0; at + kFrameBytes <= pcm.size(); at += kFrameBytes) {
            const char* frame = reinterpret_cast<const char*>(pcm.data() + at);
            if (isQuiet(frame))
                continue;
            const Location here {channel, int64_t(at / kFrameBytes), false};
            const auto [found, added] = m_frames.emplace(std::string(frame, kFrameBytes), here);
            if (!added)
                found->second.ambiguous = true;
        }
    };
    index(farEndPcm, Channel::farEnd);
    index(micPcm, Channel::mic);
}

std::optional<std::vector<SampleCallTranscript::Sentence>> SampleCallTranscript::readSentences(const std::string& path,
                                                                                               std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    // With exceptions off, bad JSON parses to a discarded value, which then fails the array check
    // below.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_array()) {
        error = path + ": not a JSON array";
        return std::nullopt;
    }
    std::vector<Sentence> sentences;
    for (const auto& item : json) {
        if (!item.is_object() || !item.value("content", nlohmann::json()).is_string()
            || !item.value("audioStartOffset", nlohmann::json()).is_number_integer()
            || !item.value("audioEndOffset", nlohmann::json()).is_number_integer()) {
            error = path + ": a sentence without content or times";
            return std::nullopt;
        }
        Sentence sentence;
        // A missing or unrecognised source counts as the far end; only 1 maps to the microphone.
        sentence.channel = item.value("source", 2) == 1 ? Channel::mic : Channel::farEnd;
        sentence.beginMs = item["audioStartOffset"].get<int64_t>();
        sentence.endMs = item["audioEndOffset"].get<int64_t>();
        sentence.text = item["content"].get<std::string>();
        // Rejecting a non-positive duration also keeps the division in advance from dividing by
        // zero.
        if (sentence.endMs <= sentence.beginMs || sentence.text.empty()) {
            error = path + ": a sentence that ends before it begins or says nothing";
            return std::nullopt;
        }
        sentences.push_back(std::move(sentence));
    }
    return sentences;
}

bool SampleCallTranscript::isQuiet(const char* frame)
{
    // Samples are little-endian signed 16-bit; a frame is quiet only if every sample is below
    // kQuietPeak in magnitude, so one sample of -64 makes it loud.
    for (size_t i = 0; i + 1 < kFrameBytes; i += 2) {
        const auto sample = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(frame[i])
                                                                       | (static_cast<uint8_t>(frame[i + 1]) << 8)));
        if (std::abs(int(sample)) >= kQuietPeak)
            return false;
    }
    return true;
}

std::optional<SampleCallTranscript::Location> SampleCallTranscript::locate(const char* frame) const
{
    const auto found = m_frames.find(std::string(frame, kFrameBytes));
    if (found == m_frames.end() || found->second.ambiguous)
        return std::nullopt;
    return found->second;
}

std::vector<SampleCallTranscript::Result> SampleCallTranscript::Follower::hear(const char* frame, size_t size)
{
    for (size_t at = 0; at + kFrameBytes <= size; at += kFrameBytes) {
        const char* part = frame + at;
        // Every frame is counted, even after a verdict of other, so m_frames stays the
        // connection's own frame position.
        const int64_t here = m_frames++;
        if (m_verdict == Verdict::other)
            continue;
        if (const auto location = m_call->locate(part)) {
            // The first known frame places the connection; a jump (the dongle's stream
            // starting over) places it again, on the same channel only.
            const int64_t offset = location->frame - here;
            // Once anchored, known frames of the other channel are ignored, and the expected
            // offset again changes nothing; only a different offset on the same channel
            // re-anchors.
            if (m_verdict == Verdict::undecided || (location->channel == *m_channel && offset != m_offset))
                anchor(location->channel, offset);
        } else if (m_verdict == Verdict::undecided && !isQuiet(part)
                   && ++m_unknownLoudFrames >= kUnknownLoudFramesForOther) {
            m_verdict = Verdict::other;
        }
    }
    return m_verdict == Verdict::sample ? advance() : std::vector<Result> {};
}

void SampleCallTranscript::Follower::anchor(Channel channel, int64_t offset)
{
    const bool first = m_verdict != Verdict::sample;
    m_verdict = Verdict::sample;
    m_channel = channel;
    m_offset = offset;
    // Sentences that began before this connection's audio did are not told: only part
    // of them was heard.
    const int64_t startMs = std::max<int64_t>(0, offset) * kFrameMs;
    if (first)
        m_heardFromMs = startMs;
    // On a re-anchor, sentences beginning before the current call position are skipped instead,
    // and the segment id moves on so a half-shown sentence is abandoned under its old id.
    const int64_t nowMs = (m_frames + offset) * kFrameMs;
    const auto& sentences = m_call->m_sentences;
    m_next = 0;
    while (m_next < sentences.size()
           && (sentences[m_next].channel != channel || sentences[m_next].beginMs < (first ? startMs : nowMs)))
        ++m_next;
    if (!first)
        ++m_segment;
    m_shown = 0;
}

std::vector<SampleCallTranscript::Result> SampleCallTranscript::Follower::advance()
{
    std::vector<Result> results;
    const auto& sentences = m_call->m_sentences;
    const int64_t nowMs = (m_frames + m_offset) * kFrameMs;
    // Result times are converted back to the connection's own clock by subtracting shiftMs.
    const int64_t shiftMs = m_offset * kFrameMs;
    while (m_next < sentences.size()) {
        const Sentence& sentence = sentences[m_next];
        if (sentence.channel != *m_channel) {
            ++m_next;
            continue;
        }
        if (nowMs <= sentence.beginMs)
            break;
        auto all = characters(sentence.text);
        if (nowMs >= sentence.endMs) {
            results.push_back({m_segment, sentence.beginMs - shiftMs, sentence.endMs - shiftMs, std::move(all), true});
            ++m_segment;
            ++m_next;
            m_shown = 0;
            continue;
        }
        // Rounds the heard share of characters up: a 10-character sentence from 1000 to 2000 ms,
        // at nowMs 1250, gives (10*250 + 999) / 1000 = 3 characters.
        const auto heard = size_t((all.size() * (nowMs - sentence.beginMs) + (sentence.endMs - sentence.beginMs) - 1)
                                  / (sentence.endMs - sentence.beginMs));
        // A partial goes out only when more characters are heard than were last shown, so most
        // frames send nothing; the loop stops at the sentence still being spoken.
        if (heard > m_shown) {
            m_shown = heard;
            all.resize(heard);
            results.push_back({m_segment, sentence.beginMs - shiftMs, nowMs - shiftMs, std::move(all), false});
        }
        break;
    }
    return results;
}

std::vector<SampleCallTranscript::Result> SampleCallTranscript::Follower::finish()
{
    // Only a sentence with a partial already shown is closed; its final result keeps just the
    // characters shown and ends at the current position.
    if (m_verdict != Verdict::sample || m_shown == 0 || m_next >= m_call->m_sentences.size())
        return {};
    const Sentence& sentence = m_call->m_sentences[m_next];
    auto heard = characters(sentence.text);
    heard.resize(m_shown);
    const int64_t shiftMs = m_offset * kFrameMs;
    Result result {m_segment, sentence.beginMs - shiftMs, (m_frames + m_offset) * kFrameMs - shiftMs, std::move(heard), true};
    ++m_segment;
    ++m_next;
    m_shown = 0;
    return {result};
}
