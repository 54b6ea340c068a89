/*
 * Keeps call records and their transcript sentences in one SQLite database, reached through a
 * single shared manager. sharedManager first moves record folders out of the old documents
 * location, makes the database file owner-only, and then builds the manager. The constructor sets
 * a damaged file aside, creates or upgrades the tables and indexes, and files the sample record
 * once. Reads map each result column by name onto a model member through RowLayout, which builds
 * every row in one allocation; writes bind a model's columns in order, or a list of Values.
 * Statements on m_database run under m_lock, multi-step writes go through inTransaction, and list
 * and sentence reads may use a second connection under m_readLock instead.
 */
#include "foundation/records/EPPhoneCallPersistenceManager.h"

#include "foundation/account/UserAccountManager.h"

#include "base/AtomicFile.h"
#include "base/Environment.h"
#include "base/PrivateFile.h"
#include "base/SystemLog.h"
#include "base/UserDefaults.h"
#include "foundation/records/EPTimestamp.h"
#include "foundation/records/RowBlock.h"
#include "foundation/records/StorageProblem.h"
#include "foundation/Localization.h"
#include "foundation/Utf16Text.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <set>
#include <string_view>

namespace {

// The one manager, built on the first sharedManager call under g_sharedMutex and dropped by
// resetForTesting.
std::mutex g_sharedMutex;
std::unique_ptr<EPPhoneCallPersistenceManager> g_shared;

// Guards both g_userIdProvider and g_sampleDirectory; readers copy the value under the lock and
// use the copy after releasing it.
std::mutex g_settingsMutex;
// When set, this replaces UserAccountManager as the source of the user id that record queries
// filter on.
std::function<std::string()> g_userIdProvider;
// A leading ":/" names a Qt resource path, which is what QFile opens in readResource; tests may
// point this at a plain directory instead.
std::string g_sampleDirectory = ":/sample";

// The columns of a record-list row, in the order the list screens expect.
constexpr const char* kListColumns =
    "recordId, title, subtitle, createTime, duration, location, isNewRecord, hasRoleSeparation, roleNum, "
    "hasBeenReRecState, backgroundRecState, noneRecognize, recordType, orginType, commitState, fetchState, "
    "audioDownloadURL, headsetModel, fileSize, cloud_id, categoryId";

// Transcript text stays out of the console log: a sentence is shown by its id, its
// text's length, its times and its language. A line goes with every sentence filed, so it
// is made in one string, with the words around it.
std::string sentenceLogLine(std::string_view prefix, const EPSentenceModel& sentence, std::string_view suffix)
{
    // An absent id or language prints as "(null)", so the line always has all of its fields.
    const std::string_view id = sentence.sentenceId.view().value_or("(null)");
    const std::string_view language = sentence.language.view().value_or("(null)");
    // Each buffer holds 24 characters, and the largest uint64_t needs 20 digits, so to_chars
    // always fits.
    char numbers[3][24];
    const auto digits = [](char* out, uint64_t value) {
        // The view spans exactly the digits written; for example 1500 gives the four characters
        // "1500" at the start of its buffer.
        return std::string_view(out, static_cast<size_t>(std::to_chars(out, out + 24, value).ptr - out));
    };
    // The length is counted in UTF-16 units and is 0 when the sentence has no content, so the
    // transcript text itself never reaches the log.
    const std::string_view length = digits(numbers[0], sentence.content ? Utf16Text::length(*sentence.content) : 0);
    const std::string_view start = digits(numbers[1], sentence.audioStartOffset);
    const std::string_view end = digits(numbers[2], sentence.audioEndOffset);
    std::string line;
    // The fixed words appended below come to 49 characters, so 56 extra leaves room for all of
    // them and the line is built in a single allocation.
    line.reserve(prefix.size() + id.size() + length.size() + start.size() + end.size() + language.size()
                 + suffix.size() + 56);
    line.append(prefix).append("senId :").append(id).append(" content length: ").append(length);
    line.append(" start: ").append(start).append("; end: ").append(end).append(" language:").append(language);
    line.append(suffix);
    return line;
}

const char* yesNo(bool flag)
{
    return flag ? "YES" : "NO";
}

// Joins the model's column names with commas in Model::columns() order. For columns a, b and c the
// result is "a,b,c". bindModel and the placeholders of insertModel follow this same order.
template <class Model>
std::string columnList()
{
    std::string names;
    for (const auto& column : Model::columns()) {
        if (!names.empty())
            names += ",";
        names += column.name;
    }
    return names;
}

// A statement comes with every parameter NULL: absent texts are left so, which spares a
// call into SQLite (and its lock) each.
template <class Model>
void bindModel(SqliteStatement& statement, const Model& model)
{
    // SQLite parameters count from 1. The index also advances past a column left unbound, so every
    // position keeps matching columnList.
    int index = 1;
    for (const auto& column : Model::columns()) {
        std::visit(
            [&](auto member) {
                using Field = std::decay_t<decltype(model.*member)>;
                // Only the two text types are skipped when absent. Numbers and flags are always
                // bound, zero included.
                if constexpr (std::is_same_v<Field, TextColumn> || std::is_same_v<Field, std::optional<std::string>>) {
                    if (!(model.*member))
                        return;
                }
                statement.bind(index, model.*member);
            },
            column.member);
        ++index;
    }
}

// Reads one result column into its member according to the member's type. RowLayout uses it for
// the columns it does not group; any type not listed here is read as a real.
template <class Model>
void readColumn(const SqliteStatement& statement, int index, const DatabaseColumn<Model>& column, Model& model)
{
    std::visit(
        [&](auto member) {
            using Field = std::decay_t<decltype(model.*member)>;
            if constexpr (std::is_same_v<Field, std::optional<std::string>>)
                model.*member = statement.text(index);
            else if constexpr (std::is_same_v<Field, TextColumn>)
                statement.readText(index, model.*member);
            else if constexpr (std::is_same_v<Field, uint64_t>)
                model.*member = statement.unsignedValue(index);
            else if constexpr (std::is_same_v<Field, bool>)
                model.*member = statement.integer(index) != 0;
            else
                model.*member = statement.real(index);
        },
        column.member);
}

// This is a linear search by name. It returns nullptr for a result column with no model member,
// such as an expression.
template <class Model>
const DatabaseColumn<Model>* findColumn(std::string_view name)
{
    for (const auto& column : Model::columns()) {
        if (name == column.name)
            return &column;
    }
    return nullptr;
}

// The model column of each column of a statement's result, found by name.
template <class Model>
std::vector<const DatabaseColumn<Model>*> resultColumns(const SqliteStatement& statement)
{
    // Entry i belongs to result column i. It is nullptr where the model has no member of that
    // name, and RowLayout skips that column.
    std::vector<const DatabaseColumn<Model>*> columns;
    for (int i = 0; i < statement.columnCount(); ++i)
        columns.push_back(findColumn<Model>(statement.columnName(i)));
    return columns;
}

// Every column of the model, for a row selected in column-list order.
template <class Model>
std::vector<const DatabaseColumn<Model>*> allColumns()
{
    // Fits only a SELECT that lists columnList<Model>() in that same order, as sentenceQuery
    // builds it.
    std::vector<const DatabaseColumn<Model>*> columns;
    for (const auto& column : Model::columns())
        columns.push_back(&column);
    return columns;
}

// How a result's columns go into a model, worked out once per query: its text columns
// (placed in the row's block), its other columns grouped by type (so a row is read in
// plain loops, not one dispatch on the column's type per column), and room for the texts
// of a row.
template <class Model>
struct RowLayout {
    // Each pair is a result column index and the member that column fills.
    template <class Field>
    using Columns = std::vector<std::pair<int, Field Model::*>>;

    Columns<TextColumn> texts;
    Columns<uint64_t> unsignedColumns;
    Columns<bool> flags;
    Columns<double> reals;
    // Members that are none of the four grouped types, such as std::optional<std::string>, are
    // read one by one through readColumn.
    std::vector<std::pair<int, const DatabaseColumn<Model>*>> others; // not stored in TextColumns
    // Kept between rows, so reading a row does not allocate this vector again; its views are valid
    // only until the statement steps again.
    std::vector<std::optional<std::string_view>> rowTexts;

    explicit RowLayout(const std::vector<const DatabaseColumn<Model>*>& columns)
    {
        for (size_t i = 0; i < columns.size(); ++i) {
            // Result columns without a model member are not read.
            if (columns[i] == nullptr)
                continue;
            const int index = static_cast<int>(i);
            const auto& member = columns[i]->member;
            if (const auto* text = std::get_if<TextColumn Model::*>(&member))
                texts.emplace_back(index, *text);
            else if (const auto* number = std::get_if<uint64_t Model::*>(&member))
                unsignedColumns.emplace_back(index, *number);
            else if (const auto* flag = std::get_if<bool Model::*>(&member))
                flags.emplace_back(index, *flag);
            else if (const auto* real = std::get_if<double Model::*>(&member))
                reals.emplace_back(index, *real);
            else
                others.emplace_back(index, columns[i]);
        }
        // One slot for each text column, filled afresh for every row.
        rowTexts.resize(texts.size());
    }

