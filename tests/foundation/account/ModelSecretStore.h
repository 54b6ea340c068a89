#pragma once

#include "foundation/account/SecretStore.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace linemodel {

// A secret service in memory that behaves, in the states that matter to the tokens' line,
// as the desktop's do, through the keychain library and through the store's own search and
// deletion (the service's Delete and its prompt):
// - gnome-keyring: a write into a locked collection (or with no default one), or a read
//   of an item a locked collection holds, brings its unlock (or new-keyring) prompt, which
//   the test answers or dismisses (a read of an item that is not there asks nothing and
//   says "not found"); a read whose prompt was dismissed says "not found"; a deletion
//   never prompts, and from a
//   locked collection deletes nothing (an error); its search shows locked items.
// - KeePassXC: its locked database's items are hidden from the search; a write into it
//   brings its unlock dialog, a read finds nothing (the library's read searches first).
//   With its defaults (`confirms`) it also unlocks before a search (the search of a locked
//   database brings the unlock dialog, and finds nothing when it is dismissed; while an
//   unlock dialog is up, the library's read waits for its answer, as a write always does,
//   but the store's own search does not); access to
//   an item is granted per client, a client being one process: an item this process did
//   not write or was not granted shows locked to it, and its read or a write that replaces
//   it brings the access dialog (the write's also without its defaults, for an item of an
//   earlier process); each deletion asks its user (declined: the prompt
//   dismissed, the item stays), whether or not the item was granted. Its database does not
//   lock while any of its dialogs is up (a lock asked meanwhile over D-Bus does nothing).
// A read of an item that the process still waits for joins that read (as the desktop's
// store does), and gets its answer.
// The service itself may run, be started on demand, be missing, fail to start, or stall
// (answering nothing until it goes on). KeePassXC is never started on demand: quit, it is
// missing until its user starts it again, with its database locked. Calls wait in the order they were made, and the
// call behind a prompt or dialog waits for the user. The keychain library runs one job (a
// read, write or removal) at a time for its process: each waits until the one before it has
// ended, a dialog's answer included; the store's own search, deletion and questions go past. gnome-keyring shows its prompts one at
// a time; KeePassXC answers the service's calls while a dialog is up and opens the next
// dialog at once, over it (the newest takes the user's answer, those below wait), but its
// unlock dialogs one after the other (one for each call that waits for the database), and
// its access dialogs too.
class ModelSecretStore : public SecretStore {
public:
    enum class Kind { gnomeKeyring, keePassXc };
    enum class Service { running, onDemand, missing, failsToStart };
    enum class Dialog { unlock, newKeyring, deleteEntry, access };

