#pragma once

#include "ApiTestSupport.h"
#include "fakes/FakeObjectStore.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cloudtest {

// Record ids of the tests, in creation order.
inline constexpr const char* kA = "1700000000001";
inline constexpr const char* kB = "1700000000002";
inline constexpr const char* kC = "1700000000003";

// 16 kHz mono PCM of a tone, as the recordings hold it.
std::vector<uint8_t> tonePcm(double seconds, double frequency = 440.0);

// A signed-in user's record store in a temporary home, the fake business API with a fake
// object store behind "file/permission/apply", and automatic backup switched on.
class CloudTest : public apitest::ApiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    EPPhoneCallPersistenceManager& store() { return EPPhoneCallPersistenceManager::sharedManager(); }
    std::string home() const { return m_home->path(); }

    // A stored record of the signed-in user with its audio: a call has "_speaker.wav" and
    // "_mic.wav", a media or microphone record one WAV. duration 0 leaves it unmeasured.
    EPRecordModelPtr addRecord(const std::string& recordId, uint64_t recordType, double audioSeconds,
                               uint64_t duration);
    void addSentence(const std::string& recordId, const std::string& sentenceId, const std::string& content,
                     uint64_t startMs);
    void setAutoBackup(bool on);
    bool logContains(const std::string& text) const;

    std::unique_ptr<testsupport::TemporaryHome> m_home;
    std::unique_ptr<FakeObjectStore> objectStore;
};

} // namespace cloudtest
