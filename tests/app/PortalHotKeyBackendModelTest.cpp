#include "app/settings/PortalHotKeyBackend.h"
#include "fakes/FakeGlobalShortcutsPortal.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyBackend.h>

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// The portal backend keeps a session, a request under way and the desktop's answer across
// the user's changes and the desktop's own events. Random, seeded runs of both, against the
// stand-in portal; after each step, once the answers are in: at most one session, always
// under the one name; none while no key is wanted or after the desktop said no; a bound
// key has a session of the portal's running process (it lives through a restart of the
// portal) and fires its hot key, once per press; signals of another program on the bus,
// with our session's path, press nothing and end nothing.

namespace {

enum class Step {
    newKey,
    sameKeyAgain,
    switchOff,
    desktopCloses,
    desktopGrants,
    desktopRefuses,
    desktopFails,
    press,
    portalRestarts,
    portalEnds,
    strangerSignals,
};
constexpr int kSteps = 11;

const char* name(Step step)
{
    switch (step) {
    case Step::newKey:
        return "newKey";
    case Step::sameKeyAgain:
        return "sameKeyAgain";
    case Step::switchOff:
        return "switchOff";
    case Step::desktopCloses:
        return "desktopCloses";
    case Step::desktopGrants:
        return "desktopGrants";
    case Step::desktopRefuses:
        return "desktopRefuses";
    case Step::desktopFails:
        return "desktopFails";
    case Step::press:
        return "press";
    case Step::portalRestarts:
        return "portalRestarts";
    case Step::portalEnds:
        return "portalEnds";
    case Step::strangerSignals:
        return "strangerSignals";
    }
    return "?";
}

class PortalHotKeyModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(bus.start(), "");
        ASSERT_EQ(portal.start(bus.address()), "");
        appBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("sk-model-bus"));
        ASSERT_TRUE(appBus->isConnected());
        stranger = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("sk-model-stranger"));
        ASSERT_TRUE(stranger->isConnected());
    }
    void TearDown() override
    {
        current.reset();
        Chordwell::HotKeyBackend::install(nullptr);
        appBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("sk-model-bus"));
        stranger.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("sk-model-stranger"));
    }

    // Runs the steps; the first broken rule, with the steps up to it, or empty.
    std::string run(const std::vector<Step>& steps)
    {
        if (portal.uniqueName().isEmpty() && !portal.start(bus.address()).empty())
            return "the portal did not start";
        PortalHotKeyBackend::Deadlines deadlines;
        deadlines.portal = testsupport::scaled(5s);
        deadlines.binding = testsupport::scaled(5s);
        auto owned = std::make_unique<PortalHotKeyBackend>(*appBus, deadlines);
        backend = owned.get();
        Chordwell::HotKeyBackend::install(std::move(owned));
        if (!testsupport::processEventsUntil(
                [&] { return backend->availability() == PortalHotKeyBackend::Availability::available; }, 10s))
            return "the portal was not found";
        portal.setBinding(FakeGlobalShortcutsPortal::Binding::granted);
        std::string trace;
        uint32_t keyCode = 0x60; // F5, and on
        size_t bindsOfKey = 0;
        for (const Step step : steps) {
            trace += std::string(name(step)) + " ";
            const int pressesBefore = presses;
            const size_t createsBefore = portal.creates().size();
            bool pressed = false;
            switch (step) {
            case Step::newKey:
            case Step::sameKeyAgain:
                if (step == Step::newKey)
                    keyCode = keyCode == 0x65 ? 0x60 : keyCode + 1;
                // As the settings page replaces a key: the old one goes first.
                current.reset();
                current = std::make_shared<Chordwell::HotKey>(Chordwell::KeyCombo(keyCode, 0x0300), [this] { ++presses; });
                bindsOfKey = portal.binds().size();
                break;
            case Step::switchOff:
                current.reset();
                break;
            case Step::desktopCloses:
                for (const QString& session : portal.openSessions())
                    portal.closeSession(session);
                break;
            case Step::desktopGrants:
                portal.setBinding(FakeGlobalShortcutsPortal::Binding::granted);
                break;
            case Step::desktopRefuses:
                portal.setBinding(FakeGlobalShortcutsPortal::Binding::refusedByUser);
                break;
            case Step::desktopFails:
                portal.setBinding(FakeGlobalShortcutsPortal::Binding::failed);
                break;
            case Step::press:
                for (const QString& session : portal.openSessions())
                    pressed = portal.activate(session, QString::fromLatin1(PortalHotKeyBackend::kShortcutId)) || pressed;
                break;
            case Step::portalRestarts:
                portal.stop();
                if (const std::string failed = portal.start(bus.address()); !failed.empty())
                    return trace + "<- the portal did not start again: " + failed;
                break;
            case Step::portalEnds:
                // For good: nothing starts it again until a later restart.
                portal.stop();
                break;
            case Step::strangerSignals:
                FakeGlobalShortcutsPortal::sendAsAStranger(
                    *stranger, appBus->baseService(),
                    FakeGlobalShortcutsPortal::sessionPath(appBus->baseService(), QString::fromLatin1(PortalHotKeyBackend::kSessionToken)),
                    QString::fromLatin1(PortalHotKeyBackend::kShortcutId));
                break;
            }
            // The answers come in a few turns of the event loop.
            testsupport::processEventsFor(40ms);
            // Settled once the backend has its answer and the portal has heard the backend's
            // last word: a bound key has its one session in the running portal, any other
            // answer none (the session's Close is on its way meanwhile). A state that never
            // comes is what the rules below name.
            testsupport::processEventsUntil(
                [&] {
                    const auto outcome = backend->outcome();
                    const size_t open = portal.openSessions().size();
                    if (!current)
                        return !outcome && open == 0;
                    if (!outcome || *outcome == PortalHotKeyBackend::Outcome::waiting)
                        return false;
                    return *outcome == PortalHotKeyBackend::Outcome::bound ? open == 1 : open == 0;
                },
                5s);
            if (current && (!backend->outcome() || *backend->outcome() == PortalHotKeyBackend::Outcome::waiting))
                return trace + "<- never settled";
            const auto open = portal.openSessions();
            if (open.size() > 1)
                return trace + "<- two sessions";
            for (const QString& made : portal.sessionsCreated())
                if (!made.endsWith(QLatin1Char('/') + QString::fromLatin1(PortalHotKeyBackend::kSessionToken)))
                    return trace + "<- a session under another name: " + made.toStdString();
            const auto outcome = backend->outcome();
            if (!current && !open.empty())
                return trace + "<- a session with no key wanted";
            if (outcome && *outcome != PortalHotKeyBackend::Outcome::bound && !open.empty())
                return trace + "<- a session left after the desktop said no";
            if (outcome && *outcome == PortalHotKeyBackend::Outcome::bound && open.size() != 1)
                return trace + "<- bound without a session";
            if (current && portal.binds().size() > bindsOfKey) {
                const auto& asked = portal.binds().back().shortcuts;
                if (asked.size() != 1 || asked[0].id != QLatin1String(PortalHotKeyBackend::kShortcutId)
                    || asked[0].preferredTrigger != current->keyCombo()->shortcutTrigger())
                    return trace + "<- the key asked for is not the one wanted";
            }
            if (step == Step::strangerSignals && portal.creates().size() != createsBefore)
                return trace + "<- a stranger's Closed made the session again";
            if (outcome && *outcome == PortalHotKeyBackend::Outcome::bound && portal.uniqueName().isEmpty())
                return trace + "<- bound while no portal runs";
            if (presses != pressesBefore + (pressed ? 1 : 0))
                return trace + "<- " + std::to_string(presses - pressesBefore) + " presses heard";
            if (step == Step::press && current && outcome == PortalHotKeyBackend::Outcome::bound && !pressed)
                return trace + "<- a bound key could not be pressed";
        }
        current.reset();
        testsupport::processEventsUntil([&] { return portal.openSessions().empty(); }, 5s);
        if (!portal.openSessions().empty())
            return trace + "<- the session outlived the last key";
        return {};
    }

    testsupport::PrivateSessionBus bus;
    FakeGlobalShortcutsPortal portal;
    std::optional<QDBusConnection> appBus;
    std::optional<QDBusConnection> stranger;
    PortalHotKeyBackend* backend = nullptr;
    std::shared_ptr<Chordwell::HotKey> current;
    int presses = 0;
};

} // namespace

