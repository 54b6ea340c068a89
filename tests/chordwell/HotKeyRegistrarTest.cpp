/*
 * Checks how a HotKey registers with the installed hot-key backend. Each HotKey gets a growing id,
 * and it grabs its combination from the desktop only while it has a combination and a handler to
 * run and is not paused. The fixture installs a FakeHotKeyBackend whose shared Log records grabs
 * (id with combination), ungrabs (id), the held map, and combinations refused as taken elsewhere.
 * Key events are simulated through HotKeyBackend::dispatchEvent with a signature, an id and an
 * event kind. It answers noErr when a handler ran and eventNotHandledErr otherwise.
 */
#include "FakeHotKeyBackend.h"

#include <Chordwell/HotKey.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Chordwell;

namespace {

constexpr int32_t kHandled = HotKeyBackend::noErr;
constexpr int32_t kNotHandled = HotKeyBackend::eventNotHandledErr;

int32_t press(const HotKey& hotKey)
{
    // Sends a press that carries this program's signature and the hot key's current id, as the
    // desktop would; the result says whether a handler ran.
    return HotKeyBackend::dispatchEvent(HotKeyBackend::signature(), hotKey.carbonHotKeyID(), HotKeyBackend::kindPressed);
}

class HotKeyRegistrar : public ::testing::Test {
protected:
    void SetUp() override { log = FakeHotKeyBackend::install(); }
    // Installs a backend with a fresh empty Log, so no grab recorded here carries into the next
    // test.
    void TearDown() override { HotKeyBackend::install(std::make_unique<FakeHotKeyBackend>(std::make_shared<FakeHotKeyBackend::Log>())); }

