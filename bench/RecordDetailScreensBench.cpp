// The record detail with a 10,000-sentence transcript (about three sentences a paragraph,
// two speakers), as a user selects, scrolls and plays it:
//
// - BM_DetailSelect: the record selected until its page and the first rows are painted
//   (paint_ms; the record and its transcript are read on a worker meanwhile), the memory
//   it adds (added_mb: resident set with the page shown and settled, less before, freed
//   heap given back first; the first showing also fills the font and glyph caches of the
//   process, so the figure is the last iteration's) and the worst main-thread block while
//   it is selected and settles (the selection itself included).
// - BM_DetailScroll: the list scrolled through in steps of one page, each painted
//   (worst_block_ms is the longest step).
// - BM_DetailPlaybackHighlight: the player's time reports over the record (one each 0.2 s
//   of audio, every step to a new paragraph), each marking and scrolling (worst_block_ms).
#include "support/MainThreadProbe.h"

#include "base/SystemLog.h"
#include "base/UserDefaults.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "../tests/foundation/account/SettingsTestSupport.h"

#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kSentences = 10000;
constexpr const char* kRecordId = "1765600205000";

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value)
            return value;
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

const std::string& storeHome()
{
    static const std::string home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sk-bench-detail-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        setenv("HOME", pattern.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
        base::SystemLog::setSinkForTesting([](const std::string&) {});
        base::UserDefaults::resetForTesting();
        base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
        UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
        EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string(); });
        EPPhoneCallPersistenceManager::resetForTesting();
        auto& manager = EPPhoneCallPersistenceManager::sharedManager();
        sqlite3* db = manager.database().handle();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        const std::string record = std::string("INSERT INTO t_call_record (recordId, title, createTime, duration, userId, "
                                               "orginType, recordType, micAudioPath, speakerAudioPath) VALUES ('") +
                                   kRecordId + "', '长会议', 1765600205000, 6000000, '', 0, 0, 'none_mic.wav', 'none_speaker.wav')";
        sqlite3_exec(db, record.c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* sentence = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO t_call_sentence (sentenceId, recordId, content, source, audioStartOffset, "
                           "audioEndOffset, paragraphIndex, language) VALUES (?, ?, ?, ?, ?, ?, ?, 'cn')",
                           -1, &sentence, nullptr);
        for (int i = 0; i < kSentences; ++i) {
            const std::string id = "s" + std::to_string(i);
            const int paragraph = i / 3;
            const std::string content = "第" + std::to_string(i) + "句：我们讨论一下这个方案的预算和排期，看看还有什么问题。";
            sqlite3_bind_text(sentence, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(sentence, 2, kRecordId, -1, SQLITE_STATIC);
            sqlite3_bind_text(sentence, 3, content.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(sentence, 4, paragraph % 2 ? 1 : 2);
            sqlite3_bind_int64(sentence, 5, int64_t(i) * 600);
            sqlite3_bind_int64(sentence, 6, int64_t(i) * 600 + 550);
            sqlite3_bind_int64(sentence, 7, paragraph);
            sqlite3_step(sentence);
            sqlite3_reset(sentence);
        }
        sqlite3_finalize(sentence);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        std::atexit([] {
            EPPhoneCallPersistenceManager::resetForTesting();
            std::error_code error;
            std::filesystem::remove_all(storeHome(), error);
        });
        return pattern;
    }();
    return home;
}

// Counts the paint events a widget is sent (the paint itself runs in the same dispatch).
class PaintWatch : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

std::unique_ptr<KitRecordDetailViewController> shownDetail(MainThreadProbe& probe, double* paintMs = nullptr)
{
    auto detail = std::make_unique<KitRecordDetailViewController>();
    detail->resize(700, 720);
    detail->show();
    QCoreApplication::processEvents();
    probe.start();
    QElapsedTimer clock;
    clock.start();
    detail->showRecord(kRecordId);
    // The record is read on a worker; the page is built when it arrives and its rows are
    // painted when the event loop next paints, as on screen.
    MainThreadProbe::runUntil([&] { return !detail->isLoading(); }, 60000);
    PaintWatch painted;
    detail->scrollView()->viewport()->installEventFilter(&painted);
    MainThreadProbe::runUntil([&] { return painted.paints > 0; }, 60000);
    detail->scrollView()->viewport()->removeEventFilter(&painted);
    if (paintMs)
        *paintMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    return detail;
}

void BM_DetailSelect(benchmark::State& state)
{
    storeHome();
    searchTextRelay().accept(std::string());
    double paintTotal = 0;
    double worst = 0;
    double addedMb = 0;
    int n = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        malloc_trim(0);
        const long before = residentKb();
        MainThreadProbe probe;
        double paintMs = 0;
        auto detail = shownDetail(probe, &paintMs);
        // The page settles: the rows drawn make their heights exact and the list lays out again.
        MainThreadProbe::runUntil([] { return false; }, 300);
        probe.stop();
        if (detail->dataSource().empty()) {
            state.SkipWithError("the record did not load");
            break;
        }
        state.SetIterationTime(paintMs / 1e3);
        paintTotal += paintMs;
        worst = std::max(worst, probe.worstBlockMs());
        addedMb = static_cast<double>(residentKb() - before) / 1024.0;
        ++n;
    }
    state.counters["paint_ms"] = n > 0 ? paintTotal / n : 0;
    state.counters["worst_block_ms"] = worst;
    state.counters["added_mb"] = addedMb;
}
BENCHMARK(BM_DetailSelect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DetailScroll(benchmark::State& state)
{
    storeHome();
    searchTextRelay().accept(std::string());
    MainThreadProbe probe;
    auto detail = shownDetail(probe);
    MainThreadProbe::runUntil([] { return false; }, 300);
    probe.stop();
    QScrollBar* bar = detail->scrollView()->verticalScrollBar();
    double worst = 0;
    for (auto _ : state) {
        probe.start();
        bar->setValue(0);
        detail->scrollView()->viewport()->repaint();
        for (int step = 0; step < 40 && bar->value() < bar->maximum(); ++step) {
            bar->setValue(bar->value() + bar->pageStep());
            detail->scrollView()->viewport()->repaint();
            MainThreadProbe::runUntil([] { return false; }, 0);
        }
        probe.stop();
        worst = std::max(worst, probe.worstBlockMs());
    }
    state.counters["worst_block_ms"] = worst;
}
BENCHMARK(BM_DetailScroll)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DetailPlaybackHighlight(benchmark::State& state)
{
    storeHome();
    searchTextRelay().accept(std::string());
    MainThreadProbe probe;
    auto detail = shownDetail(probe);
    MainThreadProbe::runUntil([] { return false; }, 300);
    probe.stop();
    double worst = 0;
    for (auto _ : state) {
        probe.start();
        // Two minutes of playback from the middle of the record.
        for (int tick = 0; tick < 600; ++tick) {
            detail->audioPlayerOnCurrentTime(3000.0f + tick * 0.2f, 6000.0f);
            MainThreadProbe::runUntil([] { return false; }, 0);
        }
        probe.stop();
        worst = std::max(worst, probe.worstBlockMs());
    }
    state.counters["worst_block_ms"] = worst;
}
BENCHMARK(BM_DetailPlaybackHighlight)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