TEST_F(PortalHotKeyModel, RandomUserAndDesktopStepsKeepOneSessionAndFireOnlyWhenBound)
{
    for (const unsigned seed : {1u, 7u, 42u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> pick(0, kSteps - 1);
        std::vector<Step> steps;
        for (int i = 0; i < 30; ++i)
            steps.push_back(static_cast<Step>(pick(random)));
        const std::string broken = run(steps);
        ASSERT_EQ(broken, "");
        current.reset();
        Chordwell::HotKeyBackend::install(nullptr);
        testsupport::processEventsFor(50ms);
    }
}

// Sequences that once broke a rule, shrunk: a refusal left the session open; a session the
// desktop closed must come back bound before a press.
TEST_F(PortalHotKeyModel, KeptSequences)
{
    const std::vector<std::vector<Step>> kept = {
        {Step::desktopRefuses, Step::newKey},
        {Step::newKey, Step::desktopCloses, Step::press},
        // The portal's process ends and comes back: the key is bound again and fires.
        {Step::newKey, Step::portalRestarts, Step::press},
        {Step::newKey, Step::portalRestarts, Step::portalRestarts, Step::newKey, Step::press},
        // A portal that ends for good is a failure; once back, a new key is bound there.
        {Step::newKey, Step::portalEnds, Step::portalRestarts, Step::newKey, Step::press},
        // Signals of another program on the bus press nothing and end nothing.
        {Step::newKey, Step::strangerSignals, Step::press},
    };
    for (const auto& steps : kept) {
        ASSERT_EQ(run(steps), "");
        current.reset();
        Chordwell::HotKeyBackend::install(nullptr);
        testsupport::processEventsFor(50ms);
    }
}