    // A model of the current row: one allocation for the model and the strings of its
    // texts. The texts are read before the model is made, to size its block; SQLite keeps
    // them valid until the next step, as no column is read twice in another form.
    std::shared_ptr<Model> read(const SqliteStatement& statement)
    {
        // The block is sized by the texts that are present. For example, 21 text columns with 5
        // NULLs give a block of 16 strings.
        size_t present = 0;
        for (size_t k = 0; k < texts.size(); ++k) {
            // A text that reads as absent takes no slot, and its member is left absent.
            rowTexts[k] = statement.textView(texts[k].first);
            present += rowTexts[k] ? 1 : 0;
        }
        std::string* slot = nullptr;
        std::shared_ptr<Model> model;
        if constexpr (std::is_same_v<Model, EPSentenceModel>)
            model = RowBlock<Model>::make(present, slot, EPSentenceModel::NoId{}); // keeps its stored id
        else
            model = RowBlock<Model>::make(present, slot);
        Model& row = *model;
        for (size_t k = 0; k < texts.size(); ++k) {
            // The slot pointer advances only for present texts, so exactly `present` slots are
            // used.
            if (rowTexts[k])
                (row.*(texts[k].second)).place(slot++, *rowTexts[k]);
        }
        // The numeric columns are read only after every text view has been taken, which keeps to
        // the order the comment above the method relies on.
        for (const auto& [index, member] : unsignedColumns)
            row.*member = statement.unsignedValue(index);
        for (const auto& [index, member] : flags)
            row.*member = statement.integer(index) != 0;
        for (const auto& [index, member] : reals)
            row.*member = statement.real(index);
        for (const auto& [index, column] : others)
            readColumn(statement, index, *column, row);
        return model;
    }
};

// The sample resources name fields by column; members of another type are ignored.
template <class Model>
void assignColumns(const nlohmann::json& object, Model& model)
{
    // An array entry that is not an object leaves the model at its defaults.
    if (!object.is_object())
        return;
    for (const auto& column : Model::columns()) {
        auto it = object.find(column.name);
        if (it == object.end())
            continue;
        const auto& value = *it;
        std::visit(
            [&](auto member) {
                using Field = std::decay_t<decltype(model.*member)>;
                // A value of another JSON type, such as a number, leaves the text field as it was.
                if constexpr (std::is_same_v<Field, std::optional<std::string>> || std::is_same_v<Field, TextColumn>) {
                    if (value.is_string())
                        model.*member = value.template get<std::string>();
                } else if constexpr (std::is_same_v<Field, uint64_t>) {
                    // nlohmann marks only non-negative integers as unsigned, so -5 or 5.5 leaves
                    // the field unchanged while 5 is taken.
                    if (value.is_number_unsigned())
                        model.*member = value.template get<uint64_t>();
                } else if constexpr (std::is_same_v<Field, bool>) {
                    // A boolean is taken as it is; any number counts as true unless it is zero, so
                    // 0.0 gives false and 2 gives true.
                    if (value.is_boolean())
                        model.*member = value.template get<bool>();
                    else if (value.is_number())
                        model.*member = value.template get<double>() != 0;
                } else {
                    // Every remaining field is a double here, and it takes any JSON number.
                    if (value.is_number())
                        model.*member = value.template get<double>();
                }
            },
            column.member);
    }
}

// A file that cannot be opened reads as absent; an empty file reads as an empty string.
std::optional<std::string> readResource(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return bytes.toStdString();
}

// A missing file, text that does not parse, or a value that is not an array all give an empty
// array, so the caller's loop runs zero times.
nlohmann::json readJsonArrayResource(const std::string& path)
{
    auto text = readResource(path);
    if (!text)
        return nlohmann::json::array();
    // Exceptions are off, so text that does not parse yields a discarded value rather than a
    // throw, and the is_array check turns it into an empty array.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    return parsed.is_array() ? parsed : nlohmann::json::array();
}

// A copy never replaces a file already there.
void copyResource(const std::string& resource, const std::string& destination)
{
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::u8path(destination), error))
        return;
    // A missing resource writes nothing at the destination.
    if (auto bytes = readResource(resource))
        base::AtomicFile::write(destination, *bytes);
}

using Value = EPPhoneCallPersistenceManager::Value;

// An absent id binds SQL NULL, not an empty string, and NULL matches no row in an equality WHERE.
Value idValue(const std::optional<std::string>& text)
{
    if (text)
        return *text;
    return nullptr;
}

// Binds the values to parameters 1, 2 and so on in list order. readRecords binds one more text
// right after the last of them.
void bindValues(SqliteStatement& statement, const std::vector<Value>& values)
{
    int index = 1;
    for (const auto& value : values) {
        std::visit(
            [&](const auto& v) {
                // A nullptr alternative binds SQL NULL; every other alternative is bound as its
                // own type.
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::nullptr_t>)
                    statement.bindNull(index);
                else
                    statement.bind(index, v);
            },
            value);
        ++index;
    }
}


// The JSON text of a list of ids, bound as one value and read back with json_each().
// Plain ids (the usual digits) are copied as they are; anything else is escaped by the
// JSON library, invalid UTF-8 replaced.
// Replaces the text with the JSON array, keeping the buffer's capacity.
void writeJsonArrayText(std::string& text, const std::vector<std::string>& values)
{
    // assign keeps the buffer's capacity, which the thread_local buffer in
    // getCloudDeletedRecordWithCloudIds depends on. An empty list gives "[]", and json_each yields
    // no rows for it.
    text.assign(1, '[');
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ',';
        const std::string& value = values[i];
        // Any byte outside printable ASCII, as well as a quote or a backslash, sends the whole
        // value through the JSON library. For example, "123" is copied as it is, while a"b becomes
        // "a\"b".
        const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
            return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        });
        if (plain) {
            text += '"';
            text += value;
            text += '"';
        } else {
            // dump(-1) writes compact text; ensure_ascii false keeps UTF-8 as it is, and the
            // replace handler writes U+FFFD for each invalid byte instead of throwing.
            text += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    text += ']';
}

std::string jsonArrayText(const std::vector<std::string>& values)
{
    std::string text;
    // The reservation is only a starting size; writeJsonArrayText grows the string as needed.
    text.reserve(values.size() * 16 + 2);
    writeJsonArrayText(text, values);
    return text;
}

// Makes a moved tree private: folders 0700, files 0600.
void restrictTree(const std::filesystem::path& root)
{
    std::error_code error;
    // The root folder itself is restricted as well as everything under it.
    base::PrivateFile::restrict(root.string());
    // increment(error) ends the loop on a failed step instead of throwing, and an error when the
    // iterator is first made skips the loop entirely.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Symbolic links are passed over, so whatever they point to keeps its mode.
        if (!it->is_symlink(error))
            base::PrivateFile::restrict(it->path().string());
    }
}

// Earlier versions kept the records in the user's own documents folder. On the first
// start with the private data folder they move there, once, before the database opens.
void moveRecordsFromDocumentsFolder()
{
    namespace fs = std::filesystem;
    const fs::path documents = fs::u8path(base::Environment::homeDirectory() + "/Documents");
    const fs::path data = fs::u8path(base::Environment::dataDirectory());
    std::error_code error;
    // A move happens only when the new location has no database and the old location has one;
    // after one successful move, the first test holds on every later start.
    if (fs::exists(data / "CallRecord" / "call.db", error) || !fs::is_regular_file(documents / "CallRecord" / "call.db", error))
        return;
    // If the data folder cannot be made, nothing moves, and the next start tries again.
    if (!base::Environment::makePrivateDirectories(data.string()))
        return;
    for (const char* name : {"CallRecord", "A2DPRecord", "MicRecord"}) {
        const fs::path from = documents / name;
        const fs::path to = data / name;
        if (!fs::is_directory(from, error))
            continue;
        // An empty destination folder is removed so that the rename can take its place; a folder
        // with contents stops the move of that one folder.
        if (fs::is_directory(to, error) && fs::is_empty(to, error))
            fs::remove(to, error);
        if (fs::exists(to, error)) {
            base::SystemLog::write("records left in " + from.string() + ": " + to.string() + " already exists");
            continue;
        }
        // rename fails across file systems, and only then is the folder copied instead.
        fs::rename(from, to, error);
        if (error) {
            // Another file system: copy, and remove the old folder only once the copy is whole.
            error.clear();
            fs::copy(from, to, fs::copy_options::recursive, error);
            if (error) {
                base::SystemLog::write("cannot move " + from.string() + " to " + to.string() + ": " + error.message());
                // A partial copy is removed. A CallRecord folder that failed to copy leaves no
                // call.db at the new location, so the next start tries again.
                fs::remove_all(to, error);
                continue;
            }
            fs::remove_all(from, error);
        }
        // Moved files keep the modes they had in the documents folder until they are restricted
        // here.
        restrictTree(to);
        base::SystemLog::write("records moved from " + from.string() + " to " + to.string());
    }
}

} // namespace