    std::shared_ptr<FakeHotKeyBackend::Log> log;
    std::vector<std::string> calls;
    // Makes a handler that appends its label to calls, so a test can see which handlers ran and in
    // what order.
    HotKey::Handler note(const std::string& what)
    {
        return [this, what] { calls.push_back(what); };
    }
};

TEST_F(HotKeyRegistrar, EachRegistrationGetsTheNextIdEvenForTheSameCombination)
{
    HotKey first(Key::n, ModifierFlags::command, note("first"));
    HotKey second(Key::n, ModifierFlags::command, note("second"));
    // Ids are handed out in sequence, not per combination: two registrations of Command-N get ids
    // n and n+1, and both are grabbed.
    EXPECT_EQ(second.carbonHotKeyID(), first.carbonHotKeyID() + 1);
    ASSERT_EQ(log->grabs.size(), 2u);
    EXPECT_EQ(log->grabs[0], std::make_pair(first.carbonHotKeyID(), KeyCombo(Key::n, ModifierFlags::command)));
    EXPECT_EQ(log->grabs[1].first, second.carbonHotKeyID());

    EXPECT_EQ(press(first), kHandled);
    EXPECT_EQ(press(second), kHandled);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TEST_F(HotKeyRegistrar, PausingUnregistersOnceAndResumingGivesANewId)
{
    HotKey hotKey(KeyCombo(0x2D, 0x100), note("down"));
    const uint32_t before = hotKey.carbonHotKeyID();
    // Pausing twice must ungrab only once; the id drops to 0, and the old id no longer reaches a
    // handler.
    hotKey.setIsPaused(true);
    hotKey.setIsPaused(true);
    EXPECT_EQ(hotKey.carbonHotKeyID(), 0u);
    EXPECT_EQ(log->ungrabs, (std::vector<uint32_t>{before}));
    EXPECT_EQ(HotKeyBackend::dispatchEvent(HotKeyBackend::signature(), before, HotKeyBackend::kindPressed), kNotHandled);

    // Resuming registers afresh, so the id is larger than before; the second resume finds it
    // already registered and grabs nothing more, which leaves two grabs in all.
    hotKey.setIsPaused(false);
    hotKey.setIsPaused(false);
    EXPECT_GT(hotKey.carbonHotKeyID(), before) << "ids only grow";
    EXPECT_EQ(log->grabs.size(), 2u) << "the second resume finds it registered";
    EXPECT_EQ(press(hotKey), kHandled);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(HotKeyRegistrar, AnswersNotHandledWhereTheEventIsNotForAHandler)
{
    // Built with an empty key-down handler and a key-up handler, so only release events find
    // something to run.
    auto hotKey = std::make_unique<HotKey>(Key::k, ModifierFlags::command, HotKey::Handler{}, note("up"));
    const uint32_t id = hotKey->carbonHotKeyID();
    struct Case {
        const char* name;
        uint32_t signature;
        uint32_t id;
        uint32_t kind;
        int32_t expected;
    };
    const uint32_t ours = HotKeyBackend::signature();
    const std::vector<Case> cases = {
        {"another program's signature", ours ^ 1, id, HotKeyBackend::kindPressed, kNotHandled},
        {"an id nobody has", ours, id + 1000, HotKeyBackend::kindReleased, kNotHandled},
        {"another kind of event", ours, id, 7, kNotHandled},
        {"pressed without a press handler", ours, id, HotKeyBackend::kindPressed, kNotHandled},
        {"released runs the release handler", ours, id, HotKeyBackend::kindReleased, kHandled},
    };
    // Only the last case matches signature, id, kind and an existing handler; an unknown kind (7)
    // or a press with no press handler answers not handled.
    for (const auto& c : cases)
        EXPECT_EQ(HotKeyBackend::dispatchEvent(c.signature, c.id, c.kind), c.expected) << c.name;
    EXPECT_EQ(calls, (std::vector<std::string>{"up"}));

    // Destroying the hot key unregisters it: its id is ungrabbed once, and later events for it are
    // not handled.
    hotKey.reset();
    EXPECT_EQ(HotKeyBackend::dispatchEvent(ours, id, HotKeyBackend::kindReleased), kNotHandled) << "released hot key";
    EXPECT_EQ(log->ungrabs, (std::vector<uint32_t>{id}));
}

TEST_F(HotKeyRegistrar, AChangedCombinationTakesEffectOnlyAfterPauseAndResume)
{
    HotKey hotKey(Key::a, ModifierFlags::command, note("down"));
    // setKeyCombo changes only the stored combination; the backend keeps the old grab until a
    // pause and resume registers the hot key again.
    hotKey.setKeyCombo(KeyCombo(Key::b, ModifierFlags::command));
    EXPECT_EQ(log->held.begin()->second, KeyCombo(Key::a, ModifierFlags::command)) << "still the old one";
    hotKey.setIsPaused(true);
    hotKey.setIsPaused(false);
    EXPECT_EQ(log->held.begin()->second, KeyCombo(Key::b, ModifierFlags::command));
    EXPECT_EQ(log->held.size(), 1u);
}

TEST_F(HotKeyRegistrar, GrabsOnlyWhileThereIsSomethingToRun)
{
    // A combination nobody acts on is not taken away from other programs.
    HotKey silent(Key::n, ModifierFlags::command);
    EXPECT_NE(silent.carbonHotKeyID(), 0u) << "registered all the same";
    EXPECT_TRUE(log->grabs.empty());
    EXPECT_EQ(press(silent), kNotHandled);

    // Setting a handler on a registered hot key grabs at once, under the id it already has.
    silent.setKeyDownHandler(note("down"));
    ASSERT_EQ(log->grabs.size(), 1u);
    EXPECT_EQ(log->grabs[0].first, silent.carbonHotKeyID());
    EXPECT_EQ(press(silent), kHandled);

    // Clearing the handler lets go of the grab while the hot key stays registered.
    silent.setKeyDownHandler({});
    EXPECT_TRUE(log->held.empty()) << "let go once it has nothing to run";

    // A default-made HotKey has no combination, so neither resuming nor setting a handler makes it
    // register or grab.
    HotKey plain;
    EXPECT_EQ(plain.carbonHotKeyID(), 0u) << "made without a combination: not registered";
    plain.setIsPaused(false);
    plain.setKeyDownHandler(note("plain"));
    EXPECT_EQ(log->grabs.size(), 1u) << "no combination, nothing to grab";
}

TEST_F(HotKeyRegistrar, ARefusedGrabIsSilentAndTheHotKeyNeverFiresFromTheDesktop)
{
    // Marks Command-T as held by another program, so the fake backend refuses that grab.
    log->takenElsewhere.push_back(KeyCombo(Key::t, ModifierFlags::command));
    HotKey hotKey(Key::t, ModifierFlags::command, note("down"));
    EXPECT_NE(hotKey.carbonHotKeyID(), 0u);
    EXPECT_TRUE(log->held.empty());
    // A refused grab leaves nothing held, so pausing has nothing to ungrab.
    hotKey.setIsPaused(true);
    EXPECT_TRUE(log->ungrabs.empty()) << "nothing to let go";
}

TEST_F(HotKeyRegistrar, HandlerMayReleaseItsOwnHotKey)
{
    std::unique_ptr<HotKey> hotKey;
    // The handler destroys the HotKey that is running it; dispatch must still return handled, and
    // the release afterwards finds no handler.
    hotKey = std::make_unique<HotKey>(Key::r, ModifierFlags::command, [&] { hotKey.reset(); });
    const uint32_t id = hotKey->carbonHotKeyID();
    EXPECT_EQ(HotKeyBackend::dispatchEvent(HotKeyBackend::signature(), id, HotKeyBackend::kindPressed), kHandled);
    EXPECT_FALSE(hotKey);
    EXPECT_EQ(HotKeyBackend::dispatchEvent(HotKeyBackend::signature(), id, HotKeyBackend::kindReleased), kNotHandled);
}

TEST_F(HotKeyRegistrar, ANewBackendTakesOverTheGrabs)
{
    HotKey hotKey(Key::y, ModifierFlags::command, note("down"));
    // Installing a second backend replays the existing grab onto the new backend's log under the
    // same id; the earlier log stays with the replaced backend.
    auto next = FakeHotKeyBackend::install();
    ASSERT_EQ(next->grabs.size(), 1u);
    EXPECT_EQ(next->grabs[0].first, hotKey.carbonHotKeyID());
}

} // namespace
