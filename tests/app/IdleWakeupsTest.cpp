#include "AppShellFixture.h"

#include "screens/recordlist/KitRecordListViewController.h"
#include "support/ThreadWakeups.h"
#include "support/TimerCensus.h"

#include <QAbstractAnimation>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace apptest;

namespace {

constexpr int kObservedMs = 3000;

} // namespace

// Signed in, the window shown, nothing recording and nothing to fetch: the process should
// sleep. A timer that keeps ticking on the main thread, or any other thread that looks for
// work on a period, wakes it for nothing.
TEST_F(AppShell, IdleMainWindowWakesTheProcessAtMostOncePerSecondOnEveryPage)
{
    signedInEarlier();
    launch();
    KitMainViewController* main = delegate->mainVC();
    ASSERT_EQ(window->contentViewController(), main);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    const struct {
        const char* page;
        QToolButton* button;
    } pages[] = {
        {"device", main->deviceButton()},
        {"records", main->recordButton()},
        {"settings", main->settingButton()},
        {"device again", main->deviceButton()},
    };
    // The record list's first load and sync (made when the page is first built) are
    // something happening: the watch begins once they are over.
    main->childScreen(1);
    auto* list = main->findChild<KitRecordListViewController*>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitFor(
        [&] {
            return requestsFor("transfer/record/sync/info") >= 1 && list->hasLoaded() && !list->isSyncing()
                   && !list->isLoading();
        },
        20000));
    TimerCensus census;
    for (const auto& page : pages) {
        QTest::mouseClick(page.button, Qt::LeftButton);
        ASSERT_TRUE(page.button->isChecked()) << page.page;
        // The sidebar's marker slides to the button: that is something happening too.
        ASSERT_TRUE(waitFor([&] {
            const auto animations = window->findChildren<QAbstractAnimation*>();
            return std::none_of(animations.begin(), animations.end(),
                                [](const QAbstractAnimation* animation) { return animation->state() == QAbstractAnimation::Running; });
        })) << page.page;
        // The page's own layouts and first paints.
        pump(200);
        const auto before = ThreadWakeups::now();
        census.observe(kObservedMs);
        const auto woke = ThreadWakeups::now().since(before, ThreadWakeups::Count::wakeups);
        EXPECT_LE(census.total(), kObservedMs / 1000)
            << "on the " << page.page << " page, timers fired " << census.total() << " times in " << kObservedMs
            << " ms:\n"
            << census.report();
        // Every thread together: the main thread's one wake-up at the end of the watch, and
        // room for what a busy machine adds; a thread on a period of its own wakes many
        // times more.
        EXPECT_LE(ThreadWakeups::total(woke), 2 * kObservedMs / 1000 + 2)
            << "on the " << page.page << " page, threads ran in " << kObservedMs << " ms:\n"
            << ThreadWakeups::report(woke) << "timers that fired on the main thread:\n"
            << census.report();
    }
}
