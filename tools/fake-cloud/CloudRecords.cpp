/*
 * Keeps a user's cloud records, categories, granted space paths, sync time and backup switch in
 * memory, and answers the business API's record routes from them once route() is called. Records
 * arrive through backedUp (from "transfer/upload/sync") and addPhoneRecord, and both go through
 * add, which replaces any record with the same app_record_id, raises the sync time and saves. Each
 * change calls save, which writes the whole document() only after keepIn has set a file; keepIn
 * first loads an existing file through take. Most routes check hasToken against the last request
 * the API logged and answer signedOut when it is missing.
 */
#include "CloudRecords.h"

#include "fakes/FakeBusinessApi.h"
#include "fakes/FakeDownloadServer.h"
#include "fakes/FakeObjectStore.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

namespace {

using Reply = FakeBusinessApi::Reply;

// The kept file's layout; a file of another layout is refused rather than misread.
constexpr int kFormat = 1;
// Record ids of the phone's record start with this.
constexpr const char* kPhoneRecordPrefix = "cloud-phone-";

// Wall-clock milliseconds since the epoch, so creation and update times follow the system clock.
uint64_t nowMs()
{
    return uint64_t(QDateTime::currentMSecsSinceEpoch());
}

// Gives the empty string when the key is missing or not a string, and also when `object` is not a
// JSON object, since find then returns end().
std::string textOf(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only values held as unsigned JSON numbers count; a missing key, a negative, signed or floating
// value all give 0.
uint64_t unsignedOf(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

// True only for a boolean true; a missing key or a non-boolean such as 1 gives false.
bool flagOf(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Whether the request being answered carries an access token. The server answers a
// user's records only to a signed-in user; without one it says the sign-in has lapsed.
bool hasToken(const FakeBusinessApi& api)
{
    // The request being answered is taken to be the last one the API has logged; with none logged
    // there is no token.
    if (api.requests().empty())
        return false;
    const nlohmann::json& body = api.requests().back().body;
    // find is called only on an object; for any other body, the body's own end() stands for "no
    // base".
    const auto base = body.is_object() ? body.find("base") : body.end();
    if (base == body.end() || !base->is_object())
        return false;
    const auto token = base->find("token");
    return token != base->end() && token->is_string() && !token->get<std::string>().empty();
}

// Flushed so a script reading stdout sees the line before the application gets the failure reply.
Reply signedOut(const char* path)
{
    // A line for whoever follows the cloud's output: the application is signed out by it.
    std::printf("signed out: %s came without an access token\n", path);
    std::fflush(stdout);
    return Reply::failure("000006", "登录已失效，请重新登录");
}

// The categories a user starts with: one for all records (its id is empty) and one for
// each kind of recording.
nlohmann::json firstCategories()
{
    // All starting categories share one creation time, which is why keepIn saves a new cloud at
    // once.
    const uint64_t created = nowMs();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"", "全部记录"}, {"101", "通话录音"}, {"102", "媒体录音"}, {"103", "麦克风录音"}})
        list.push_back({{"category_id", id}, {"category_name", name}, {"create_time", created}});
    return list;
}

} // namespace

// The cloud starts with the four default categories and no records; keepIn may replace both with
// the kept ones.
CloudRecords::CloudRecords(FakeBusinessApi& api, FakeObjectStore& store, const FakeDownloadServer& downloads)
    : m_api(api)
    , m_store(store)
    , m_downloads(downloads)
    , m_categories(firstCategories())
{
}

// A missing file is not an error: the constructed state is kept and written out as the new file.
// An unreadable or unparsable file returns false before m_file is set, so nothing is later written
// over it.
bool CloudRecords::keepIn(const std::string& file, std::string& error)
{
    QFile kept(QString::fromStdString(file));
    if (kept.exists()) {
        if (!kept.open(QIODevice::ReadOnly)) {
            error = "cannot read " + file + ": " + kept.errorString().toStdString();
            return false;
        }
        const QByteArray bytes = kept.readAll();
        // Parsed with exceptions off: invalid JSON yields a discarded value, which take refuses as
        // not an object.
        const auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (!take(document, error)) {
            error = file + " is not a kept cloud (" + error + "); start with an empty folder instead";
            return false;
        }
    }
    m_file = file;
    // A new cloud is written at once, so that its categories keep their creation time.
    if (!kept.exists())
        save();
    return true;
}