EPPhoneCallPersistenceManager& EPPhoneCallPersistenceManager::sharedManager()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared) {
        // The move comes before the path is opened, so the database that opens is the moved file
        // and not a new empty one beside it.
        moveRecordsFromDocumentsFolder();
        const std::string folder = databaseFolder();
        const std::string path = folder + "/call.db";
        base::Environment::makePrivateDirectories(base::Environment::dataDirectory());
        base::Environment::makePrivateDirectories(folder);
        // SQLite gives its journal and WAL files the database file's mode, so the file is
        // made owner-only before SQLite first opens it.
        if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0)
            ::close(fd);
        // Journal files left by earlier runs are made owner-only as well.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            base::PrivateFile::restrict(path + suffix);
        // The manager is built inside the lock, so concurrent first calls share a single instance.
        g_shared = std::make_unique<EPPhoneCallPersistenceManager>(path);
    }
    return *g_shared;
}

std::string EPPhoneCallPersistenceManager::databaseFolder()
{
    return base::Environment::containerPath("Documents/CallRecord");
}

// After the reset, the next sharedManager call builds a new manager, so references returned before
// the reset must not be used.
void EPPhoneCallPersistenceManager::resetForTesting()
{
    std::lock_guard lock(g_sharedMutex);
    g_shared.reset();
}

EPPhoneCallPersistenceManager::EPPhoneCallPersistenceManager(const std::string& filePath)
    : m_filePath(filePath)
    , m_sentenceText(filePath, m_lock)
{
    base::SystemLog::write("访问数据库, filePath = " + filePath);
    // The lock is held through all of the setup, including the sample insertion, which takes
    // m_lock again on this same thread.
    std::lock_guard lock(m_lock);
    bool opened = m_database.open(filePath);
    // A damaged database is never written on: it is kept aside under a new name, as it
    // is, and a fresh one takes its place.
    const int error = m_database.openError();
    // A database counts as damaged either when it opens but fails the integrity check, or when
    // opening fails with SQLITE_CORRUPT or SQLITE_NOTADB. Other open errors, such as missing
    // permission, leave the file where it is and are reported as not writable.
    const bool damaged = opened ? !m_database.isIntact() : (error == SQLITE_CORRUPT || error == SQLITE_NOTADB);
    if (damaged) {
        m_database.close();
        // If the file cannot be set aside, the constructor reports the store as not writable and
        // returns without making any tables.
        if (const auto aside = keepDamagedDatabaseAside(filePath)) {
            base::SystemLog::write("数据库已损坏, 另存为 " + *aside);
            StorageProblem::report({StorageProblem::Kind::storeKeptAside, *aside});
            opened = m_database.open(filePath);
        } else {
            opened = false;
        }
    }
    if (!opened) {
        base::SystemLog::write("打开数据库失败");
        StorageProblem::report({StorageProblem::Kind::storeNotWritable, filePath});
        return;
    }
    // A database that opens but cannot be written is reported, and setup still goes on so that
    // reads keep working.
    if (!m_database.isWritable())
        StorageProblem::report({StorageProblem::Kind::storeNotWritable, filePath});
    base::SystemLog::write("成功打开数据库");
    createTableIfNotExist();
    // The sentence text index starts watching only after the tables exist.
    m_sentenceText.watch(m_database);
}

