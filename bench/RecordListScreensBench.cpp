// The record list as a user meets it, on stores of 1,000, 10,000 and 50,000 records with
// 50 sentences each (one in 1,000 sentences mentions the searched words; in one record of
// nine, "季度预算" runs from one sentence into the next):
//
// - BM_RecordListSearch/<records>: the search text typed, Return pressed in the field, until
//   the matching rows are painted, once the list has read the sentences' texts for searching
//   (a second after it is shown). results_ms is that time; worst_block_ms the longest the
//   main thread went without running its event loop meanwhile (keys typed then are taken at
//   once only while it stays small); us_per_record shows how the cost grows with the store.
//   raw_scan_ms is the same run's reference: plain SQLite finding the sentences that hold
//   the text in one scan of the table (no list, no records), and ratio results/raw.
// - BM_RecordListSearchMissAndHits/<records>: a launch's list (a store opened afresh) and, as
//   soon as it is shown, a search for a word in no sentence: first_search_ms, the first
//   search after a launch, which reads every record's text first, in parts side by side
//   (first_search_cpu_ms, the process's CPU time meanwhile, all threads together), and
//   text_resident_mb, what the process holds more in memory after it (the texts kept for
//   later searches). Then, alternately, that word again (miss_ms) and "季度预算", found in
//   1,111 of 10,000 records across two sentences (hits_ms, hits); worst_block_ms.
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

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kSentencesPerRecord = 50;

std::string freshFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sk-bench-list-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void removeFolders(std::map<int, std::string>& folders)
{
    EPPhoneCallPersistenceManager::resetForTesting();
    for (const auto& [records, folder] : folders) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
}

// Makes the store of that many records the shared one, building it on first use; the
// user is signed out, so the list shows the records stored without a user and starts no
// cloud sync.
void useStore(int records)
{
    static std::map<int, std::string> folders;
    static const bool once = [] {
        base::SystemLog::setSinkForTesting([](const std::string&) {});
        EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string(); });
        std::atexit([] { removeFolders(folders); });
        return true;
    }();
    (void)once;
    const bool built = folders.count(records) != 0;
    if (!built)
        folders[records] = freshFolder();
    const std::string& home = folders[records];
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
        for (int i = 0; i < kSentencesPerRecord; ++i) {
            const std::string sid = id + "_" + std::to_string(i);
            const bool mentions = ++rows % 1000 == 0;
            const bool budget = r % 9 == 1 && (i == 24 || i == 25);
            const char* content = mentions ? "我们下周再开一次评审会"
                : budget                   ? (i == 24 ? "这是一句识别出来的话 关于季度" : "预算的安排 with some words")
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
std::unique_ptr<KitRecordListViewController> loadedList(benchmark::State& state)
{
    useStore(static_cast<int>(state.range(0)));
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
// painted; the seconds that took, or a negative number when the search never ended.
double timedSearch(KitRecordListViewController& list, const QString& text)
{
    list.searchField()->setText(text);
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

void BM_RecordListSearchMissAndHits(benchmark::State& state)
{
    const QString miss = QStringLiteral("不存在的词语");
    const QString budget = QStringLiteral("季度预算");
    auto list = loadedList(state);
    if (!list)
        return;
    MainThreadProbe probe;
    const double residentBefore = residentBytes();
    probe.start();
    const double cpuBefore = processCpuSeconds();
    const double first = timedSearch(*list, miss);
    const double firstCpu = processCpuSeconds() - cpuBefore;
    probe.stop();
    if (first < 0 || !list->shownRecords().empty()) {
        state.SkipWithError("the first search never ended, or found the missing word");
        return;
    }
    const double residentAfter = residentBytes();
    double worst = probe.worstBlockMs();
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
    state.counters["first_search_ms"] = first * 1e3;
    state.counters["first_search_cpu_ms"] = firstCpu * 1e3;
    state.counters["text_resident_mb"] = (residentAfter - residentBefore) / 1e6;
    state.counters["miss_ms"] = counts[0] > 0 ? totals[0] * 1e3 / counts[0] : 0;
    state.counters["hits_ms"] = counts[1] > 0 ? totals[1] * 1e3 / counts[1] : 0;
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["worst_block_ms"] = worst;
    list.reset();
    searchTextRelay().accept(std::string());
    QCoreApplication::processEvents();
}
BENCHMARK(BM_RecordListSearchMissAndHits)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