bool CloudRecords::take(const nlohmann::json& document, std::string& error)
{
    // A missing format defaults to null and so never equals kFormat; a file of format 2 is refused
    // the same way.
    if (!document.is_object() || document.value("format", nlohmann::json()) != kFormat) {
        error = "no JSON object of format " + std::to_string(kFormat);
        return false;
    }
    // Missing records and categories default to empty arrays and missing space_paths to an empty
    // object, but sync_time and auto_backup default to null, so those two must be present.
    const auto records = document.value("records", nlohmann::json::array());
    const auto categories = document.value("categories", nlohmann::json::array());
    const auto spaces = document.value("space_paths", nlohmann::json::object());
    const auto syncTime = document.value("sync_time", nlohmann::json());
    const auto autoBackup = document.value("auto_backup", nlohmann::json());
    if (!records.is_array() || !categories.is_array() || !spaces.is_object() || !syncTime.is_number_unsigned()
        || !autoBackup.is_boolean()) {
        error = "members missing or of the wrong kind";
        return false;
    }
    // Records are gathered locally and categories checked before any member is assigned, so a
    // refused file leaves the current state untouched.
    std::vector<Record> taken;
    for (const auto& record : records) {
        const auto listed = record.is_object() ? record.value("listed", nlohmann::json()) : nlohmann::json();
        const auto sentences = record.is_object() ? record.value("sentences", nlohmann::json()) : nlohmann::json();
        // When `record` is not an object, `listed` is null and the test stops before record.value
        // is reached.
        if (!listed.is_object() || !sentences.is_array() || !record.value("object", nlohmann::json()).is_string()) {
            error = "a record that is not one";
            return false;
        }
        taken.push_back({listed, textOf(record, "object"), sentences});
    }
    for (const auto& category : categories) {
        if (!category.is_object() || !category.value("category_id", nlohmann::json()).is_string()
            || !category.value("category_name", nlohmann::json()).is_string()) {
            error = "a category that is not one";
            return false;
        }
    }
    m_records = std::move(taken);
    m_categories = categories;
    m_spacePaths.clear();
    // Space paths whose value is not a string are dropped without refusing the file.
    for (const auto& [id, path] : spaces.items())
        if (path.is_string())
            m_spacePaths[id] = path.get<std::string>();
    m_syncTime = syncTime.get<uint64_t>();
    m_autoBackup = autoBackup.get<bool>();
    return true;
}

nlohmann::json CloudRecords::document() const
{
    nlohmann::json records = nlohmann::json::array();
    for (const auto& record : m_records)
        records.push_back({{"listed", record.listed}, {"object", record.object}, {"sentences", record.sentences}});
    // The layout take reads back; nlohmann's default object keeps its keys sorted, so the written
    // order does not follow this list.
    return {{"format", kFormat},      {"sync_time", m_syncTime}, {"auto_backup", m_autoBackup},
            {"space_paths", m_spacePaths}, {"categories", m_categories}, {"records", records}};
}

void CloudRecords::save()
{
    // Without keepIn the cloud lives only in memory and ends with the program.
    if (m_file.empty())
        return;
    const std::string text = document().dump(1);
    QSaveFile file(QString::fromStdString(m_file));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous file; the failure is only reported and the in-memory state stays
    // as it is.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size())
        || !file.commit())
        std::fprintf(stderr, "fake-cloud: cannot keep the cloud in %s: %s\n", m_file.c_str(),
                     qPrintable(file.errorString()));
}

