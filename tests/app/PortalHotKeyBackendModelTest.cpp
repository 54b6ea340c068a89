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
// key fires its hot key, once per press.

namespace {

enum class Step { newKey, sameKeyAgain, switchOff, desktopCloses, desktopGrants, desktopRefuses, desktopFails, press };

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
    }
    void TearDown() override
    {
        current.reset();
        Chordwell::HotKeyBackend::install(nullptr);
        appBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("sk-model-bus"));
    }

    // Runs the steps; the first broken rule, with the steps up to it, or empty.
    std::string run(const std::vector<Step>& steps)
    {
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
            }
            // The answers come in a few turns of the event loop.
            testsupport::processEventsFor(40ms);
            const bool settled = testsupport::processEventsUntil(
                [&] {
                    const auto outcome = backend->outcome();
                    return current ? outcome && *outcome != PortalHotKeyBackend::Outcome::waiting
                                   : !outcome && portal.openSessions().empty();
                },
                5s);
            if (!settled)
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
        std::uniform_int_distribution<int> pick(0, 7);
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
    };
    for (const auto& steps : kept) {
        ASSERT_EQ(run(steps), "");
        current.reset();
        Chordwell::HotKeyBackend::install(nullptr);
        testsupport::processEventsFor(50ms);
    }
}