std::optional<std::string> EPPhoneCallPersistenceManager::keepDamagedDatabaseAside(const std::string& filePath)
{
    const time_t now = ::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    // The stamp is 15 characters long, well within the 32-character buffer.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string aside = filePath + ".damaged-" + stamp;
    // If a file with the stamped name already exists, suffixes -1 through -99 are tried in turn.
    for (int attempt = 1; ::access(aside.c_str(), F_OK) == 0 && attempt < 100; ++attempt)
        aside = filePath + ".damaged-" + stamp + "-" + std::to_string(attempt);
    // When the rename fails, the constructor treats the database as one it cannot open.
    if (std::rename(filePath.c_str(), aside.c_str()) != 0)
        return std::nullopt;
    // The journal files belong to the damaged file; they must not be applied to the new one.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (::access((filePath + suffix).c_str(), F_OK) == 0)
            std::rename((filePath + suffix).c_str(), (aside + suffix).c_str());
    // Pre-creating the empty file at 0600 gives the fresh database and its journals owner-only
    // modes, for the same reason as in sharedManager.
    if (const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    return aside;
}

EPPhoneCallPersistenceManager::~EPPhoneCallPersistenceManager() = default;

void EPPhoneCallPersistenceManager::createTableIfNotExist()
{
    // The success of each table is only logged; a failure does not stop the steps after it.
    const bool records = createOrUpgradeTable<EPRecordModel>(EPRecordModel::kTableName);
    base::SystemLog::write(std::string("DB, Create, Table, ") + EPRecordModel::kTableName + ", " + yesNo(records));
    const bool sentences = createOrUpgradeTable<EPSentenceModel>(EPSentenceModel::kTableName);
    base::SystemLog::write(std::string("DB, Create, Table, ") + EPSentenceModel::kTableName + ", " + yesNo(sentences));
    // Sentences are read by their record, in speech order: without this index every such
    // read scans the whole table. Files of earlier versions get it on their first open.
    m_database.execute("CREATE INDEX IF NOT EXISTS t_call_sentence_record ON t_call_sentence (recordId, audioStartOffset)");
    // The record list reads a user's records newest first: with this index it walks them
    // in that order instead of sorting the whole table, and its first rows come at once.
    m_database.execute("CREATE INDEX IF NOT EXISTS t_call_record_user_time ON t_call_record (userId, createTime)");
    // A deleted record's note, written with the delete of its row: its files are removed
    // after the row, and a run that ends between the two must not take what it left
    // for a recording that was never filed (EPRecordRecovery finishes the delete).
    m_database.execute(std::string("CREATE TABLE IF NOT EXISTS ") + kDeletedRecordTable
                       + " (recordId TEXT PRIMARY KEY, recordType INTEGER, micAudioPath TEXT, speakerAudioPath TEXT)");
    // The sample needs the tables, so it is filed last.
    insertSampleRecordIfNeeded();
}

// Creates the table from the model's columns, or adds the columns an older table lacks
// (with their DEFAULTs). Nothing is ever dropped or retyped.
template <class Model>
bool EPPhoneCallPersistenceManager::createOrUpgradeTable(const char* table)
{
    std::set<std::string> existing;
    {
        auto info = m_database.prepare(std::string("PRAGMA table_info(") + table + ")");
        while (info.step())
            existing.insert(info.text(1).value_or(""));
        if (info.failed())
            return false;
    }
    if (existing.empty()) {
        std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table + " (";
        bool first = true;
        for (const auto& column : Model::columns()) {
            if (!first)
                sql += ", ";
            sql += column.definition();
            first = false;
        }
        sql += ")";
        return m_database.execute(sql);
    }
    bool ok = true;
    for (const auto& column : Model::columns()) {
        if (existing.count(column.name) != 0)
            continue;
        // execute comes before `&& ok`, so every missing column is still tried after an earlier
        // one has failed.
        ok = m_database.execute(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column.definition()) && ok;
    }
    return ok;
}

template <class Model>
bool EPPhoneCallPersistenceManager::insertModel(const Model& model, bool replace)
{
    // Made once and found by address: a sentence filed costs no statement text.
    static const auto sql = [](const char* verb) {
        std::string marks;
        for (size_t i = 0; i < Model::columns().size(); ++i)
            marks += i == 0 ? "?" : ",?";
        return std::string(verb) + " INTO " + Model::kTableName + " (" + columnList<Model>() + ") VALUES (" + marks
            + ")";
    };
    static const std::string insertOrReplace = sql("INSERT OR REPLACE");
    static const std::string insert = sql("INSERT");
    // INSERT OR REPLACE replaces a row that has the same primary key, while a plain INSERT fails
    // on a duplicate. Callers must hold m_lock, and every caller here does.
    auto statement = m_database.prepareLasting(replace ? insertOrReplace : insert);
    bindModel(statement, model);
    return statement.run();
}

bool EPPhoneCallPersistenceManager::insertNewRecord(const EPRecordModel& record)
{
    bool ok = false;
    {
        // The lock is released before logging, so the log write does not hold up other statements.
        std::lock_guard lock(m_lock);
        ok = insertModel(record, true);
    }
    base::SystemLog::write("DB Insert call record, " + record.recordId.value_or("(null)") + " , " + yesNo(ok));
    return ok;
}

bool EPPhoneCallPersistenceManager::insertNewSentence(EPSentenceModel& sentence, const std::string& recordId)
{
    // Both times get the same value. The caller's sentence is changed in place, and its recordId
    // is overwritten with the one given.
    const auto now = static_cast<uint64_t>(EPTimestamp::timestamp());
    sentence.recordId = recordId;
    sentence.lastEditTime = now;
    sentence.createTime = now;
    bool ok = false;
    {
        std::lock_guard lock(m_lock);
        ok = insertModel(sentence, true);
    }
    base::SystemLog::write(sentenceLogLine("DB Insert sentence, ", sentence, ok ? " | YES" : " | NO"));
    return ok;
}

namespace {

// The condition is pasted into the SQL as text and only the recordId is bound, so the callers here
// pass fixed conditions only. A null order leaves out ORDER BY.
std::string sentenceQuery(const std::string& condition, const char* order)
{
    static const std::string select = "SELECT " + columnList<EPSentenceModel>() + " FROM t_call_sentence WHERE ";
    std::string sql = select + "recordId = ? AND (" + condition + ")";
    if (order != nullptr)
        sql += std::string(" ORDER BY ") + order;
    return sql;
}

// expected holds the row count of the last run of this SQL and is used to reserve the vector. The
// stop callback is polled every 256 rows; when it returns true, the result is empty and expected
// stays unchanged.
std::vector<EPSentenceModelPtr> readSentences(SqliteDatabase& database, const std::string& sql,
                                              const std::string& recordId, size_t& expected,
                                              const std::function<bool()>& stop = {})
{
    std::vector<EPSentenceModelPtr> result;
    auto statement = database.prepare(sql);
    statement.bind(1, recordId);
    result.reserve(expected);
    RowLayout<EPSentenceModel> layout(allColumns<EPSentenceModel>());
    while (statement.step()) {
        result.push_back(layout.read(statement));
        if (stop && result.size() % 256 == 0 && stop())
            return {};
    }
    // A failed step discards the rows already read, so the caller sees the same empty result as
    // for no rows, and expected becomes 0.
    if (statement.failed())
        result.clear();
    expected = result.size();
    return result;
}

} // namespace

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchSentences(const std::string& condition,
                                                                             const std::string& recordId,
                                                                             const char* order)
{
    const std::string sql = sentenceQuery(condition, order);
    std::lock_guard lock(m_lock);
    // The expected counts are keyed by the SQL text; a new key starts at 0 and is read and updated
    // under m_lock.
    return readSentences(m_database, sql, recordId, m_expectedRows[sql]);
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::readAllNormalSetenceByRecordId(
    const std::string& recordId, const std::function<bool()>& stop)
{
    // The statement text is built once. The second connection is opened lazily, and only when the
    // main database is open.
    static const std::string sql = sentenceQuery("length(content) > 0", "audioStartOffset ASC");
    {
        std::lock_guard readLock(m_readLock);
        // When the second connection cannot be opened, the read falls back to the main connection
        // under m_lock; a read stopped on the second connection returns empty without falling
        // back.
        if (m_database.isOpen() && (m_readDatabase.isOpen() || m_readDatabase.open(m_filePath, false)))
            return readSentences(m_readDatabase, sql, recordId, m_expectedReadRows[sql], stop);
    }
    std::lock_guard lock(m_lock);
    return readSentences(m_database, sql, recordId, m_expectedRows[sql], stop);
}

std::unordered_set<std::string> EPPhoneCallPersistenceManager::recordIdsWithJoinedSentenceText(
    const std::string& text, const std::unordered_set<std::string>& recordIds, const std::function<bool()>& stop)
{
    // An empty text, an empty set of ids, or a closed database returns an empty set without
    // searching, and a search that gives no answer also reads as empty.
    if (text.empty() || recordIds.empty() || !m_database.isOpen())
        return {};
    return m_sentenceText.recordsContaining(text, recordIds, stop).value_or(std::unordered_set<std::string>());
}

std::unordered_set<std::string> EPPhoneCallPersistenceManager::recordIdsWithJoinedSentenceTextNow(
    const std::string& text, const std::function<bool()>& stop)
{
    if (text.empty() || !m_database.isOpen())
        return {};
    return m_sentenceText.recordsContainingNow(text, stop).value_or(std::unordered_set<std::string>());
}

void EPPhoneCallPersistenceManager::openJoinedSentenceTextSearch()
{
    if (m_database.isOpen())
        m_sentenceText.openForSearch();
}

bool EPPhoneCallPersistenceManager::prepareJoinedSentenceText(const std::function<bool()>& stop)
{
    return m_database.isOpen() && m_sentenceText.prepare(stop);
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchAllSetenceByRecordId(const std::string& recordId)
{
    // The condition "1" matches every sentence of the record.
    return fetchSentences("1", recordId, "audioStartOffset ASC");
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchAllNormalSetenceByRecordId(
    const std::string& recordId)
{
    return fetchSentences("length(content) > 0", recordId, "audioStartOffset ASC");
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchAllSummarySentences(const std::string& recordId)
{
    return fetchSentences("isSummary = 1", recordId, "audioStartOffset ASC");
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchTagsSentencesWithRecordId(
    const std::string& recordId)
{
    // Without ORDER BY, SQLite returns the rows in no set order.
    return fetchSentences("length(tags) > 0 OR isSummary = 1", recordId, nullptr);
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchUnTranslateSetenceByRecordId(
    const std::string& recordId)
{
    return fetchSentences("translateState = 3 OR translateState = 1", recordId, nullptr);
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchSentenceWithKeyword(const std::string& keyword)
{
    std::vector<EPSentenceModelPtr> result;
    std::lock_guard lock(m_lock);
    // Only three columns are selected, so every other member keeps its model default. LIKE in
    // SQLite ignores case for ASCII, and a % or _ inside the keyword acts as a wildcard.
    auto statement = m_database.prepare(
        "SELECT sentenceId, content, recordId FROM t_call_sentence WHERE content LIKE ? ORDER BY sentenceId DESC");
    statement.bind(1, "%" + keyword + "%");
    // The layout comes from the statement's own columns, because this SELECT is not in column-list
    // order.
    RowLayout<EPSentenceModel> layout(resultColumns<EPSentenceModel>(statement));
    while (statement.step())
        result.push_back(layout.read(statement));
    if (statement.failed())
        result.clear();
    return result;
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchSentenceWithKeyword(const std::string& keyword,
                                                                                       const std::string& recordId)
{
    std::vector<EPSentenceModelPtr> result;
    std::lock_guard lock(m_lock);
    auto statement = m_database.prepare("SELECT sentenceId, content, recordId, paragraphIndex FROM t_call_sentence "
                                        "WHERE recordId = ? AND content LIKE ? ORDER BY sentenceId ASC");
    statement.bind(1, recordId);
    statement.bind(2, "%" + keyword + "%");
    RowLayout<EPSentenceModel> layout(resultColumns<EPSentenceModel>(statement));
    while (statement.step())
        result.push_back(layout.read(statement));
    if (statement.failed())
        result.clear();
    return result;
}

uint64_t EPPhoneCallPersistenceManager::countSentences(const std::string& condition, const std::string& recordId,
                                                       bool limitOne)
{
    // Rows are counted by stepping through them; with limitOne the count can only be 0 or 1, which
    // is all the yes-or-no callers need.
    std::string sql = "SELECT sentenceId FROM t_call_sentence WHERE recordId = ? AND (" + condition + ")";
    if (limitOne)
        sql += " LIMIT 1";
    uint64_t rows = 0;
    std::lock_guard lock(m_lock);
    auto statement = m_database.prepare(sql);
    statement.bind(1, recordId);
    while (statement.step())
        ++rows;
    // A failed step counts as 0 rows.
    return statement.failed() ? 0 : rows;
}

bool EPPhoneCallPersistenceManager::callRecordContentHasSummary(const std::string& recordId)
{
    return countSentences("isSummary = 1 OR length(tags) > 0", recordId) > 0;
}

bool EPPhoneCallPersistenceManager::callRecordContainsErrorPoints(const std::string& recordId)
{
    // The source codes are compared as they are stored.
    return countSentences("source IN (3, 4, 7)", recordId) > 0;
}

uint64_t EPPhoneCallPersistenceManager::A2DPRecordContainsErrorPoints(const std::string& recordId)
{
    return countSentences("source = 6", recordId);
}

uint64_t EPPhoneCallPersistenceManager::NoteRecordContainsErrorPoints(const std::string& recordId)
{
    return countSentences("source = 7", recordId);
}

bool EPPhoneCallPersistenceManager::callRecordContainsStenteces(const std::string& recordId)
{
    // A NULL content fails the != test as well, so only sentences with non-empty text count.
    return countSentences("content != ''", recordId, true) > 0;
}

bool EPPhoneCallPersistenceManager::callRecordContainsTempResult(const std::string& recordId)
{
    return countSentences("1", recordId, true) > 0;
}

bool EPPhoneCallPersistenceManager::callRecordSpeakerContentHasEdited(const std::string& recordId)
{
    return countSentences("source = 2 AND isContentEdit = 1", recordId) > 0;
}

bool EPPhoneCallPersistenceManager::callRecordAllContentHasEdited(const std::string& recordId)
{
    return countSentences("isContentEdit = 1", recordId) > 0;
}

bool EPPhoneCallPersistenceManager::callRecordHasDuolLanguage(const std::string& recordId)
{
    // DISTINCT puts all NULL languages into one value, so a record with one language plus some
    // NULL languages counts 2 and returns true.
    uint64_t languages = 0;
    std::lock_guard lock(m_lock);
    auto statement = m_database.prepare("SELECT DISTINCT language FROM t_call_sentence WHERE recordId = ?");
    statement.bind(1, recordId);
    while (statement.step())
        ++languages;
    return !statement.failed() && languages > 1;
}

bool EPPhoneCallPersistenceManager::recordContainsNoneTranslateSetence(const std::string& recordId)
{
    return countSentences("translateState = 1", recordId, true) > 0;
}

// ---- Current user and sample record ----

void EPPhoneCallPersistenceManager::setCurrentUserIdProvider(std::function<std::string()> provider)
{
    std::lock_guard lock(g_settingsMutex);
    g_userIdProvider = std::move(provider);
}

std::string EPPhoneCallPersistenceManager::currentUserId()
{
    // The provider is copied under the lock and called after the lock is released, so it may take
    // time without blocking the setters.
    std::function<std::string()> provider;
    {
        std::lock_guard lock(g_settingsMutex);
        provider = g_userIdProvider;
    }
    return provider ? provider() : UserAccountManager::shared().userId();
}

void EPPhoneCallPersistenceManager::setSampleResourceDirectoryForTesting(const std::string& directory)
{
    std::lock_guard lock(g_settingsMutex);
    // An empty directory restores the default resource folder.
    g_sampleDirectory = directory.empty() ? ":/sample" : directory;
}

// Once per installation the record list gets a sample call. The flag that says so is set
// only once the sample rows are in, so a first start whose tables could not be written
// tries again on the next start; a repeated insertion replaces the same rows and keeps
// the files already copied.
void EPPhoneCallPersistenceManager::insertSampleRecordIfNeeded()
{
    auto& defaults = base::UserDefaults::standard();
    // Any value stored under the key counts as done.
    if (defaults.object(kSampleInsertedKey))
        return;
    std::string directory;
    {
        std::lock_guard lock(g_settingsMutex);
        directory = g_sampleDirectory;
    }
    bool recordsIn = true;
    for (const auto& object : readJsonArrayResource(directory + "/Record.json")) {
        EPRecordModel record;
        assignColumns(object, record);
        // Only the record inserts decide the flag. The sample files are copied even when the
        // insert fails, and copyResource never overwrites a copy made on an earlier try.
        recordsIn = insertNewRecord(record) && recordsIn;
        copySmapleFilesWithRecordModel(record);
    }
    for (const auto& object : readJsonArrayResource(directory + "/Sentence.json")) {
        EPSentenceModel sentence;
        assignColumns(object, sentence);
        // Sentences get the current time as their create and edit times; a sentence without
        // recordId in the JSON is filed under "".
        insertNewSentence(sentence, sentence.recordId.value_or(""));
    }
    if (recordsIn)
        defaults.set(kSampleInsertedKey, true);
}

bool EPPhoneCallPersistenceManager::adoptSampleRecord(const std::string& userId)
{
    // An empty id is refused, since it would only move the sample from '' to ''.
    if (userId.empty())
        return false;
    // The count and the update each take m_lock separately; the update repeats the userId = ''
    // test, so it changes nothing if another call adopted the sample in between.
    const bool adopted = countRows("SELECT count(*) FROM t_call_record WHERE recordId = ? AND userId = ''",
                                   {std::string(EPRecordModel::kSampleRecordId)})
        > 0;
    if (!adopted)
        return false;
    runStatement("UPDATE t_call_record SET userId = ? WHERE recordId = ? AND userId = ''",
                 {userId, std::string(EPRecordModel::kSampleRecordId)});
    base::SystemLog::write("DB 示例记录归属用户 " + userId);
    return true;
}

void EPPhoneCallPersistenceManager::copySmapleFilesWithRecordModel(const EPRecordModel& record)
{
    const std::string id = record.recordId.value_or("");
    // Ids that isSafeRecordId rejects copy no files, since the id goes into both the resource name
    // and the destination path.
    if (!EPRecordModel::isSafeRecordId(id))
        return;
    base::Environment::makePrivateDirectories(base::Environment::containerPath(EPRecordModel::kCallAudioFolder));
    std::string directory;
    {
        std::lock_guard lock(g_settingsMutex);
        directory = g_sampleDirectory;
    }
    // A file is copied only for an audio path the record names, from the resource
    // "<id>_speaker.mp3" or "<id>_mic.mp3".
    if (record.speakerAudioPath)
        copyResource(directory + "/" + id + "_speaker.mp3", record.absoluteOtherAudioPath());
    if (record.micAudioPath)
        copyResource(directory + "/" + id + "_mic.mp3", record.absoluteMicAudioPath());
}

// ---- Statement helpers ----

bool EPPhoneCallPersistenceManager::runStatement(const std::string& sql, const std::vector<Value>& values)
{
    // This may run nested inside inTransaction, taking m_lock again on the same thread.
    std::lock_guard lock(m_lock);
    auto statement = m_database.prepare(sql);
    bindValues(statement, values);
    return statement.run();
}

template <class Model>
bool EPPhoneCallPersistenceManager::updateColumns(const Model& model, std::initializer_list<const char*> names)
{
    // The model's first column is taken as the key. For records with names {"title"}, the SQL is
    // UPDATE t_call_record SET title = ? WHERE followed by that column = ?, and the key is bound
    // at index 2.
    const auto& key = Model::columns().front();
    std::string sql = std::string("UPDATE ") + Model::kTableName + " SET ";
    bool first = true;
    for (const char* name : names) {
        sql += first ? "" : ", ";
        sql += std::string(name) + " = ?";
        first = false;
    }
    sql += std::string(" WHERE ") + key.name + " = ?";

    std::lock_guard lock(m_lock);
    auto statement = m_database.prepare(sql);
    int index = 1;
    for (const char* name : names) {
        const auto* column = findColumn<Model>(name);
        // A name with no model column leaves its parameter unbound, while the index still moves
        // on.
        if (column != nullptr)
            std::visit([&](auto member) { statement.bind(index, model.*member); }, column->member);
        ++index;
    }
    // The key is bound last, at names.size() + 1.
    std::visit([&](auto member) { statement.bind(index, model.*member); }, key.member);
    return statement.run();
}

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::fetchRecords(const std::string& sql,
                                                                         const std::vector<Value>& values)
{
    // A default string_view has a null data(), which tells readRecords that there is no extra text
    // to bind.
    return fetchRecords(sql, values, std::string_view());
}

namespace {

std::vector<EPRecordModelPtr> readRecords(SqliteDatabase& database, const std::string& sql,
                                          const std::vector<EPPhoneCallPersistenceManager::Value>& values,
                                          std::string_view lastText, size_t& expected)
{
    std::vector<EPRecordModelPtr> result;
    auto statement = database.prepare(sql);
    bindValues(statement, values);
    // The text is bound without a copy, so it has to outlive the statement, which it does, since
    // the statement ends inside this call. getCloudDeletedRecordWithCloudIds passes two values, so
    // its ids go to ?3.
    if (lastText.data() != nullptr)
        statement.bindUnowned(static_cast<int>(values.size()) + 1, lastText);
    result.reserve(expected);
    // Members are matched to result columns by name, so a partial SELECT fills only the members it
    // names and leaves the rest at their defaults.
    RowLayout<EPRecordModel> layout(resultColumns<EPRecordModel>(statement));
    while (statement.step())
        result.push_back(layout.read(statement));
    if (statement.failed())
        result.clear();
    expected = result.size();
    return result;
}

} // namespace

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::fetchRecords(const std::string& sql,
                                                                         const std::vector<Value>& values,
                                                                         std::string_view lastText)
{
    std::lock_guard lock(m_lock);
    return readRecords(m_database, sql, values, lastText, m_expectedRows[sql]);
}

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::fetchRecordsToRead(const std::string& sql,
                                                                               const std::vector<Value>& values)
{
    {
        // Only m_readLock is held here, not m_lock, so a long list read can run alongside writes
        // on the main connection.
        std::lock_guard readLock(m_readLock);
        // The read connection takes no lock of SQLite's per column read (a long list reads
        // a million columns), and in WAL mode it does not hold up the main connection.
        if (m_database.isOpen() && (m_readDatabase.isOpen() || m_readDatabase.open(m_filePath, false)))
            return readRecords(m_readDatabase, sql, values, std::string_view(), m_expectedReadRows[sql]);
    }
    // When the second connection is unavailable, the read goes to the main one under m_lock.
    return fetchRecords(sql, values);
}

uint64_t EPPhoneCallPersistenceManager::countRows(const std::string& sql, const std::vector<Value>& values)
{
    std::lock_guard lock(m_lock);
    auto statement = m_database.prepare(sql);
    bindValues(statement, values);
    uint64_t count = 0;
    // Takes the first column of the first row; a query that returns no row gives 0, and a failed
    // one also gives 0.
    if (statement.step())
        count = statement.unsignedValue(0);
    return statement.failed() ? 0 : count;
}

bool EPPhoneCallPersistenceManager::inTransaction(const std::function<bool()>& steps)
{
    std::lock_guard lock(m_lock);
    // If BEGIN fails, the steps never run.
    if (!m_database.execute("BEGIN"))
        return false;
    // A false from the steps, or a failed COMMIT, rolls everything back. m_lock is held
    // throughout, so no other thread's statement can land inside the transaction.
    if (steps() && m_database.execute("COMMIT"))
        return true;
    m_database.execute("ROLLBACK");
    return false;
}

// ---- Writes ----

bool EPPhoneCallPersistenceManager::insertRoleSplitResult(const std::vector<EPSentenceModelPtr>& sentences,
                                                          const EPRecordModel& record)
{
    return inTransaction([&] {
        // Only the record's speaker-source sentences are replaced, and its other sentences stay.
        // An absent recordId binds NULL, which deletes nothing.
        if (!runStatement("DELETE FROM t_call_sentence WHERE recordId = ? AND source = ?",
                          {idValue(record.recordId), int64_t{EPSentenceSourceCallSpeaker}}))
            return false;
        // A plain insert: a sentence whose id another row holds fails on its own and is
        // skipped, without undoing the others.
        for (const auto& sentence : sentences) {
            if (sentence)
                insertModel(*sentence, false);
        }
        // The transaction depends only on the delete and this update; a failed insert does not
        // roll it back.
        return updateColumns(record, {"hasRoleSeparation", "roleNum"});
    });
}

void EPPhoneCallPersistenceManager::updateCallRecordTitle(EPRecordModel& record)
{
    // The caller's record is changed in place, so it matches what is written.
    record.isTitleEdit = true;
    updateColumns(record, {"title", "isTitleEdit", "categoryId"});
}

void EPPhoneCallPersistenceManager::updateRecordTitleOnly(const EPRecordModel& record)
{
    updateColumns(record, {"title"});
}

void EPPhoneCallPersistenceManager::updateCallRecordCategory(const EPRecordModel& record)
{
    updateColumns(record, {"categoryId"});
}

void EPPhoneCallPersistenceManager::updateCallRecordContactName(const EPRecordModel& record)
{
    updateColumns(record, {"contactName"});
}

void EPPhoneCallPersistenceManager::updateCallRecordMp3AudioPath(const EPRecordModel& record)
{
    updateColumns(record, {"micAudioPath", "speakerAudioPath"});
}

void EPPhoneCallPersistenceManager::updateRecordDuration(const EPRecordModel& record)
{
    updateColumns(record, {"duration"});
}

void EPPhoneCallPersistenceManager::updateCallRecordLanguage(const EPRecordModel& record)
{
    updateColumns(record, {"language"});
}

void EPPhoneCallPersistenceManager::updateRecordRecognizeDomain(const EPRecordModel& record)
{
    updateColumns(record, {"quorDomain"});
}

void EPPhoneCallPersistenceManager::updateRecordTags(const EPRecordModel& record)
{
    updateColumns(record, {"tagEntity"});
}

void EPPhoneCallPersistenceManager::updateCallRecordEditEntity(const EPRecordModel& record)
{
    updateColumns(record, {"editEntity"});
}

void EPPhoneCallPersistenceManager::updateCallRecordRoleSplitData(const EPRecordModel& record)
{
    updateColumns(record, {"roleNum", "hasRoleSeparation"});
}

void EPPhoneCallPersistenceManager::updateCallRecordAutoRecognizeState(const EPRecordModel& record)
{
    updateColumns(record, {"noneRecognize"});
}

void EPPhoneCallPersistenceManager::updateCallRecordCloudTransferCount(const EPRecordModel& record)
{
    updateColumns(record, {"cloud_transfer_count"});
}

void EPPhoneCallPersistenceManager::updateCallRecordOrderIds(const EPRecordModel& record)
{
    updateColumns(record, {"speakerOrderId", "micOrderId"});
}

void EPPhoneCallPersistenceManager::clearRecordCacheTaskId(const EPRecordModel& record)
{
    updateColumns(record, {"micOrderId", "speakerOrderId"});
}

void EPPhoneCallPersistenceManager::updateRecordForReadedState(const std::string& recordId)
{
    // Setting 0 marks the record as read.
    runStatement("UPDATE t_call_record SET isNewRecord = ? WHERE recordId = ?", {int64_t{0}, recordId});
}

void EPPhoneCallPersistenceManager::updateCallRecordReRecState(uint64_t state, const std::string& recordId)
{
    runStatement("UPDATE t_call_record SET hasBeenReRecState = ? WHERE recordId = ?",
                 {static_cast<int64_t>(state), recordId});
}

void EPPhoneCallPersistenceManager::updateCallRecordBackgroundOptimizationState(uint64_t state,
                                                                                const std::string& recordId)
{
    runStatement("UPDATE t_call_record SET backgroundRecState = ? WHERE recordId = ?",
                 {static_cast<int64_t>(state), recordId});
}

std::string EPPhoneCallPersistenceManager::refreshCallRecordTempContentIfNeed(const std::string& recordId)
{
    std::string text;
    size_t units = 0;
    bool found = false;
    // The lock is held through both the read and the subtitle update, so the subtitle always
    // matches the sentences read.
    std::lock_guard lock(m_lock);
    {
        auto statement = m_database.prepare("SELECT content FROM t_call_sentence WHERE recordId = ? AND "
                                            "length(content) > 0 ORDER BY audioStartOffset ASC LIMIT 50");
        statement.bind(1, recordId);
        // Whole sentences are joined until the preview reaches 40 UTF-16 units; the one
        // that crosses the mark stays whole.
        while (units <= 39 && statement.step()) {
            const std::string content = statement.text(0).value_or("");
            text += content;
            units += Utf16Text::length(content);
            found = true;
        }
        // A failed read drops any partial text, and the placeholder is used instead.
        if (statement.failed()) {
            text.clear();
            found = false;
        }
    }
    if (!found)
        text = Localization::localized("转写无文本");
    base::SystemLog::write("DB 更新记录的副标题->" + recordId + ", length " + std::to_string(Utf16Text::length(text)));
    runStatement("UPDATE t_call_record SET subtitle = ? WHERE recordId = ?", {text, recordId});
    return text;
}

void EPPhoneCallPersistenceManager::removeCategoryWithCid(const std::string& categoryId)
{
    const std::string userId = currentUserId();
    // Only the current user's records are moved out of the category, and their categoryId becomes
    // an empty string, not NULL.
    runStatement("UPDATE t_call_record SET categoryId = ? WHERE categoryId = ? AND userId = ?",
                 {std::string(), categoryId, userId});
}

void EPPhoneCallPersistenceManager::revertRoleSplit()
{
    // No table of this database is named so: the statement only reaches the error
    // reporter, and nothing changes.
    runStatement("UPDATE t_a2dp_record SET hasRoleSeparation = ?", {int64_t{0}});
}

bool EPPhoneCallPersistenceManager::updateSentence(const EPSentenceModel& sentence)
{
    // The listed columns are all rewritten from the model in one statement, keyed by sentenceId.
    const bool ok = updateColumns(sentence, {"content", "source", "isFinal", "audioStartOffset", "audioEndOffset",
                                             "quorResult", "wp", "isContentEdit", "sid", "translatedContent",
                                             "translateState", "paragraphIndex", "roleId", "roleName", "featureId"});
    base::SystemLog::write(sentenceLogLine("DB update sentence, ", sentence, ok ? " | YES" : " | NO"));
    return ok;
}

bool EPPhoneCallPersistenceManager::updateSentenceProcessText(const EPSentenceModel& sentence)
{
    const bool ok = updateColumns(sentence, {"content", "isFinal", "audioEndOffset", "state", "paragraphIndex",
                                             "isSummary", "isBody", "networkUnStable"});
    base::SystemLog::write(sentenceLogLine("DB update sentence, ", sentence, ok ? " , YES" : " , NO"));
    return ok;
}

void EPPhoneCallPersistenceManager::updateSentenceEditResult(const EPSentenceModel& sentence)
{
    updateColumns(sentence, {"content", "audioStartOffset", "audioEndOffset"});
    base::SystemLog::write(sentenceLogLine("DB update sentence, ", sentence, ""));
}

bool EPPhoneCallPersistenceManager::updateSentenceEndPoint(const EPSentenceModel& sentence)
{
    return updateColumns(sentence, {"audioEndOffset"});
}

void EPPhoneCallPersistenceManager::updateSentenceParagraphIndex(const EPSentenceModel& sentence)
{
    updateColumns(sentence, {"paragraphIndex"});
}

bool EPPhoneCallPersistenceManager::updateSentenceRoleName(const EPSentenceModel& sentence)
{
    return updateColumns(sentence, {"roleName"});
}

void EPPhoneCallPersistenceManager::updateSentenceRoleNameInArray(const std::vector<EPSentenceModelPtr>& sentences)
{
    // Null entries are skipped; the first update that fails rolls back every rename made before
    // it.
    inTransaction([&] {
        for (const auto& sentence : sentences) {
            if (sentence && !updateColumns(*sentence, {"roleName"}))
                return false;
        }
        return true;
    });
}

void EPPhoneCallPersistenceManager::updateRoleName(const std::string& name, uint64_t roleId,
                                                   const std::string& recordId)
{
    runStatement("UPDATE t_call_sentence SET roleName = ? WHERE roleId = ? AND recordId = ?",
                 {name, static_cast<int64_t>(roleId), recordId});
}

void EPPhoneCallPersistenceManager::addSummaryOfSentence(const std::string& sentenceId)
{
    runStatement("UPDATE t_call_sentence SET isSummary = ? WHERE sentenceId = ?", {int64_t{1}, sentenceId});
}

void EPPhoneCallPersistenceManager::removeSummaryOfSentence(const std::string& sentenceId)
{
    runStatement("UPDATE t_call_sentence SET isSummary = ? WHERE sentenceId = ?", {int64_t{0}, sentenceId});
}

void EPPhoneCallPersistenceManager::updateSentenceTag(const std::string& tags, const std::string& sentenceId)
{
    runStatement("UPDATE t_call_sentence SET tags = ? WHERE sentenceId = ?", {tags, sentenceId});
}

void EPPhoneCallPersistenceManager::updateSentenceWithRecordId(const std::string& oldRecordId,
                                                               const std::string& newRecordId)
{
    runStatement("UPDATE t_call_sentence SET recordId = ? WHERE recordId = ?", {newRecordId, oldRecordId});
}

void EPPhoneCallPersistenceManager::clearAllTranslateInRecord(const std::string& recordId)
{
    // The nullptr value binds NULL to translatedContent.
    runStatement("UPDATE t_call_sentence SET translateState = ?, translatedContent = ? WHERE recordId = ?",
                 {int64_t{0}, nullptr, recordId});
}

bool EPPhoneCallPersistenceManager::deleteRecord(const std::string& recordId)
{
    // The note is copied from the record's own row inside the same transaction. For an unknown id,
    // the copy inserts nothing and still succeeds.
    static const std::string note = std::string("INSERT OR REPLACE INTO ") + kDeletedRecordTable
        + " (recordId, recordType, micAudioPath, speakerAudioPath)"
          " SELECT recordId, recordType, micAudioPath, speakerAudioPath FROM t_call_record WHERE recordId = ?";
    const bool ok = inTransaction([&] {
        // && stops at the first step that fails, and inTransaction then rolls back the note and
        // every delete made so far.
        return runStatement(note, {recordId}) &&
               runStatement("DELETE FROM t_call_record WHERE recordId = ?", {recordId}) &&
               runStatement("DELETE FROM t_call_sentence WHERE recordId = ?", {recordId}) &&
               runStatement("DELETE FROM t_call_sentence WHERE recordId = ?", {recordId + "SilentOptimization"});
    });
    base::SystemLog::write("DB delete All Sentence Of Record, " + recordId + " , " + yesNo(ok));
    return ok;
}

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::fetchDeletedRecords()
{
    static const std::string sql = std::string("SELECT recordId, recordType, micAudioPath, speakerAudioPath FROM ")
        + kDeletedRecordTable + " ORDER BY recordId";
    // The note table's columns share their names with record members, so each note reads back as a
    // partial EPRecordModel.
    return fetchRecords(sql, {});
}

bool EPPhoneCallPersistenceManager::forgetDeletedRecord(const std::string& recordId)
{
    // Drops the note, which should come only after the record's files are gone.
    return runStatement(std::string("DELETE FROM ") + kDeletedRecordTable + " WHERE recordId = ?", {recordId});
}

bool EPPhoneCallPersistenceManager::deleteSentence(const EPSentenceModel& sentence)
{
    // An absent sentenceId binds NULL, which deletes nothing.
    const bool ok = runStatement("DELETE FROM t_call_sentence WHERE sentenceId = ?", {idValue(sentence.sentenceId)});
    base::SystemLog::write("DB delete sentence, content length " +
                           std::to_string(Utf16Text::length(sentence.content.value_or(""))) + " , " + yesNo(ok));
    base::SystemLog::write("删除model的sentenceId：" + sentence.sentenceId.value_or("(null)"));
    return ok;
}

bool EPPhoneCallPersistenceManager::deleteAllSentenceWithRecordId(const std::string& recordId)
{
    const bool ok = runStatement("DELETE FROM t_call_sentence WHERE recordId = ?", {recordId});
    base::SystemLog::write("DB delete all sentence,  " + recordId + " , " + yesNo(ok));
    return ok;
}

bool EPPhoneCallPersistenceManager::deleteSpeakerSentenceWithRecordId(const std::string& recordId)
{
    const bool ok = runStatement("DELETE FROM t_call_sentence WHERE recordId = ? AND source = ?",
                                 {recordId, int64_t{EPSentenceSourceCallSpeaker}});
    base::SystemLog::write("DB delete Speaker sentence,  " + recordId + " , " + yesNo(ok));
    return ok;
}

bool EPPhoneCallPersistenceManager::deleteMicSentenceWithRecordId(const std::string& recordId)
{
    const bool ok = runStatement("DELETE FROM t_call_sentence WHERE recordId = ? AND source = ?",
                                 {recordId, int64_t{EPSentenceSourceCallMic}});
    base::SystemLog::write("DB delete Mic sentence,  " + recordId + " , " + yesNo(ok));
    return ok;
}

bool EPPhoneCallPersistenceManager::deleteAllSentenceWithSpeakerType(uint64_t source, const std::string& recordId)
{
    const bool ok = runStatement("DELETE FROM t_call_sentence WHERE recordId = ? AND source = ?",
                                 {recordId, static_cast<int64_t>(source)});
    base::SystemLog::write("DB delete sentence, type " + std::to_string(source) + " , " + yesNo(ok));
    return ok;
}

// ---- Record queries ----

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::fetchAllRecord(bool shouldHideCloudData, size_t firstRows)
{
    const std::string userId = currentUserId();
    // A firstRows of 0 means every row and turns on the logging. A positive value adds LIMIT ?,
    // bound after the user id; for example 20 is bound at ?2.
    if (firstRows == 0)
        base::SystemLog::write("数据库 uid " + userId);
    std::string sql = std::string("SELECT ") + kListColumns + " FROM t_call_record WHERE userId = ?";
    // orginType <> 1 is also false for NULL, so hiding cloud data hides rows with no orginType as
    // well.
    if (shouldHideCloudData)
        sql += " AND orginType <> 1";
    sql += " ORDER BY createTime DESC";
    if (firstRows > 0)
        sql += " LIMIT ?";
    // Goes through fetchRecordsToRead, so the list can come from the second connection.
    auto records = firstRows > 0 ? fetchRecordsToRead(sql, {userId, static_cast<int64_t>(firstRows)})
                                 : fetchRecordsToRead(sql, {userId});
    if (firstRows == 0)
        base::SystemLog::write("数据库, 查询全部记录, 数量 = " + std::to_string(records.size()));
    return records;
}

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::fetchAllRecordWithCategoryId(
    const std::string& categoryId, bool shouldHideCloudData, size_t firstRows)
{
    const std::string userId = currentUserId();
    if (firstRows == 0)
        base::SystemLog::write("数据库 uid " + userId);
    // The category id is bound after the user id, so a LIMIT value here goes to ?3.
    std::string sql = std::string("SELECT ") + kListColumns + " FROM t_call_record WHERE userId = ? AND categoryId = ?";
    if (shouldHideCloudData)
        sql += " AND orginType <> 1";
    sql += " ORDER BY createTime DESC";
    if (firstRows > 0)
        sql += " LIMIT ?";
    auto records = firstRows > 0 ? fetchRecordsToRead(sql, {userId, categoryId, static_cast<int64_t>(firstRows)})
                                 : fetchRecordsToRead(sql, {userId, categoryId});
    if (firstRows == 0)
        base::SystemLog::write("数据库, 查询全部记录, 数量 = " + std::to_string(records.size()));
    return records;
}

EPRecordModelPtr EPPhoneCallPersistenceManager::fetchRecordById(const std::string& recordId)
{
    // Selects every column and returns the first row, or nullptr when the id is unknown.
    static const std::string sql =
        "SELECT " + columnList<EPRecordModel>() + " FROM t_call_record WHERE recordId = ? LIMIT 1";
    auto records = fetchRecords(sql, {recordId});
    return records.empty() ? nullptr : records.front();
}

bool EPPhoneCallPersistenceManager::queryRecordExits(const std::string& recordId)
{
    return countRows("SELECT count(*) FROM t_call_record WHERE recordId = ?", {recordId}) > 0;
}

bool EPPhoneCallPersistenceManager::queryRecordBackgroundContentReplaced(const std::string& recordId)
{
    auto records = fetchRecords("SELECT backgroundRecState FROM t_call_record WHERE recordId = ? LIMIT 1", {recordId});
    // Only that one column is selected, and the result is false for a missing record as well.
    return !records.empty() && records.front()->backgroundRecState == 9;
}

uint64_t EPPhoneCallPersistenceManager::getAllRecordCount()
{
    return countRows("SELECT count(*) FROM t_call_record WHERE userId = ?", {currentUserId()});
}

uint64_t EPPhoneCallPersistenceManager::getRecordCountWithCategoryId(const std::string& categoryId)
{
    return countRows("SELECT count(*) FROM t_call_record WHERE categoryId = ? AND userId = ?",
                     {categoryId, currentUserId()});
}

uint64_t EPPhoneCallPersistenceManager::getRecordCountWithType(uint64_t recordType)
{
    // No userId filter applies here, so records of every user are counted.
    return countRows("SELECT count(*) FROM t_call_record WHERE recordType = ?", {static_cast<int64_t>(recordType)});
}

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::fetchUnOptimizedRecords()
{
    // States 1 to 7 inclusive are matched, as well as 10.
    auto records = fetchRecords(
        "SELECT recordId, title, language, backgroundRecState, duration, noneRecognize, micAudioPath, "
        "speakerAudioPath, recordType FROM t_call_record WHERE (backgroundRecState >= ? AND backgroundRecState <= ?) "
        "OR backgroundRecState = ? ORDER BY createTime DESC",
        {int64_t{1}, int64_t{7}, int64_t{10}});
    base::SystemLog::write("数据库, 查询全部未优化记录, 数量 = " + std::to_string(records.size()));
    return records;
}

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::fetchRecordWithKeyword(const std::string& keyword)
{
    const std::string pattern = "%" + keyword + "%";
    // The same pattern is bound for both LIKE tests, and only the current user's records are
    // searched.
    return fetchRecords("SELECT recordId, title, createTime, subtitle, duration, location, isNewRecord, recordType "
                        "FROM t_call_record WHERE (title LIKE ? OR location LIKE ?) AND userId = ? "
                        "ORDER BY createTime DESC",
                        {pattern, pattern, currentUserId()});
}

// ---- Cloud-sync state ----

void EPPhoneCallPersistenceManager::saveCloudStorageInfoWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"oss_id", "oss_path"});
}

void EPPhoneCallPersistenceManager::saveUploadStateWithModel(const EPRecordModel& record)
{
    // Writes the whole upload state in one update, keyed by the record's first column.
    updateColumns(record, {"commitState", "orginType", "cloud_id", "lastUpdateTime", "cloudLastUpdateTime",
                           "frequencyEntity"});
}

void EPPhoneCallPersistenceManager::saveCommitStateWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"commitState"});
}

void EPPhoneCallPersistenceManager::savefrequencyEntityWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"frequencyEntity"});
}

