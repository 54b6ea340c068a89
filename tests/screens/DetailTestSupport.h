#pragma once

#include "fakes/FakeBusinessApi.h"
#include "fakes/FakeDownloadServer.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace detailtest {

// 16 kHz mono 16-bit PCM: a tone whose amplitude steps up every quarter of the length.
std::vector<uint8_t> steppedTone(double seconds, double frequency);
// Writes a WAV file (44-byte header + PCM), making its folder.
void writeWave(const std::string& path, const std::vector<uint8_t>& pcm);

struct SentenceRow {
    std::string id;
    std::string content;
    uint64_t paragraph;
    uint64_t source;
    uint64_t start;
    uint64_t end;
    std::string translation;
    std::string role;
    std::string tags;
};

// A temporary home with the record store, the fake business API and a download server,
// all on loopback.
class DetailTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    EPPhoneCallPersistenceManager& store() { return EPPhoneCallPersistenceManager::sharedManager(); }
    const std::string& home() const { return m_home->path(); }

    // A two-channel call (microphone 3 s, far end 4 s) or a one-file record, stored.
    EPRecordModelPtr addCall(const std::string& id, const std::string& title);
    EPRecordModelPtr addMedia(const std::string& id, const std::string& title, double seconds);
    void addSentences(const std::string& recordId, const std::vector<SentenceRow>& sentences);
    bool logContains(const std::string& text) const;

    std::unique_ptr<testsupport::TemporaryHome> m_home;
    std::unique_ptr<FakeBusinessApi> server;
    std::unique_ptr<FakeDownloadServer> files;
    std::vector<std::string> logLines;
};

} // namespace detailtest