bool CloudRecords::addPhoneRecord(const QByteArray& audio, uint64_t durationMs)
{
    // rfind(prefix, 0) == 0 tests that the id starts with the prefix; a kept cloud that has any
    // such record gets no second one, and its audio is not stored again.
    for (const auto& record : m_records)
        if (textOf(record.listed, "record_id").rfind(kPhoneRecordPrefix, 0) == 0)
            return true;
    // An hour before the cloud started, so that it sorts below records made now. Record
    // ids are made from the time stamp, as the phone makes them.
    const uint64_t created = nowMs() - 3600 * 1000;
    Record record;
    // At a clock of 1700000000000 ms, created is 1699996400000 and the object is
    // "phone-records/call-1699996400000.mp3".
    record.object = "phone-records/call-" + std::to_string(created) + ".mp3";
    // The audio is stored first, so a failed put leaves the record list unchanged.
    if (!m_store.putObject(record.object, audio))
        return false;
    // update_time is one minute after creation, and add raises the sync time to it.
    record.listed = {{"app_record_id", std::to_string(created)},
                     {"record_id", kPhoneRecordPrefix + std::to_string(created)},
                     {"create_time", created},
                     {"update_time", created + 60000},
                     {"title", "手机上的通话录音"},
                     {"subtitle", "在手机上录的通话"},
                     {"duration", durationMs},
                     {"file_size", audio.size()},
                     {"record_type", 0},
                     {"category_id", "101"}};
    const char* lines[][2] = {{"speaker", "您好，这是手机上录的通话。"}, {"mic", "好的，我在电脑上也能看到。"}};
    // Sentence i runs from i*3000 to i*3000+2500 ms: 0–2500 and 3000–5500.
    for (int i = 0; i < 2; ++i)
        record.sentences.push_back({{"sentence_id", "phone-s" + std::to_string(i)},
                                    {"paragraph_id", i},
                                    {"start_time", i * 3000},
                                    {"end_time", i * 3000 + 2500},
                                    {"content", lines[i][1]},
                                    {"source", lines[i][0]},
                                    {"source_language", "zh"}});
    add(std::move(record));
    return true;
}

void CloudRecords::add(Record record)
{
    // The sync time only grows here; an older update_time leaves it as it was.
    m_syncTime = std::max(m_syncTime, unsignedOf(record.listed, "update_time"));
    const std::string appId = textOf(record.listed, "app_record_id");
    // A repeated backup of the same recording overwrites the earlier one. Records without an
    // app_record_id share the empty id, so adding one removes any other such record.
    std::erase_if(m_records, [&](const Record& r) { return textOf(r.listed, "app_record_id") == appId; });
    m_records.push_back(std::move(record));
    save();
}

uint64_t CloudRecords::nextUpdateTime() const
{
    // Always later than the last sync time, even when the clock lags: sync 5000 at clock 4000
    // gives 5001.
    return std::max(nowMs(), m_syncTime + 1);
}

// Compares JSON values, so the number 7 does not match the string "7". The pointer is into
// m_records and holds only until the list next changes.
const CloudRecords::Record* CloudRecords::find(const nlohmann::json& recordId) const
{
    for (const auto& record : m_records)
        if (record.listed.value("record_id", nlohmann::json()) == recordId)
            return &record;
    return nullptr;
}

nlohmann::json CloudRecords::listed(const Record& record) const
{
    nlohmann::json listed = record.listed;
    // Built at each answer from the download server's current address; a record with no object
    // gets an empty url.
    listed["url"] = record.object.empty() ? std::string() : m_downloads.url("/" + record.object);
    return listed;
}

nlohmann::json CloudRecords::categories() const
{
    nlohmann::json list = nlohmann::json::array();
    // Each category is copied, so category_count goes only into the answer. The category with the
    // empty id counts all records; the others count records filed under their id.
    for (nlohmann::json category : m_categories) {
        const std::string id = textOf(category, "category_id");
        category["category_count"] =
            id.empty() ? int64_t(m_records.size())
                       : std::count_if(m_records.begin(), m_records.end(),
                                       [&](const Record& r) { return textOf(r.listed, "category_id") == id; });
        list.push_back(category);
    }
    return list;
}

