#include "ModelSecretStore.h"

#include <utility>

namespace linemodel {

const ModelSecretStore::Shown* ModelSecretStore::dialogUp() const
{
    const Shown* up = nullptr;
    for (const auto& dialog : shown) {
        if (dialog.answer || dialog.closed)
            continue;
        if (m_kind == Kind::gnomeKeyring)
            return dialog.appeared ? &dialog : nullptr;
        // KeePassXC's newest dialog is over the others and takes the user's answer.
        if (dialog.appeared)
            up = &dialog;
    }
    return up;
}

std::vector<ModelSecretStore::Dialog> ModelSecretStore::dialogsShown() const
{
    std::vector<Dialog> up;
    for (const auto& dialog : shown) {
        if (!dialog.answer && !dialog.closed && dialog.appeared)
            up.push_back(dialog.dialog);
    }
    return up;
}

size_t ModelSecretStore::ask(Dialog dialog, int forAction)
{
    shown.push_back({dialog, forAction, std::nullopt});
    showNext();
    return shown.size() - 1;
}

void ModelSecretStore::showNext()
{
    for (auto& dialog : shown) {
        if (dialog.answer || dialog.closed)
            continue;
        // gnome-keyring shows one prompt at a time; KeePassXC opens each dialog at once,
        // over those already up, but its unlock and access dialogs each one after the other.
        if (dialog.appeared) {
            if (m_kind == Kind::gnomeKeyring)
                return;
            continue;
        }
        if (dialog.dialog == Dialog::access || dialog.dialog == Dialog::unlock) {
            bool sameUp = false;
            for (const auto& other : shown)
                sameUp = sameUp || (other.dialog == dialog.dialog && other.appeared && !other.answer && !other.closed);
            if (sameUp)
                continue;
        }
        // A prompt to unlock what is open by now is not shown.
        if (dialog.dialog == Dialog::unlock && hasDefault && !locked) {
            dialog.answer = true;
            continue;
        }
        dialog.appeared = true;
        events.push_back({true, dialog.action, dialog.dialog});
        if (m_kind == Kind::gnomeKeyring)
            return;
    }
}

void ModelSecretStore::lock()
{
    // KeePassXC does not lock under any of its dialogs (its deletion's, its unlock's, its
    // access request): the lock asked meanwhile is dropped.
    if (m_kind == Kind::keePassXc && !dialogsShown().empty())
        return;
    locked = true;
}

void ModelSecretStore::removeKeyring()
{
    hasDefault = false;
    locked = false;
    items.clear();
    for (size_t i = 0; i < shown.size(); ++i) {
        Shown& dialog = shown[i];
        if (dialog.dialog != Dialog::unlock || dialog.answer || dialog.closed)
            continue;
        if (!dialog.appeared) {
            dialog.closed = true;
            continue;
        }
        dialog.stale = true;
        for (Call& call : m_calls) {
            if (call.dialog == i)
                call.givenUp = true;
        }
    }
    showNext();
}

void ModelSecretStore::daemonEnded()
{
    stalled = false;
    for (Shown& dialog : shown)
        dialog.closed = dialog.closed || !dialog.answer;
    bool libraryJobBefore = false;
    for (Call& call : m_calls) {
        if (libraryJob(call) && std::exchange(libraryJobBefore, true))
            continue;
        call.givenUp = true;
    }
    showNext();
}

void ModelSecretStore::unlockByHand()
{
    // Nobody opens a keyring whose daemon cannot start, or the database of a KeePassXC that
    // does not run; one started again starts locked.
    if (service == Service::missing || service == Service::failsToStart)
        return;
    // A keyring manager's request starts a stopped daemon on demand.
    if (service == Service::onDemand)
        service = Service::running;
    if (const Shown* up = dialogUp(); m_kind == Kind::gnomeKeyring && up != nullptr && up->dialog == Dialog::unlock) {
        // The password typed into the prompt of a keyring deleted meanwhile opens nothing.
        const bool stale = up->stale;
        answerDialog(true);
        if (stale)
            return;
    }
    // With no default keyring its user makes one in a keyring manager: at the new-keyring
    // prompt already up, else at the one the manager's own request brings (answered at once).
    if (m_kind == Kind::gnomeKeyring && !hasDefault) {
        if (const Shown* up = dialogUp(); up != nullptr && up->dialog == Dialog::newKeyring)
            answerDialog(true);
        hasDefault = true;
    }
    locked = false;
}

void ModelSecretStore::answerDialog(bool yes)
{
    const Shown* up = dialogUp();
    if (up == nullptr)
        return;
    Shown& dialog = shown[size_t(up - shown.data())];
    dialog.answer = yes;
    if (!yes)
        events.push_back({false, dialog.action, dialog.dialog});
    if (dialog.stale) {
        showNext();
        return;
    }
    if (yes && dialog.dialog == Dialog::unlock)
        locked = false;
    if (yes && dialog.dialog == Dialog::newKeyring) {
        hasDefault = true;
        locked = false;
    }
    showNext();
}

ModelSecretStore::Call ModelSecretStore::newCall(Op op, const std::string& key, const std::string& value)
{
    Call call;
    call.op = op;
    call.key = key;
    call.value = value;
    // The next step of the work being answered, or of the action under way.
    call.action = m_answering ? m_answering->action : action;
    call.request = m_answering ? m_answering->request : 0;
    const int made = lineRequestsMade ? lineRequestsMade() : 0;
    if (made != m_requestsSeen) {
        // The line's new request: queued by an action behind the request just answered, it
        // is that action's first call.
        m_requestsSeen = made;
        call.request = made;
        if (m_queued && m_queued->behind > 0 && m_answering && m_answering->request == m_queued->behind)
            call.action = m_queued->action;
        m_queued.reset();
    } else if (op == Op::read) {
        // A read is no request of the line, wherever it is made.
        call.request = 0;
    }
    return call;
}

void ModelSecretStore::queuedBehind(int forAction, int behind, bool removal)
{
    m_queued = Queued{forAction, behind};
    if (!removal)
        return;
    std::vector<Call*> ofRequest;
    bool removing = false;
    for (auto* calls : {&m_calls, &m_held}) {
        for (Call& call : *calls) {
            if (call.request != behind || call.orphan || call.timedOut)
                continue;
            ofRequest.push_back(&call);
            // A write is a request's only call; a removal's are questions and a deletion.
            removing = removing || call.op != Op::write;
        }
    }
    if (!removing)
        return;
    for (Call* call : ofRequest) {
        call->action = forAction;
        if (call->dialog && !shown[*call->dialog].answer && !shown[*call->dialog].closed)
            shown[*call->dialog].action = forAction;
    }
}

void ModelSecretStore::resumedByHand()
{
    std::map<int, int> renamed;
    for (auto* calls : {&m_calls, &m_held}) {
        for (Call& call : *calls) {
            const auto [it, added] = renamed.try_emplace(call.action, 0);
            if (added)
                it->second = ++action;
            call.action = it->second;
        }
    }
}

void ModelSecretStore::deliver(int forAction, int request, const std::function<void()>& answer)
{
    const auto outer = std::exchange(m_answering, Work{forAction, request});
    answer();
    m_answering = outer;
}

void ModelSecretStore::add(Call call)
{
    // The calls of one process reach the service in the order they were made.
    const bool itemsFirstCall = call.op == Op::write || call.op == Op::search;
    if (!m_held.empty() || (m_holding && itemsFirstCall && m_firstCallsSinceArmed++ > 0)) {
        m_held.push_back(std::move(call));
        return;
    }
    m_calls.push_back(std::move(call));
}

void ModelSecretStore::holdAfterFirstCall()
{
    m_holding = true;
    m_firstCallsSinceArmed = 0;
}

void ModelSecretStore::releaseHeld()
{
    m_holding = false;
    while (!m_held.empty()) {
        m_calls.push_back(std::move(m_held.front()));
        m_held.pop_front();
    }
}

void ModelSecretStore::writeLater(const std::string& key, const std::string& secret, std::function<void(Result)> done)
{
    Call call = newCall(Op::write, key, secret);
    call.done = [done = std::move(done)](Result result, const std::string&) { done(result); };
    add(std::move(call));
}

void ModelSecretStore::removeItemLater(const std::string& key, std::function<void(Result)> done)
{
    Call call = newCall(Op::remove, key, {});
    call.done = [done = std::move(done)](Result result, const std::string&) { done(result); };
    add(std::move(call));
}

void ModelSecretStore::readItemLater(const std::string& key, std::function<void(Result, const std::string&)> done)
{
    // The desktop's store joins a read of the same item that its process still waits for
    // (at a dialog, its first asker told already when its time passed) rather than asking
    // again: the new asker gets that read's answer.
    for (Call& pending : m_calls) {
        if (pending.op != Op::read || pending.key != key || pending.orphan)
            continue;
        if (pending.timedOut || !pending.done) {
            pending.done = std::move(done);
            pending.timedOut = false;
        } else {
            pending.done = [first = std::move(pending.done), next = std::move(done)](Result result,
                                                                                 const std::string& secret) {
                first(result, secret);
                next(result, secret);
            };
        }
        return;
    }
    Call call = newCall(Op::read, key, {});
    call.done = std::move(done);
    add(std::move(call));
}

void ModelSecretStore::findItemLater(const std::string& key, std::function<void(Presence)> done)
{
    Call call = newCall(Op::search, key, {});
    call.found = std::move(done);
    add(std::move(call));
}

void ModelSecretStore::deleteFoundLater(const std::string& key, std::function<void(Result)> done)
{
    Call call = newCall(Op::deleteFound, key, {});
    call.done = [done = std::move(done)](Result result, const std::string&) { done(result); };
    add(std::move(call));
}

void ModelSecretStore::defaultCollectionLater(std::function<void(Collection)> done)
{
    Call call = newCall(Op::collection, {}, {});
    call.collection = std::move(done);
    add(std::move(call));
}

void ModelSecretStore::startServiceLater(std::function<void(bool)> done)
{
    if (service == Service::onDemand)
        service = Service::running;
    done(service == Service::running);
}

bool ModelSecretStore::carryOut(Call& call, bool& finished)
{
    finished = false;
    Result result = Result::Unavailable;
    std::string secret;
    Presence presence = Presence::unknown;
    Collection collection = Collection::unknown;
    const bool gnome = m_kind == Kind::gnomeKeyring;
    if (call.givenUp) {
        // The store gave it up: its asker is told there was no answer.
    } else if (service == Service::missing || service == Service::failsToStart) {
        // The bus answers at once: nobody there, or the program did not start.
        noServiceSinceMark = noServiceSinceMark || (!call.orphan && call.op == Op::write);
    } else {
        if (stalled)
            return false;
        service = Service::running;
        answeredSinceMark = true;
        // A call that brought a dialog waits for its answer, whatever opened the store
        // meanwhile (KeePassXC's unlock dialog stays over a database opened from its
        // window); an unlock dismissed leaves the store as closed to the call as it was.
        if (call.dialog && !shown[*call.dialog].closed && !shown[*call.dialog].answer)
            return false;
        const bool unlockDismissed = call.dialog && shown[*call.dialog].dialog == Dialog::unlock &&
                                     (shown[*call.dialog].closed || shown[*call.dialog].answer == false);
        const bool lockedToCall = locked || unlockDismissed;
        // A write or read into what is locked (or a keyring to be made) waits for the user;
        // a read unlocked through its dialog may then bring the access dialog.
        const auto waitFor = [&](Dialog dialog) -> std::optional<bool> {
            if (!call.dialog || (shown[*call.dialog].dialog != dialog && shown[*call.dialog].answer == true)) {
                if (call.orphan)
                    return false;
                call.dialog = ask(dialog, call.action);
            }
            const Shown& asked = shown[*call.dialog];
            if (asked.closed)
                return false;
            if (!asked.answer)
                return std::nullopt;
            return *asked.answer;
        };
        // KeePassXC takes no write while its unlock dialog is up (one a client that has gone
        // left too), and with its defaults no read through the keychain library either, even
        // over a database opened by hand meanwhile: the call waits for the dialog's answer.
        // The store's own search and deletion go on.
        const bool behindUnlock = call.op == Op::write || (confirms && call.op == Op::read);
        if (!gnome && !call.dialog && behindUnlock) {
            for (size_t i = 0; i < shown.size(); ++i) {
                if (shown[i].dialog == Dialog::unlock && shown[i].appeared && !shown[i].answer && !shown[i].closed) {
                    call.dialog = i;
                    return false;
                }
            }
        }
        const auto it = items.find(call.key);
        const bool there = it != items.end();
        switch (call.op) {
        case Op::write: {
            std::optional<bool> open = true;
            if (!hasDefault)
                open = gnome ? waitFor(Dialog::newKeyring) : std::optional<bool>(false);
            else if (lockedToCall)
                open = waitFor(Dialog::unlock);
            if (!open)
                return false;
            if (*open && hasDefault && !lockedToCall) {
                // KeePassXC asks its user before a client replaces an item it was not
                // granted (without its defaults: one an earlier process wrote); denied, the
                // item stays as it was.
                if (const auto old = items.find(call.key);
                    !gnome && old != items.end() && !old->second.mine && (!confirms || !old->second.granted)) {
                    const auto allowed = waitFor(Dialog::access);
                    if (!allowed)
                        return false;
                    if (!*allowed)
                        break;
                }
                items[call.key] = {call.value, true, true};
                result = Result::Ok;
            }
            break;
        }
        case Op::read: {
            // The library's read searches first: KeePassXC without its unlock before a
            // search finds nothing in its locked database, and asks nothing.
            // gnome-keyring: the library unlocks only what its search found, so a read of an
            // item that is not there brings no prompt and says "not found".
            std::optional<bool> open = true;
            if (hasDefault && lockedToCall)
                open = (!gnome && !confirms) || (gnome && !there && !call.dialog) ? std::optional<bool>(false)
                                                                                  : waitFor(Dialog::unlock);
            if (!open)
                return false;
            // KeePassXC asks its user before this client's first read of an item.
            if (*open && !gnome && confirms && hasDefault && !lockedToCall && there && !it->second.granted) {
                const auto allowed = waitFor(Dialog::access);
                if (!allowed)
                    return false;
                const auto still = items.find(call.key);
                if (*allowed && still != items.end())
                    still->second.granted = true;
            }
            const auto now = items.find(call.key);
            // The keychain library says "not found" for what it could not unlock.
            result = Result::NotFound;
            if (*open && hasDefault && !lockedToCall && now != items.end() && now->second.granted) {
                result = Result::Ok;
                secret = now->second.value;
            }
            break;
        }
        case Op::remove: {
            // The library deletes only what the search shows this client unlocked, and says
            // done anyway (made only where the service offers no search).
            if (hasDefault && !locked && there && it->second.granted)
                items.erase(call.key);
            result = Result::Ok;
            break;
        }
        case Op::deleteFound: {
            // The store's own search and the service's Delete of what it found: nothing
            // found (a locked database hides its items) is no answer on the item.
            if (!call.dialog) {
                const bool found = there && !(!gnome && locked);
                if (!found) {
                    result = Result::Unavailable;
                    break;
                }
                if (locked) {
                    // gnome-keyring: a locked item is not deleted.
                    result = Result::Unavailable;
                    break;
                }
                call.value = it->second.value;
            }
            if (!gnome && confirms) {
                const auto confirmed = waitFor(Dialog::deleteEntry);
                if (!confirmed)
                    return false;
                if (!*confirmed) {
                    result = Result::Kept;
                    break;
                }
            }
            // The entry the search found goes; one written in its place since (while its
            // dialog was up) is another entry, and stays.
            if (const auto now = items.find(call.key); now != items.end() && now->second.value == call.value)
                items.erase(now);
            result = Result::Ok;
            break;
        }
        case Op::search:
            // KeePassXC with its defaults unlocks before a search of its locked database.
            if (!gnome && confirms && hasDefault && lockedToCall) {
                const auto unlocked = waitFor(Dialog::unlock);
                if (!unlocked)
                    return false;
            }
            if (!there || (!gnome && lockedToCall))
                presence = Presence::absent;
            else if (locked || !it->second.granted)
                presence = Presence::locked;
            else
                presence = Presence::unlocked;
            break;
        case Op::collection:
            collection = !hasDefault ? Collection::none : locked ? Collection::locked : Collection::open;
            break;
        }
    }
    finished = true;
    // A call carried out without its dialog's answer takes the dialog away: nothing waits
    // for it any more (but for a prompt whose keyring was deleted, which stays up).
    if (call.dialog && !shown[*call.dialog].answer && !shown[*call.dialog].closed && !shown[*call.dialog].stale) {
        shown[*call.dialog].closed = true;
        showNext();
    }
    if (call.orphan || call.timedOut)
        return true;
    deliver(call, [&] {
        if (call.done)
            call.done(result, secret);
        if (call.found)
            call.found(presence);
        if (call.collection)
            call.collection(collection);
    });
    return true;
}

bool ModelSecretStore::pump()
{
    bool any = false;
    for (bool moved = true; moved;) {
        moved = false;
        // The keychain library runs one job at a time for its process: its read, write or
        // removal goes only once the process's job before it has ended (whatever that one
        // waits for, a dialog included). The store's own calls on the bus go past it.
        bool libraryJobBefore = false;
        for (size_t i = 0; i < m_calls.size(); ++i) {
            if (libraryJob(m_calls[i]) && std::exchange(libraryJobBefore, true))
                continue;
            Call call = std::move(m_calls[i]);
            m_calls.erase(m_calls.begin() + long(i));
            bool finished = false;
            // Its answer may make new calls: they join the line behind it.
            const bool went = carryOut(call, finished);
            if (!finished) {
                m_calls.insert(m_calls.begin() + long(i), std::move(call));
                continue;
            }
            any = moved = went;
            break;
        }
    }
    return any;
}

size_t ModelSecretStore::pendingOfTheProcess() const
{
    size_t count = m_held.size();
    for (const Call& call : m_calls)
        count += call.orphan || call.timedOut ? 0 : 1;
    return count;
}

void ModelSecretStore::timePasses()
{
    std::vector<std::function<void()>> told;
    for (auto it = m_calls.begin(); it != m_calls.end();) {
        Call& call = *it;
        const bool question = call.op == Op::read || call.op == Op::search || call.op == Op::collection;
        if (!question || call.timedOut || call.orphan) {
            ++it;
            continue;
        }
        const auto tell = [this, forAction = call.action, request = call.request](std::function<void()> answer) {
            return [this, forAction, request, answer = std::move(answer)] { deliver(forAction, request, answer); };
        };
        if (call.done)
            told.push_back(tell([done = call.done] { done(Result::Unavailable, {}); }));
        if (call.found)
            told.push_back(tell([found = call.found] { found(Presence::unknown); }));
        if (call.collection)
            told.push_back(tell([collection = call.collection] { collection(Collection::unknown); }));
        // A read still waiting for its prompt stays; the stalled service's questions go.
        if (call.dialog) {
            call.timedOut = true;
            ++it;
        } else {
            it = m_calls.erase(it);
        }
    }
    for (auto& tell : told)
        tell();
}

void ModelSecretStore::grantsEnd()
{
    if (m_kind != Kind::keePassXc)
        return;
    for (auto& [key, item] : items) {
        item.granted = !confirms;
        item.mine = false;
    }
}

void ModelSecretStore::processEnded()
{
    // KeePassXC grants access to a client, which ends with its process.
    grantsEnd();
    // What it had not sent yet ends with it, and so does its line.
    m_requestsSeen = 0;
    m_queued.reset();
    m_held.clear();
    m_holding = false;
    for (auto it = m_calls.begin(); it != m_calls.end();) {
        Call& call = *it;
        // KeePassXC's "delete entry?" stays up after its client has gone, and its answer
        // still counts.
        if (m_kind == Kind::keePassXc && call.op == Op::deleteFound && call.dialog && !shown[*call.dialog].answer &&
            !shown[*call.dialog].closed) {
            call.orphan = true;
            call.done = nullptr;
            ++it;
            continue;
        }
        // An unlock dialog or prompt stays up too (KeePassXC's and gnome-keyring's alike), and
        // a yes to it opens the database or keyring; what its client was to do after it is gone.
        const bool staysUp = call.dialog && shown[*call.dialog].dialog == Dialog::unlock;
        if (call.dialog && !staysUp)
            shown[*call.dialog].closed = !shown[*call.dialog].answer.has_value() || shown[*call.dialog].closed;
        // KeePassXC drops a call whose client has gone (it answers each call for its
        // client's process). What a stalled gnome-keyring holds of the process is never a
        // change: a write asks the collection's state before the library's write goes, and
        // the library's removal searches first; the change would have come after the answer.
        it = m_calls.erase(it);
    }
    showNext();
}

} // namespace linemodel
