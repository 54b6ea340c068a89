// The record list as a user meets it, on stores of 1,000, 10,000 and 50,000 records with
// 50 sentences each, and of 10,000 records with 3 (one in 1,000 sentences mentions the
// searched words; in one record of nine, "季度预算" runs from one sentence into the next):
//
// - BM_RecordListSearch/<records>: the search text typed (and painted in the field, as it
//   is while a user types), Return pressed in the field, until the matching rows are
//   painted, once the list has read the sentences' texts for searching. results_ms is that
//   time; worst_block_ms the longest the main thread went without running its event loop
//   meanwhile (keys typed then are taken at once only while it stays small); us_per_record
//   shows how the cost grows with the store. raw_scan_ms is the same run's reference:
//   plain SQLite finding the sentences that hold the text in one scan of the table (no
//   list, no records), and ratio results/raw.
// - BM_RecordListSearchMissAndHits/<records>/<sentences>: seven launches of the list (the
//   store opened afresh each time) over records of 50, and of 3, sentences and, as soon as
//   it is shown, a search for a word in no sentence: first_search_ms, the first search
//   after a launch, which comes before the sentences' texts are read and is answered by
//   the store's own query (first_search_cpu_ms, the process's CPU time meanwhile). Its
//   reference, plain_query_ms: plain SQLite doing the same match on a connection opened
//   afresh, on a thread of its own while the main thread waits as for a search, the faster
//   of a scan (plain_scan_ms: the titles, and instr(content, ?) over every sentence) and a
//   walk (plain_indexed_ms: the titles, and each record's sentences through the
//   (recordId, audioStartOffset) index). first_search_ratio, first/plain, is to stay at or
//   below 1.5 on one core (taskset -c 0): the median of the launches' own ratios, the
//   other figures the launches' medians. The texts are read after the first answer
//   (text_ready_ms, from the answer until they are; text_resident_mb, what the process
//   holds more in memory then). Then, alternately, that word again (miss_ms) and "季度预算",
//   found in one record of nine across two sentences (hits_ms, hits), from the texts
//   read; worst_block_ms.
// - BM_RecordListShown/<records>: the list made and shown, until its first rows are painted
//   (first_rows_ms), until the whole list is there and painted (shown_ms: every record
//   listed, the scroll range holding them all, the last row scrolled to and painted), and
//   the worst main-thread block meanwhile (the making of the page included).
// - BM_RecordListReload/<records>: a shown list read again as when a recording was filed,
//   until the last row is painted again (reloaded_ms), and the worst main-thread block.
//
// Wall-clock times (the search runs on a worker): on a shared machine quote them beside the
// store benchmarks of the same run.
#include "support/MainThreadProbe.h"
#include "support/ProcessUsage.h"

#include "base/SystemLog.h"
#include "base/UserDefaults.h"
#include "device/DongleKitManager.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/recordlist/KitRecordListModel.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "../tests/foundation/account/SettingsTestSupport.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kSentencesPerRecord = 50;

std::string freshFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sk-bench-list-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void removeFolders(std::map<std::pair<int, int>, std::string>& folders)
{
    EPPhoneCallPersistenceManager::resetForTesting();
    for (const auto& [records, folder] : folders) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
}