void EPPhoneCallPersistenceManager::saveTextUploadResWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"lastUpdateTime", "cloudLastUpdateTime", "textContentNeedBackuped"});
}

void EPPhoneCallPersistenceManager::saveCloudOperateProgressWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"cloudOperateProgress"});
}

void EPPhoneCallPersistenceManager::saveCloudDownloadStateWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"fetchState", "orginType"});
}

void EPPhoneCallPersistenceManager::saveCloudAudioPathWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"micAudioPath", "speakerAudioPath"});
}

void EPPhoneCallPersistenceManager::syncRecordPartDataWithCloud(const EPRecordModel& record)
{
    updateColumns(record, {"title", "cloudLastUpdateTime", "audioDownloadURL", "fileSize", "cloud_id", "categoryId",
                           "roleNum", "hasRoleSeparation", "noneRecognize", "subtitle"});
}

void EPPhoneCallPersistenceManager::syncRecordDetailDataWithCloud(const EPRecordModel& record)
{
    updateColumns(record, {"lastUpdateTime", "cloudLastUpdateTime", "audioDownloadURL", "backgroundRecState",
                           "noneRecognize", "roleNum", "categoryId", "cloud_transfer_count", "hasRoleSeparation",
                           "tagEntity", "frequencyEntity", "language", "quorDomain", "title"});
}