// For example, record_type 1 with no known category_id gives "102" when the user has it; type 2, a
// missing type or a removed category gives "".
std::string CloudRecords::categoryFor(const nlohmann::json& param) const
{
    // The category the application names, when the user has it; else the one of the
    // record's kind, as the server files a new record.
    const std::string named = textOf(param, "category_id");
    const auto has = [&](const std::string& id) {
        return !id.empty() && std::any_of(m_categories.begin(), m_categories.end(),
                                          [&](const nlohmann::json& c) { return textOf(c, "category_id") == id; });
    };
    if (has(named))
        return named;
    const auto type = param.value("record_type", nlohmann::json());
    const int64_t kind = type.is_number_integer() ? type.get<int64_t>() : -1;
    const std::string byKind = kind == 0 ? "101" : kind == 1 ? "102" : kind == 3 ? "103" : "";
    return has(byKind) ? byKind : std::string();
}

void CloudRecords::route()
{
    // The space granted for a record's audio names the object it is stored under.
    m_api.route("cloudspace/permission/apply", [this](const nlohmann::json& param) {
        // The granted oss_id and file_path are remembered, so a later backup that names the same
        // oss_id gets its object path.
        auto reply = FakeBusinessApi::defaultReply("cloudspace/permission/apply", param);
        if (reply.result && reply.result->is_object()) {
            m_spacePaths[reply.result->value("oss_id", std::string())] = reply.result->value("file_path", std::string());
            save();
        }
        return reply;
    });
    // The user's cloud space switch, as the server keeps it across sign-ins.
    m_api.route("user/other/config", [this](const nlohmann::json& param) {
        if (!hasToken(m_api))
            return signedOut("user/other/config");
        const auto value = param.value("auto_backup", nlohmann::json());
        if (value.is_boolean()) {
            m_autoBackup = value.get<bool>();
            save();
        }
        return Reply::success(nlohmann::json::object());
    });
    // Answered without a token check, so the switch can be read while signed out.
    m_api.route("base/config/bizall", [this](const nlohmann::json&) {
        return Reply::success({{"user_config", {{"auto_backup", m_autoBackup}}}});
    });
    m_api.route("transfer/upload/sync", [this](const nlohmann::json& param) {
        if (!hasToken(m_api))
            return signedOut("transfer/upload/sync");
        const auto state = param.value("upload_state", nlohmann::json());
        // Only upload_state 0 records a backup; any other or missing state is acknowledged with an
        // empty result and changes nothing.
        if (!state.is_number_integer() || state.get<int64_t>() != 0)
            return Reply::success(nlohmann::json::object());
        return Reply::success(backedUp(param));
    });
    m_api.route("transfer/record/sync/info", [this](const nlohmann::json&) {
        if (!hasToken(m_api))
            return signedOut("transfer/record/sync/info");
        return Reply::success({{"sync_time", m_syncTime}});
    });
    m_api.route("transfer/record/category", [this](const nlohmann::json&) {
        if (!hasToken(m_api))
            return signedOut("transfer/record/category");
        return Reply::success({{"data_list", categories()}});
    });
    // Pages hold the records older than the request's "timestamp", newest first.
    m_api.route("transfer/list", [this](const nlohmann::json& param) {
        if (!hasToken(m_api))
            return signedOut("transfer/list");
        const auto stamp = param.value("timestamp", nlohmann::json());
        const std::string text = stamp.is_string() ? stamp.get<std::string>() : std::string();
        // No bound applies when the timestamp is missing, not all digits or longer than 19 digits;
        // 19 digits always fit stoull's uint64_t. "1700000000000" lists records created before it,
        // "" lists all.
        const bool any = text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19;
        const uint64_t before = any ? UINT64_MAX : std::stoull(text);
        std::vector<const Record*> older;
        for (const auto& record : m_records)
            if (unsignedOf(record.listed, "create_time") < before)
                older.push_back(&record);
        // Newest first; std::sort is not stable, so records with equal create_time come in no
        // fixed order.
        std::sort(older.begin(), older.end(), [](const Record* a, const Record* b) {
            return unsignedOf(a->listed, "create_time") > unsignedOf(b->listed, "create_time");
        });
        // Every older record goes into this one page; there is no page size.
        nlohmann::json list = nlohmann::json::array();
        for (const Record* record : older)
            list.push_back(listed(*record));
        return Reply::success({{"data_list", list}});
    });
    m_api.route("transfer/detail", [this](const nlohmann::json& param) {
        if (!hasToken(m_api))
            return signedOut("transfer/detail");
        // An unknown or missing record_id falls back to the API's default reply.
        const Record* record = find(param.value("record_id", nlohmann::json()));
        if (record == nullptr)
            return FakeBusinessApi::defaultReply("transfer/detail", param);
        nlohmann::json detail = listed(*record);
        detail["text_section_list"] = record->sentences;
        return Reply::success(detail);
    });
    m_api.route("transfer/delete", [this](const nlohmann::json& param) {
        if (!hasToken(m_api))
            return signedOut("transfer/delete");
        const auto id = param.value("record_id", nlohmann::json());
        // Deleting an unknown id removes nothing but still advances the sync time and saves.
        std::erase_if(m_records, [&](const Record& r) { return r.listed.value("record_id", nlohmann::json()) == id; });
        // Advancing the sync time lets a client that compares it see that the list changed.
        m_syncTime = nextUpdateTime();
        save();
        return Reply::success(nlohmann::json::object());
    });
}

