#pragma once

// The steps of the tokens' line's sequences, shared by the model of the secret store and
// the runs against the real services: what a user does with the application, what the
// store does or its user does to it, how a sequence is written and read back, and the
// seeded generator.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace linemodel {

enum class Step {
    // What the user does with the application.
    launch, signInA, signInB, renewal, signOut, request, ctrlQ, kill,
    // The same actions, with the process stopped after their first call: the next step
    // comes before their other calls reach the store (or, at a kill, instead).
    halfSignInA, halfSignInB, halfRenewal, halfSignOut,
    // What the store does, or its user does to it.
    lock, unlock, answer, sayNo, stall, goOn, stopService, startService, breakService, removeKeyring,
    withdrawAccess, timePasses, recover,
};

struct StepName {
    Step step;
    const char* name;
    int weight;
};
extern const StepName kSteps[25];

bool isHalf(Step step);
// What `recover` is made of, one real action at a time, as a user makes the store whole: the
// stopped service goes on and is started, every dialog up is answered yes (one at a time,
// the one over the others first; an access request so grants the item), the keyring or
// database is opened by hand, and the line's repeats come, each dialog they bring answered.
// An answer with no dialog up does nothing.
const std::vector<Step>& recoverySteps();
const char* nameOf(Step step);

// Which service the sequence runs against.
enum class Store { gnomeKeyring, keePassXc, keePassXcConfirming };
const char* nameOf(Store store);

struct Sequence {
    Store store = Store::gnomeKeyring;
    std::vector<Step> steps;
};

// "keepassxc-confirming: launch signInA ...", as printed and as replayed.
std::string describe(const Sequence& sequence);
// A word that names no step fails the test that reads it.
Sequence parse(const std::string& text);
Sequence generate(uint64_t seed);

// What can be seen after a step: the application's state, the dialog on screen, and what
// the store holds as its own tools read it.
struct Seen {
    bool running = false;
    // While running: the signed-in user (empty when signed out), whether the tokens are
    // still to come from the store, and else the tokens its requests carry.
    std::string user;
    bool pending = false;
    std::string token;
    std::string refresh;
    // While running: whether the line has calls on their way. Where the model has none, the
    // real process's are answered in their own time, and the step is over once they are.
    bool callsOnTheirWay = false;
    // The password manager's dialogs on screen ("unlock", "newKeyring", "deleteEntry",
    // "access"), in the order of their names, and the one that takes the user's answer
    // (empty when none is up).
    std::vector<std::string> dialogs;
    std::string dialog;
    // Whether the store's default collection is locked; unknown while the service does not
    // answer.
    std::optional<bool> locked;
    // The application's items (key, secret), where they can be read.
    std::optional<std::map<std::string, std::string>> items;
    // After a Ctrl+Q: what the quit's line says the store still owes (TokenCallLine::Owed).
    std::optional<int> owed;
};
std::string describe(const Seen& seen);
// How the second differs from the first, in words; empty when they agree. What one of them
// could not see is not compared.
std::string differences(const Seen& expected, const Seen& actual);

// Runs the sequence against the model of the secret store from a fresh home, telling what
// can be seen after each step (the step's index); the rule the model saw broken, if any.
std::optional<std::string> runModelSeeing(const Sequence& sequence,
                                          const std::function<void(size_t, const Seen&)>& seen);

} // namespace linemodel