void EPPhoneCallPersistenceManager::updateTextContentNeedBackupedState(const EPRecordModel& record)
{
    updateColumns(record, {"textContentNeedBackuped"});
}

void EPPhoneCallPersistenceManager::updateRecordOfflineRecognizeOnCloudState(const EPRecordModel& record)
{
    updateColumns(record, {"offlineRecBase"});
}

void EPPhoneCallPersistenceManager::updateFileSizeWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"fileSize"});
}

void EPPhoneCallPersistenceManager::updateLastUpdateTimeWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"lastUpdateTime", "cloudLastUpdateTime"});
}

void EPPhoneCallPersistenceManager::updateRecordOrignTypeWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"orginType", "fetchState", "cloudOperateProgress"});
}

void EPPhoneCallPersistenceManager::updateFourRecognizeParamsWithModel(const EPRecordModel& record)
{
    updateColumns(record, {"language", "shouldAutoApplyRoleSplitResult", "roleNum", "quorDomain"});
}

void EPPhoneCallPersistenceManager::updateSentenceWithCloud(const EPSentenceModel& sentence)
{
    updateColumns(sentence, {"content", "roleName", "isSummary"});
}

bool EPPhoneCallPersistenceManager::insertCloudSentence(EPSentenceModel& sentence, const std::string& recordId)
{
    sentence.recordId = recordId;
    bool ok = false;
    {
        std::lock_guard lock(m_lock);
        // Unlike insertNewSentence, this keeps the sentence's own times and sets only its
        // recordId.
        ok = insertModel(sentence, true);
    }
    base::SystemLog::write(sentenceLogLine("DB Insert sentence, ", sentence, ok ? " | YES" : " | NO"));
    return ok;
}