// A record the application finished backing up, listed as the cloud lists it.
nlohmann::json CloudRecords::backedUp(const nlohmann::json& param)
{
    // Keeps any JSON number as it came (signed, unsigned or floating) and puts 0 in place of
    // anything else.
    const auto number = [&](const char* key) {
        const auto value = param.value(key, nlohmann::json());
        return value.is_number() ? value : nlohmann::json(0);
    };
    const std::string appId = textOf(param, "app_record_id");
    const uint64_t updated = nextUpdateTime();
    // Without a space granted under this oss_id the record has no object, and its url is answered
    // empty.
    const auto space = m_spacePaths.find(textOf(param, "oss_id"));
    Record record;
    record.object = space != m_spacePaths.end() ? space->second : std::string();
    record.listed = {{"app_record_id", appId},
                     {"record_id", "cloud-" + appId},
                     {"create_time", number("call_record_time")},
                     {"update_time", updated},
                     {"title", textOf(param, "call_record_title")},
                     {"subtitle", textOf(param, "call_record_subtitle")},
                     {"address", textOf(param, "address")},
                     {"mobile", textOf(param, "mobile")},
                     {"contact_name", textOf(param, "contact_name")},
                     {"language", textOf(param, "language")},
                     {"headset_model", textOf(param, "headset_model")},
                     {"duration", number("call_record_duration")},
                     {"file_size", number("file_size")},
                     {"record_type", number("record_type")},
                     {"call_type", number("call_type")},
                     {"has_role_separation", flagOf(param, "has_role_separation")},
                     {"role_size", number("role_size")},
                     {"only_record", flagOf(param, "only_record")},
                     {"category_id", categoryFor(param)},
                     {"business", textOf(param, "business")}};
    // A missing or non-array call_record_details leaves the record with no sentences.
    const auto details = param.value("call_record_details", nlohmann::json::array());
    record.sentences = details.is_array() ? details : nlohmann::json::array();
    add(std::move(record));
    // The answer names the record_id and update_time the cloud assigned, matching what the list
    // will show.
    return {{"record_id", "cloud-" + appId}, {"update_time", updated}};
}
