#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class FakeBusinessApi;
class FakeDownloadServer;
class FakeObjectStore;

// The cloud's side of a user's records as the server keeps it: every record the
// application backed up (the record, its sentences and its audio in the object store),
// the record made on the phone when there is one, the record categories, the list's sync
// time and the user's cloud-space switch. The records, their text and the categories are
// answered to a signed-in user only. A backup listed here survives a sign-out and the list
// sync of the next sign-in; a deletion takes it off the list.
//
// Kept in a file (keepIn), it also survives the program: every change is written to it
// whole, through a temporary file renamed over it, so a program stopped at any moment
// leaves the last complete state.
class CloudRecords {
public:
    CloudRecords(FakeBusinessApi& api, FakeObjectStore& store, const FakeDownloadServer& downloads);

    // Takes the cloud kept in this file, when there is one, and writes every later change
    // to it. False, with the reason in `error`, when the file cannot be read or understood.
    bool keepIn(const std::string& file, std::string& error);
    // The call record made on the phone, with its audio: added once, a kept cloud that
    // holds it already keeps its own. False when the audio cannot be stored.
    bool addPhoneRecord(const QByteArray& audio, uint64_t durationMs);
    // Answers the business API's record, category and cloud-space requests from now on.
    void route();

private:
    struct Record {
        // As the list answers it, but for "url", which names the download server of the
        // running program: it is made from `object` at each answer.
        nlohmann::json listed;
        std::string object;
        nlohmann::json sentences = nlohmann::json::array();
    };

    void add(Record record);
    uint64_t nextUpdateTime() const;
    const Record* find(const nlohmann::json& recordId) const;
    nlohmann::json listed(const Record& record) const;
    nlohmann::json backedUp(const nlohmann::json& param);
    nlohmann::json categories() const;
    std::string categoryFor(const nlohmann::json& param) const;
    void save();
    nlohmann::json document() const;
    bool take(const nlohmann::json& document, std::string& error);

    FakeBusinessApi& m_api;
    FakeObjectStore& m_store;
    const FakeDownloadServer& m_downloads;
    std::vector<Record> m_records;
    // The object path of each granted cloud space, by the space's id.
    std::map<std::string, std::string> m_spacePaths;
    // id, name and creation time of each category the user has, in the menu's order.
    nlohmann::json m_categories = nlohmann::json::array();
    uint64_t m_syncTime = 0;
    bool m_autoBackup = false;
    std::string m_file;
};