bool EPPhoneCallPersistenceManager::replaceAllSentenceWithCloudSentences(
    const std::vector<EPSentenceModelPtr>& sentences, const std::string& recordId)
{
    // The old sentences go first; the first failed insert rolls back the delete too, so the record
    // keeps its old sentences. Each sentence's recordId is overwritten in place.
    const bool ok = inTransaction([&] {
        if (!runStatement("DELETE FROM t_call_sentence WHERE recordId = ?", {recordId}))
            return false;
        for (const auto& sentence : sentences) {
            if (!sentence)
                continue;
            sentence->recordId = recordId;
            if (!insertModel(*sentence, true))
                return false;
        }
        return true;
    });
    base::SystemLog::write("DB replace cloud sentences, " + recordId + " , " + std::to_string(sentences.size()) +
                           " , " + yesNo(ok));
    return ok;
}

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::getUploadUnfinishedRecords()
{
    // A NULL orginType counts as unfinished, the same as 0.
    return fetchRecords("SELECT recordId, title FROM t_call_record WHERE userId = ? AND "
                        "(orginType = ? OR orginType IS NULL) ORDER BY createTime DESC",
                        {currentUserId(), int64_t{0}});
}

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::getTextUnBackupedRecords()
{
    // textContentNeedBackuped <> 0 is false for NULL, so only rows holding a non-zero value match.
    return fetchRecords("SELECT recordId, title FROM t_call_record WHERE userId = ? AND textContentNeedBackuped <> 0 "
                        "AND commitState = ? AND backgroundRecState = ? ORDER BY createTime DESC",
                        {currentUserId(), int64_t{EPRecordUploadStateSynced}, int64_t{9}});
}