// Makes the store of that many records of that many sentences the shared one, building
// it on first use; the user is signed out, so the list shows the records stored without a
// user and starts no cloud sync.
void useStore(int records, int sentencesPerRecord = kSentencesPerRecord)
{
    static std::map<std::pair<int, int>, std::string> folders;
    static const bool once = [] {
        base::SystemLog::setSinkForTesting([](const std::string&) {});
        EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string(); });
        std::atexit([] { removeFolders(folders); });
        return true;
    }();
    (void)once;
    const auto key = std::make_pair(records, sentencesPerRecord);
    const bool built = folders.count(key) != 0;
    if (!built)
        folders[key] = freshFolder();
    const std::string& home = folders[key];
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    base::UserDefaults::resetForTesting();
    base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
    UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
    // The cloud-space offer of the first showing is answered.
    UserAccountManager::shared().updateAppSetting(
        [](AppSetting& setting) { setting.cloudSetting->autoBackupAlertFinished = true; });
    EPPhoneCallPersistenceManager::resetForTesting();
    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    if (built)
        return;
    sqlite3* db = manager.database().handle();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* record = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO t_call_record (recordId, title, subtitle, location, createTime, duration, userId, "
                       "orginType, recordType) VALUES (?, ?, ?, '深圳', ?, 125000, '', 0, 0)",
                       -1, &record, nullptr);
    sqlite3_stmt* sentence = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO t_call_sentence (sentenceId, recordId, content, source, audioStartOffset, "
                       "audioEndOffset, language) VALUES (?, ?, ?, 2, ?, ?, 'cn')",
                       -1, &sentence, nullptr);
    const char* topics[] = {"项目周会", "客户回访", "面试沟通", "产品讨论", "家人来电"};
    int64_t rows = 0;
    for (int r = 0; r < records; ++r) {
        const std::string id = std::to_string(1594020600000LL + r * 1000LL);
        const std::string title = std::string(topics[r % 5]) + " " + std::to_string(r);
        sqlite3_bind_text(record, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(record, 2, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(record, 3, "这是一句识别出来的话 with some words", -1, SQLITE_STATIC);
        sqlite3_bind_int64(record, 4, 1594020600000LL + r * 1000LL);
        sqlite3_step(record);
        sqlite3_reset(record);
        // The budget runs from the middle sentence (24 of 50, 0 of 3) into the next.
        const int budgetAt = sentencesPerRecord / 2 - 1;
        for (int i = 0; i < sentencesPerRecord; ++i) {
            const std::string sid = id + "_" + std::to_string(i);
            const bool mentions = ++rows % 1000 == 0;
            const bool budget = r % 9 == 1 && (i == budgetAt || i == budgetAt + 1);
            const char* content = mentions ? "我们下周再开一次评审会"
                : budget                   ? (i == budgetAt ? "这是一句识别出来的话 关于季度" : "预算的安排 with some words")
                                           : "这是一句识别出来的话 with some words";
            sqlite3_bind_text(sentence, 1, sid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(sentence, 2, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(sentence, 3, content, -1, SQLITE_STATIC);
            sqlite3_bind_int64(sentence, 4, i * 1000);
            sqlite3_bind_int64(sentence, 5, i * 1000 + 900);
            sqlite3_step(sentence);
            sqlite3_reset(sentence);
        }
    }
    sqlite3_finalize(record);
    sqlite3_finalize(sentence);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Opened again, as a launch finds it: the write-ahead log of the build is folded in.
    EPPhoneCallPersistenceManager::resetForTesting();
    EPPhoneCallPersistenceManager::sharedManager();
}

std::unique_ptr<KitRecordListViewController> shownList()
{
    auto list = std::make_unique<KitRecordListViewController>();
    list->presentCloudSpaceIntroHook = [] {};
    list->resize(264, 800);
    list->show();
    return list;
}

// The list over a store of as many records as the benchmark's argument, shown and
// loaded; null (the benchmark skipped) when it never loads.
std::unique_ptr<KitRecordListViewController> loadedList(benchmark::State& state, int sentencesPerRecord = kSentencesPerRecord)
{
    useStore(static_cast<int>(state.range(0)), sentencesPerRecord);
    searchTextRelay().accept(std::string());
    auto list = shownList();
    MainThreadProbe probe;
    probe.start();
    if (!MainThreadProbe::runUntil([&] { return list->hasLoaded() && !list->isLoading(); }, 60000)) {
        state.SkipWithError("the list never loaded");
        return nullptr;
    }
    probe.stop();
    return list;
}

// Commits the text in the list's search field and runs until the matching rows are
// painted; the seconds that took, or a negative number when the search never ended. The
// text is painted in the field before Return is pressed, as it is while a user types.
double timedSearch(KitRecordListViewController& list, const QString& text)
{
    list.searchField()->setText(text);
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(list.searchField(), Qt::Key_Return);
    const bool done =
        MainThreadProbe::runUntil([&] { return list.model()->searchText() == text && !list.isLoading(); }, 60000);
    list.listView()->viewport()->repaint();
    return done ? static_cast<double>(clock.nsecsElapsed()) / 1e9 : -1;
}

void BM_RecordListSearch(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    auto list = loadedList(state);
    if (!list)
        return;
    MainThreadProbe probe;
    probe.start();
    if (!MainThreadProbe::runUntil([&] { return list->isSearchPrepared(); }, 120000)) {
        state.SkipWithError("the list never read the texts for searching");
        return;
    }
    probe.stop();
    const QString texts[] = {QStringLiteral("评审会"), QStringLiteral("再开一次")};
    sqlite3* raw = nullptr;
    sqlite3_open_v2(EPPhoneCallPersistenceManager::sharedManager().filePath().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM t_call_sentence WHERE instr(content, ?) > 0", -1, &scan, nullptr);
    double rawTotal = 0;
    double worst = 0;
    double total = 0;
    size_t hits = 0;
    int n = 0;
    for (auto _ : state) {
        const QString text = texts[n++ % 2];
        probe.start();
        const double seconds = timedSearch(*list, text);
        probe.stop();
        if (seconds < 0) {
            state.SkipWithError("the search never ended");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        worst = std::max(worst, probe.worstBlockMs());
        hits = list->shownRecords().size();
        const QByteArray utf8 = text.toUtf8();
        QElapsedTimer rawClock;
        rawClock.start();
        sqlite3_bind_text(scan, 1, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        while (sqlite3_step(scan) == SQLITE_ROW) {
        }
        sqlite3_reset(scan);
        rawTotal += static_cast<double>(rawClock.nsecsElapsed()) / 1e9;
    }
    sqlite3_finalize(scan);
    sqlite3_close(raw);
    state.counters["raw_scan_ms"] = n > 0 ? rawTotal * 1e3 / n : 0;
    state.counters["ratio"] = rawTotal > 0 ? total / rawTotal : 0;
    state.counters["results_ms"] = n > 0 ? total * 1e3 / n : 0;
    state.counters["worst_block_ms"] = worst;
    state.counters["us_per_record"] = n > 0 ? total * 1e6 / n / records : 0;
    state.counters["hits"] = static_cast<double>(hits);
    list.reset();
    searchTextRelay().accept(std::string());
    QCoreApplication::processEvents();
}
BENCHMARK(BM_RecordListSearch)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// Plain SQLite doing the list's match for the text once, on a connection opened afresh
// (its page cache as cold as the list's after a launch) and on a thread of its own while
// the main thread waits as it does for a search (the probe's timer wakes it every
// millisecond, and takes the core from the query as it does from the search): the
// seconds the query took, or a negative number when it failed; `found` the records it
// counted.
double plainQuerySeconds(const char* sql, const QByteArray& text, int64_t& found)
{
    std::atomic<bool> done{false};
    double seconds = -1;
    std::thread worker([&] {
        sqlite3* raw = nullptr;
        sqlite3_stmt* query = nullptr;
        const bool ready = sqlite3_open_v2(EPPhoneCallPersistenceManager::sharedManager().filePath().c_str(), &raw,
                                           SQLITE_OPEN_READONLY, nullptr)
                               == SQLITE_OK
            && sqlite3_prepare_v2(raw, sql, -1, &query, nullptr) == SQLITE_OK;
        if (ready) {
            sqlite3_bind_text(query, 1, text.constData(), int(text.size()), SQLITE_STATIC);
            QElapsedTimer clock;
            clock.start();
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(query)) == SQLITE_ROW)
                found = sqlite3_column_int64(query, 0);
            if (rc == SQLITE_DONE)
                seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        }
        sqlite3_finalize(query);
        sqlite3_close(raw);
        done = true;
    });
    MainThreadProbe probe;
    probe.start();
    MainThreadProbe::runUntil([&] { return done.load(); }, 600000);
    probe.stop();
    worker.join();
    return seconds;
}

// The titles, and every sentence in one scan of the table.
constexpr const char* kPlainScan =
    "SELECT count(*) FROM t_call_record WHERE instr(title, ?1) > 0 "
    "OR recordId IN (SELECT recordId FROM t_call_sentence WHERE instr(content, ?1) > 0)";
// The titles, and each record's sentences through the (recordId, audioStartOffset) index.
constexpr const char* kPlainIndexed =
    "SELECT count(*) FROM t_call_record r WHERE instr(r.title, ?1) > 0 OR EXISTS "
    "(SELECT 1 FROM t_call_sentence s WHERE s.recordId = r.recordId AND instr(s.content, ?1) > 0)";

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_RecordListSearchMissAndHits(benchmark::State& state)
{
    const QString miss = QStringLiteral("不存在的词语");
    const QString budget = QStringLiteral("季度预算");
    const QByteArray missUtf8 = miss.toUtf8();
    // Several launches, each with its first search and, once the texts are read (nothing
    // else runs then), the plain queries: the figures are their medians, the ratio the
    // median of each launch's own (on a shared machine the two halves of one launch see
    // much the same load).
    constexpr int kLaunches = 7;
    constexpr int kPlainRuns = 3;
    std::vector<double> firsts, firstCpus, scans, walks, plains, ratios, textReadies;
    double residentBefore = 0;
    double residentAfter = 0;
    double worst = 0;
    std::unique_ptr<KitRecordListViewController> list;
    MainThreadProbe probe;
    for (int launch = 0; launch < kLaunches; ++launch) {
        list.reset();
        list = loadedList(state, static_cast<int>(state.range(1)));
        if (!list)
            return;
        if (launch == 0)
            residentBefore = residentBytes();
        probe.start();
        const double cpuBefore = processCpuSeconds();
        const double first = timedSearch(*list, miss);
        const double firstCpu = processCpuSeconds() - cpuBefore;
        probe.stop();
        if (first < 0 || !list->shownRecords().empty()) {
            state.SkipWithError("the first search never ended, or found the missing word");
            return;
        }
        worst = std::max(worst, probe.worstBlockMs());
        firsts.push_back(first);
        firstCpus.push_back(firstCpu);
        // The texts are read after the first answer, for the searches to come.
        probe.start();
        QElapsedTimer readClock;
        readClock.start();
        if (!MainThreadProbe::runUntil([&] { return list->isSearchPrepared(); }, 120000)) {
            state.SkipWithError("the list never read the texts for searching");
            return;
        }
        textReadies.push_back(static_cast<double>(readClock.nsecsElapsed()) / 1e9);
        probe.stop();
        worst = std::max(worst, probe.worstBlockMs());
        if (launch == 0)
            residentAfter = residentBytes();
        std::vector<double> launchScans, launchWalks;
        for (int run = 0; run < kPlainRuns; ++run) {
            int64_t scanFound = -1;
            int64_t walkFound = -1;
            launchScans.push_back(plainQuerySeconds(kPlainScan, missUtf8, scanFound));
            launchWalks.push_back(plainQuerySeconds(kPlainIndexed, missUtf8, walkFound));
            if (launchScans.back() < 0 || launchWalks.back() < 0 || scanFound != 0 || walkFound != 0) {
                state.SkipWithError("a plain query failed, or found the missing word");
                return;
            }
        }
        scans.push_back(median(launchScans));
        walks.push_back(median(launchWalks));
        plains.push_back(std::min(scans.back(), walks.back()));
        ratios.push_back(first / plains.back());
    }
    double totals[2] = {0, 0};
    int counts[2] = {0, 0};
    size_t hits = 0;
    int n = 0;
    for (auto _ : state) {
        const int kind = n++ % 2;
        probe.start();
        const double seconds = timedSearch(*list, kind == 0 ? miss : budget);
        probe.stop();
        if (seconds < 0) {
            state.SkipWithError("the search never ended");
            break;
        }
        state.SetIterationTime(seconds);
        totals[kind] += seconds;
        ++counts[kind];
        worst = std::max(worst, probe.worstBlockMs());
        if (kind == 1)
            hits = list->shownRecords().size();
    }
    state.counters["first_search_ms"] = median(firsts) * 1e3;
    state.counters["first_search_cpu_ms"] = median(firstCpus) * 1e3;
    state.counters["plain_scan_ms"] = median(scans) * 1e3;
    state.counters["plain_indexed_ms"] = median(walks) * 1e3;
    state.counters["plain_query_ms"] = median(plains) * 1e3;
    state.counters["first_search_ratio"] = median(ratios);
    state.counters["text_ready_ms"] = median(textReadies) * 1e3;
    state.counters["text_resident_mb"] = (residentAfter - residentBefore) / 1e6;
    state.counters["miss_ms"] = counts[0] > 0 ? totals[0] * 1e3 / counts[0] : 0;
    state.counters["hits_ms"] = counts[1] > 0 ? totals[1] * 1e3 / counts[1] : 0;
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["worst_block_ms"] = worst;
    list.reset();
    searchTextRelay().accept(std::string());
    QCoreApplication::processEvents();
}
BENCHMARK(BM_RecordListSearchMissAndHits)->Args({10000, 50})->Args({10000, 3})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The whole list is there when its scroll range holds every row: the last row can be
// scrolled to, and is painted there. Scrolls the list to it and paints it when it can.
bool paintLastRow(KitRecordListViewController& list, int records)
{
    QListView* view = list.listView();
    if (list.isLoading() || view->model()->rowCount() != records)
        return false;
    const QModelIndex last = view->model()->index(records - 1, 0);
    view->scrollTo(last, QAbstractItemView::PositionAtBottom);
    const QRect row = view->visualRect(last);
    if (row.isEmpty() || !view->viewport()->rect().contains(row))
        return false;
    view->viewport()->repaint();
    return true;
}

void BM_RecordListShown(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    useStore(records);
    searchTextRelay().accept(std::string());
    QCoreApplication::processEvents();
    double worst = 0;
    double total = 0;
    double firstTotal = 0;
    int n = 0;
    for (auto _ : state) {
        MainThreadProbe probe;
        probe.start();
        QElapsedTimer clock;
        clock.start();
        auto list = shownList();
        MainThreadProbe::runUntil([&] { return list->model()->rowCount() > 0; }, 60000);
        list->repaint();
        firstTotal += static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const bool done = MainThreadProbe::runUntil([&] { return paintLastRow(*list, records); }, 60000);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        probe.stop();
        if (!done || list->shownRecords().size() != size_t(records)) {
            state.SkipWithError("the list did not show every record");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        worst = std::max(worst, probe.worstBlockMs());
        ++n;
        list.reset();
    }
    state.counters["first_rows_ms"] = n > 0 ? firstTotal * 1e3 / n : 0;
    state.counters["shown_ms"] = n > 0 ? total * 1e3 / n : 0;
    state.counters["worst_block_ms"] = worst;
}
BENCHMARK(BM_RecordListShown)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RecordListReload(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    auto list = loadedList(state);
    if (!list)
        return;
    MainThreadProbe probe;
    double worst = 0;
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        list->listView()->scrollToTop();
        probe.start();
        QElapsedTimer clock;
        clock.start();
        DongleKitManager::shared().newRecordGenerateSubject.onNext({});
        // The news reaches the list through the event loop; its read ends there too.
        const bool done = MainThreadProbe::runUntil([&] { return list->isLoading(); }, 60000) &&
                          MainThreadProbe::runUntil([&] { return paintLastRow(*list, records); }, 60000);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        probe.stop();
        if (!done) {
            state.SkipWithError("the list did not reload");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        worst = std::max(worst, probe.worstBlockMs());
        ++n;
    }
    state.counters["reloaded_ms"] = n > 0 ? total * 1e3 / n : 0;
    state.counters["worst_block_ms"] = worst;
    list.reset();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_RecordListReload)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