    explicit ModelSecretStore(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    Service service = Service::running;
    bool stalled = false;
    bool hasDefault = true;
    bool locked = false;
    // KeePassXC's defaults: it asks before a deletion and before a client's first read of
    // an item, and unlocks before a search.
    bool confirms = false;
    struct Stored {
        std::string value;
        bool granted = true; // this process may read it (KeePassXC's per-client access)
        bool mine = true;    // this process wrote it, or was allowed to replace it
    };
    std::map<std::string, Stored> items;

    // What the user sees and did, by the action each call serves. A call made while the
    // store answers another serves what that one served (the next step of the same work: a
    // removal's deletion after its search, a read's search after the read, the line's next
    // call after its last), and one made at any other time serves `action`, the user's
    // action (or the line's own check) under way. One exception: the first request the
    // line starts for an action that asked while another request was on its way (see
    // queuedBehind()).
    int action = 0;
    // How many writes and removals the tokens' line of the running process has started
    // (each request's first call reaches the store within its start).
    std::function<int()> lineRequestsMade;
    // A user's action asked the line while its request `behind` was on its way, and the
    // line started nothing: the line's next request, if that request's answer starts it, is
    // the action's own first call (any other next request is not: the action's asking ended
    // without one). A removal asked while a removal is on its way is that removal: from now
    // on its calls, and the dialogs up for them, serve the newer action.
    void queuedBehind(int forAction, int behind, bool removal);
    // Its user opened the store by hand (or made it whole), an action of their own: what
    // each work on its way goes on to do answers that, not the action that began the work,
    // and each stays apart from the others (a new action for each). The dialogs up stay
    // those of the actions that asked.
    void resumedByHand();
    struct Shown {
        Dialog dialog;
        int action;
        std::optional<bool> answer; // true: answered or confirmed; false: dismissed or declined
        bool closed = false;        // its client ended, or it was no longer needed
        bool appeared = false;
        bool stale = false;         // its keyring was deleted under it: it stays up, and its answer does nothing
    };
    std::vector<Shown> shown;
    // What the user saw and said, in order: a dialog of an action appeared, or was said no to.
    struct Event {
        bool appeared; // false: dismissed or declined
        int action;
        Dialog dialog;
    };
    std::vector<Event> events;
    // Since the mark (the current sign-in): some call reached a service that answers;
    // some write's answer the application heard came from the bus for want of a service.
    bool answeredSinceMark = false;
    bool noServiceSinceMark = false;

    // The dialog on screen that takes the user's answer, if any.
    const Shown* dialogUp() const;
    // Every dialog on screen, oldest first.
    std::vector<Dialog> dialogsShown() const;
    // The user answers the dialog on screen (unlock, make the keyring, delete, allow) or
    // dismisses it (cancel, decline, deny); nothing when none is up.
    void answerDialog(bool yes);
    // The database is locked (by its user, or when idle): KeePassXC's not while any of its
    // dialogs is up.
    void lock();
    // Its user deletes the default keyring with what it holds (gnome-keyring): the prompts
    // to unlock it still to come go with it; the one on screen stays up, and its answer does
    // nothing. The calls that waited for it get no answer (the store gives them up).
    void removeKeyring();
    // gnome-keyring's daemon ends: the calls it had get no answer (the store gives up the
    // keychain library's running job and its own questions), its prompts go, and the jobs the
    // library still queues behind go on with the daemon the bus starts for them.
    void daemonEnded();
    // KeePassXC's grants to the client end (with the client's process, or KeePassXC's): an
    // item is no longer the client's own, and with its defaults no longer granted.
    void grantsEnd();
    // Its user opens the keyring or database by hand (gnome-keyring's user makes a new
    // default keyring where there is none). gnome-keyring's unlock or new-keyring prompt on
    // screen goes with it, as the user did what it asked for; KeePassXC's unlock dialog
    // for a client's call stays up over the open database, and the call waits for its answer.
    void unlockByHand();
    // Carries out every call that can go now; true when anything happened.
    bool pump();
    // Time passes: reads and questions past their limit are told so.
    void timePasses();
    // The process that made the calls ended: its grants end, and its prompts go but for an
    // unlock prompt or dialog, which stays up (gnome-keyring's too), a yes to it opening the
    // keyring or database. What a stalled service holds of it is lost (gnome-keyring holds
    // only its questions: a write's first call asks the collection's state); KeePassXC's
    // deletion dialog stays up, and a yes to it still deletes the item.
    void processEnded();
    // The process stops between two calls of one action: once armed, the first write or
    // search reaches the service, and every call made after it stays in the process until
    // released (a lock, a stall or the process's end may come first: its end loses them).
    void holdAfterFirstCall();
    void releaseHeld();
    bool holding() const { return m_holding; }
    // Calls on their way (not answered yet).
    size_t pending() const { return m_calls.size(); }
    // Calls of the running process on their way (its own, held back or sent).
    size_t pendingOfTheProcess() const;
    // The service answers a call: not missing, not failing, not stalled.
    bool answering() const { return (service == Service::running || service == Service::onDemand) && !stalled; }

    void writeLater(const std::string& key, const std::string& secret, std::function<void(Result)> done) override;
    void defaultCollectionLater(std::function<void(Collection)> done) override;

protected:
    void serviceOwnedLater(std::function<void(bool)> done) override { done(service == Service::running); }
    void serviceActivatableLater(std::function<void(bool)> done) override
    {
        done(service == Service::onDemand || service == Service::failsToStart);
    }
    void startServiceLater(std::function<void(bool)> done) override;
    void readItemLater(const std::string& key, std::function<void(Result, const std::string&)> done) override;
    void removeItemLater(const std::string& key, std::function<void(Result)> done) override;
    void findItemLater(const std::string& key, std::function<void(Presence)> done) override;
    void deleteFoundLater(const std::string& key, std::function<void(Result)> done) override;

private:
    enum class Op { write, read, remove, search, deleteFound, collection };
    struct Call {
        Op op = Op::collection;
        std::string key;
        std::string value;
        int action = 0;
        int request = 0;                 // the line's request it is part of (0: none, as a read)
        bool orphan = false;             // its process has ended
        std::optional<size_t> dialog;    // index in `shown` of the dialog it waits for
        bool timedOut = false;           // its asker was told already
        bool givenUp = false;            // its prompt cannot complete: answered Unavailable
        std::function<void(Result, const std::string&)> done;
        std::function<void(Presence)> found;
        std::function<void(Collection)> collection;
    };
    Call newCall(Op op, const std::string& key, const std::string& value);
    // A job of the keychain library (one at a time for the running process).
    static bool libraryJob(const Call& call)
    {
        return !call.orphan && (call.op == Op::write || call.op == Op::read || call.op == Op::remove);
    }
    // Hands the call's answer to its asker: what the asker calls meanwhile serves the same work.
    void deliver(const Call& call, const std::function<void()>& answer) { deliver(call.action, call.request, answer); }
    void deliver(int forAction, int request, const std::function<void()>& answer);
    void add(Call call);
    // Carries out the call at the front, if it can go; false when it waits.
    bool carryOut(Call& call, bool& finished);
    // Opens the dialog the call waits for; it appears once those before it are gone.
    size_t ask(Dialog dialog, int action);
    // The next dialog in line appears (one not needed any more closes at once).
    void showNext();

    Kind m_kind;
    // The work of the call being answered (its action and line request), while it is.
    struct Work {
        int action;
        int request;
    };
    std::optional<Work> m_answering;
    int m_requestsSeen = 0;
    struct Queued {
        int action;
        int behind;
    };
    std::optional<Queued> m_queued;
    std::deque<Call> m_calls;
    bool m_holding = false;
    int m_firstCallsSinceArmed = 0;
    std::deque<Call> m_held;
};

} // namespace linemodel