std::vector<EPRecordModelPtr> EPPhoneCallPersistenceManager::getCloudDeletedRecordWithCloudIds(
    const std::vector<std::string>& recordIds)
{
    // The ids go in as one bound JSON array, however many there are. The cloud list is
    // long (tens of thousands of ids); its text is built in a buffer each thread keeps, so
    // a repeated check does not allocate and fault in a fresh copy every time.
    thread_local std::string ids;
    // An empty list gives "[]", so NOT IN excludes nothing and every record of the user with
    // orginType not 0 is returned; orginType <> 0 is also false for NULL.
    writeJsonArrayText(ids, recordIds);
    return fetchRecords("SELECT recordId, micAudioPath, speakerAudioPath, recordType FROM t_call_record "
                        "WHERE userId = ? AND orginType <> ? AND recordId NOT IN (SELECT value FROM json_each(?))",
                        {currentUserId(), int64_t{0}}, ids);
}

void EPPhoneCallPersistenceManager::cancelPenddingUploadRecordsWithRids(const std::vector<std::string>& recordIds,
                                                                        const EPRecordModel& data)
{
    // The ids are bound as the fifth value; an empty list matches no record and changes nothing.
    const std::string ids = jsonArrayText(recordIds);
    runStatement("UPDATE t_call_record SET offlineRecBase = ?, commitState = ?, cloudOperateProgress = ?, oss_id = ? "
                 "WHERE recordId IN (SELECT value FROM json_each(?))",
                 {static_cast<int64_t>(data.offlineRecBase), static_cast<int64_t>(data.commitState),
                  data.cloudOperateProgress, idValue(data.oss_id), ids});
}

void EPPhoneCallPersistenceManager::fixCloudOperateStateOnNextLaunch()
{
    // The three updates run as separate statements, not in one transaction. Each one moves records
    // still marked as in progress to a settled state, so nothing stays marked as running after a
    // restart.
    runStatement("UPDATE t_call_record SET fetchState = ? WHERE fetchState = ? OR fetchState = ?",
                 {int64_t{EPRecordFetchStateFailed}, int64_t{EPRecordFetchStateDownloading},
                  int64_t{EPRecordFetchStateQueued}});
    runStatement("UPDATE t_call_record SET commitState = ? WHERE commitState = ? OR commitState = ?",
                 {int64_t{EPRecordUploadStateFailed}, int64_t{EPRecordUploadStateUploading},
                  int64_t{EPRecordUploadStateQueued}});
    // Runs after the failed-upload update and matches a different state, so the two updates never
    // touch the same row.
    runStatement("UPDATE t_call_record SET commitState = ? WHERE commitState = ?",
                 {int64_t{EPRecordUploadStateAudioUploadedSyncCut}, int64_t{EPRecordUploadStateAudioUploaded}});
}
