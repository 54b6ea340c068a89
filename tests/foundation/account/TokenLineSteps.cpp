/*
 * Names, writes, reads back and randomly generates the step sequences of the tokens' line, and
 * puts into words what is seen after a step. kSteps pairs each step with its printed name and a
 * drawing weight. Both nameOf and parse search that table, so describe's text parses back to the
 * same sequence. generate draws steps in proportion to the weights. describe(Seen) and differences
 * compare observations only where both sides could see.
 */
#include "TokenLineSteps.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <sstream>

namespace linemodel {

// Each of the 25 Step values appears exactly once, so every step has a name and a parsed word
// matches at most one entry. The weights sum to 62, so for example launch is drawn with chance
// 6/62.
const StepName kSteps[25] = {
    {Step::launch, "launch", 6},       {Step::signInA, "signInA", 4},       {Step::signInB, "signInB", 4},
    {Step::renewal, "renewal", 2},     {Step::signOut, "signOut", 4},       {Step::request, "request", 2},
    {Step::ctrlQ, "ctrlQ", 3},         {Step::kill, "kill", 1},             {Step::lock, "lock", 4},
    {Step::unlock, "unlock", 3},       {Step::answer, "answer", 4},         {Step::sayNo, "sayNo", 4},
    {Step::stall, "stall", 1},         {Step::goOn, "goOn", 2},             {Step::stopService, "stopService", 1},
    {Step::startService, "startService", 1}, {Step::breakService, "breakService", 1},
    {Step::removeKeyring, "removeKeyring", 1}, {Step::withdrawAccess, "withdrawAccess", 1},
    {Step::timePasses, "timePasses", 4}, {Step::recover, "recover", 2},
    {Step::halfSignInA, "halfSignInA", 2}, {Step::halfSignInB, "halfSignInB", 2},
    {Step::halfRenewal, "halfRenewal", 1}, {Step::halfSignOut, "halfSignOut", 2},
};

namespace {

// What comes between two calls of one action, at half the half steps.
const Step kBetweenSteps[] = {Step::lock, Step::kill, Step::stall, Step::stopService};

} // namespace

bool isHalf(Step step)
{
    return step == Step::halfSignInA || step == Step::halfSignInB || step == Step::halfRenewal ||
           step == Step::halfSignOut;
}

const std::vector<Step>& recoverySteps()
{
    // Built once on the first call; the returned reference stays valid for the rest of the run.
    static const std::vector<Step> steps = {
        Step::goOn,       Step::startService, Step::answer, Step::answer,     Step::answer, Step::answer,
        Step::unlock,     Step::answer,       Step::answer, Step::answer,     Step::answer, Step::timePasses,
        Step::answer,     Step::answer,       Step::answer, Step::timePasses, Step::answer, Step::answer,
        Step::answer,     Step::timePasses,   Step::answer, Step::answer,     Step::answer,
    };
    return steps;
}

const char* nameOf(Step step)
{
    for (const auto& entry : kSteps) {
        if (entry.step == step)
            return entry.name;
    }
    // Reached only for a Step value outside the enumerators, since the table lists them all.
    return "?";
}

const char* nameOf(Store store)
{
    switch (store) {
    case Store::gnomeKeyring:
        return "gnome-keyring";
    case Store::keePassXc:
        return "keepassxc";
    case Store::keePassXcConfirming:
        return "keepassxc-confirming";
    }
    return "?";
}

std::string describe(const Sequence& sequence)
{
    // For example "keepassxc: launch signInA halfRenewal", with the store's name and a colon as
    // the first word.
    std::string text = nameOf(sequence.store) + std::string(":");
    for (const Step step : sequence.steps)
        text += std::string(" ") + nameOf(step);
    return text;
}

Sequence parse(const std::string& text)
{
    Sequence sequence;
    std::istringstream words(text);
    std::string word;
    // The first word names the store. If it matches none, or the text is empty, the store keeps
    // its gnomeKeyring default.
    words >> word;
    for (const Store store : {Store::gnomeKeyring, Store::keePassXc, Store::keePassXcConfirming}) {
        if (word == nameOf(store) + std::string(":"))
            sequence.store = store;
    }
    while (words >> word) {
        bool known = false;
        for (const auto& entry : kSteps) {
            if (word == entry.name) {
                sequence.steps.push_back(entry.step);
                known = true;
            }
        }
        // An unknown word adds no step and fails the current test, naming the word; the words
        // after it are still read.
        EXPECT_TRUE(known) << word;
    }
    return sequence;
}

Sequence generate(uint64_t seed)
{
    std::mt19937_64 random(seed);
    Sequence sequence;
    // The three stores in enum order, one chosen uniformly.
    sequence.store = Store(random() % 3);
    int total = 0;
    for (const auto& entry : kSteps)
        total += entry.weight;
    // Between 4 and 31 steps, counting the leading launch.
    const size_t length = 4 + random() % 28;
    sequence.steps.push_back(Step::launch);
    while (sequence.steps.size() < length) {
        // After a half step, in half the draws the next step is one of the four between steps,
        // chosen uniformly instead of by weight. This puts something between an action's first
        // call and the rest.
        if (isHalf(sequence.steps.back()) && random() % 2 == 0) {
            sequence.steps.push_back(kBetweenSteps[random() % std::size(kBetweenSteps)]);
            continue;
        }
        // The pick lies in [0, 62). It is spent on the weights in table order until it goes
        // negative; pick 7 leaves 1 after launch, then -3 after signInA, so signInA is chosen. The
        // same seed always yields the same sequence.
        int pick = int(random() % uint64_t(total));
        for (const auto& entry : kSteps) {
            if ((pick -= entry.weight) < 0) {
                sequence.steps.push_back(entry.step);
                break;
            }
        }
    }
    return sequence;
}

std::string describe(const Seen& seen)
{
    // The user and tokens are shown only while running. The locked state, the items and the owed
    // count are shown only when known.
    std::string text = seen.running ? "running" : "not running";
    if (seen.running) {
        text += seen.user.empty() ? ", signed out" : ", signed in as " + seen.user;
        if (!seen.user.empty())
            text += seen.pending ? " (tokens to come)" : " (" + seen.token + ", " + seen.refresh + ")";
    }
    if (seen.dialogs.empty())
        text += ", no dialog";
    for (const auto& dialog : seen.dialogs)
        text += ", dialog " + dialog + (dialog == seen.dialog && seen.dialogs.size() > 1 ? " (over the others)" : "");
    if (seen.locked)
        text += *seen.locked ? ", locked" : ", open";
    if (seen.items) {
        text += ", holds";
        for (const auto& [key, secret] : *seen.items)
            text += " " + key + "=" + secret;
        text += seen.items->empty() ? " nothing" : "";
    }
    if (seen.owed)
        text += ", the quit owes " + std::to_string(*seen.owed);
    return text;
}

std::string differences(const Seen& expected, const Seen& actual)
{
    std::string text;
    // Each differing member adds "what: want / got", and the entries are joined by "; ".
    const auto differ = [&](const std::string& what, const std::string& want, const std::string& got) {
        if (want != got)
            text += (text.empty() ? "" : "; ") + what + ": " + want + " / " + got;
    };
    differ("running", expected.running ? "yes" : "no", actual.running ? "yes" : "no");
    if (expected.running && actual.running) {
        differ("signed in as", expected.user, actual.user);
        // Compared only when the expected side has no calls on their way. Where it expects some,
        // any actual value passes.
        if (!expected.callsOnTheirWay)
            differ("calls on their way", "none", actual.callsOnTheirWay ? "some" : "none");
        // Pending is compared only for the same signed-in user. The token values are compared only
        // when neither side is still waiting for them.
        if (!expected.user.empty() && expected.user == actual.user) {
            differ("tokens to come", expected.pending ? "yes" : "no", actual.pending ? "yes" : "no");
            if (!expected.pending && !actual.pending) {
                differ("access token", expected.token, actual.token);
                differ("refresh token", expected.refresh, actual.refresh);
            }
        }
    }
    const auto shown = [](const std::vector<std::string>& dialogs) {
        std::string list;
        for (const auto& dialog : dialogs)
            list += (list.empty() ? "" : " and ") + dialog;
        return list.empty() ? std::string("none") : list;
    };
    // Always compared, in order, as names joined by " and ", or "none" for an empty list.
    differ("dialogs", shown(expected.dialogs), shown(actual.dialogs));
    // The optional members are compared only when both sides hold a value.
    if (expected.locked && actual.locked)
        differ("locked", *expected.locked ? "yes" : "no", *actual.locked ? "yes" : "no");
    if (expected.items && actual.items) {
        const auto held = [](const std::map<std::string, std::string>& items) {
            std::string list;
            for (const auto& [key, secret] : items)
                list += (list.empty() ? "" : " ") + key + "=" + secret;
            return list.empty() ? std::string("nothing") : list;
        };
        differ("the store holds", held(*expected.items), held(*actual.items));
    }
    if (expected.owed && actual.owed)
        differ("the quit owes", std::to_string(*expected.owed), std::to_string(*actual.owed));
    return text;
}

} // namespace linemodel
