#include "foundation/account/TokenCallLine.h"

#include "foundation/log/LogHelper.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// The open-collection check before calls that had no definite answer go again: first
// after a few seconds (a user who dismissed the unlock prompt and unlocks by hand), then
// less and less often.
constexpr std::chrono::milliseconds kFirstRetryDelay = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kLongestRetryDelay = std::chrono::minutes(5);

} // namespace

TokenCallLine::TokenCallLine(std::shared_ptr<SecretStore> store, std::vector<std::string> keys)
    : m_store(std::move(store))
    , m_firstRetryDelay(kFirstRetryDelay)
    , m_longestRetryDelay(kLongestRetryDelay)
    , m_retryDelay(kFirstRetryDelay)
{
    for (auto& key : keys)
        m_items[std::move(key)];
}

TokenCallLine::~TokenCallLine()
{
    // Once the application has ended, so has the timer.
    if (QCoreApplication::instance() != nullptr)
        delete m_retryTimer;
}

void TokenCallLine::setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    m_firstRetryDelay = first;
    m_longestRetryDelay = longest;
    m_retryDelay = first;
}

void TokenCallLine::hold(const std::map<std::string, std::string>& values)
{
    std::map<std::string, std::optional<std::string>> wanted;
    for (const auto& [key, value] : values)
        wanted[key] = value;
    want(wanted);
}

void TokenCallLine::removeAll()
{
    std::map<std::string, std::optional<std::string>> wanted;
    for (const auto& [key, item] : m_items)
        wanted[key] = std::nullopt;
    want(wanted);
}

void TokenCallLine::removeAllOnceOpen()
{
    for (auto& [key, item] : m_items) {
        // A value to hold, or a removal asked for already, stays as it is.
        if (item.wanted || item.owed || item.busy)
            continue;
        item.confirmed = false;
        item.owed = true;
        item.precaution = true;
    }
    checkNow();
}

void TokenCallLine::want(const std::map<std::string, std::optional<std::string>>& values)
{
    for (const auto& [key, value] : values) {
        auto& item = m_items[key];
        item.wanted = value;
        item.confirmed = false;
        item.owed = true;
        item.precaution = false;
    }
    if (m_heldBack) {
        // The store's last answer was not definite (a locked keyring, perhaps): it is
        // asked whether its collection is open before anything goes into it.
        checkNow();
        return;
    }
    // Each item's call goes whatever becomes of the others' (a store may answer one within
    // the call); a call on its way is followed by this one when it answers.
    for (const auto& [key, value] : values) {
        if (!m_items[key].busy && m_items[key].owed)
            start(key);
    }
}

std::optional<std::string> TokenCallLine::wanted(const std::string& key) const
{
    const auto it = m_items.find(key);
    return it == m_items.end() ? std::nullopt : it->second.wanted;
}

bool TokenCallLine::written() const
{
    return std::all_of(m_items.begin(), m_items.end(),
                       [](const auto& entry) { return !entry.second.wanted || entry.second.confirmed; });
}

bool TokenCallLine::removalsOwed() const
{
    return std::any_of(m_items.begin(), m_items.end(),
                       [](const auto& entry) { return !entry.second.wanted && !entry.second.confirmed; });
}

bool TokenCallLine::callsOnTheirWay() const
{
    return std::any_of(m_items.begin(), m_items.end(), [](const auto& entry) { return entry.second.busy; });
}

TokenCallLine::Owed TokenCallLine::owed() const
{
    if (!written())
        return Owed::writes;
    const bool removal = std::any_of(m_items.begin(), m_items.end(), [](const auto& entry) {
        return !entry.second.wanted && !entry.second.confirmed && !entry.second.precaution;
    });
    if (removal)
        return Owed::removals;
    return removalsOwed() ? Owed::precaution : Owed::nothing;
}

bool TokenCallLine::waitingForCheck() const
{
    return std::any_of(m_items.begin(), m_items.end(), [this](const auto& entry) {
        const Item& item = entry.second;
        return item.owed && !item.busy && (m_heldBack || item.precaution);
    });
}

void TokenCallLine::start(const std::string& key)
{
    auto& item = m_items[key];
    item.busy = true;
    item.owed = false;
    ++m_callsMade;
    const auto value = item.wanted;
    const bool precaution = item.precaution;
    auto done = [this, alive = std::weak_ptr<const bool>(m_alive), key, value, precaution](SecretStore::Result result) {
        if (alive.lock())
            answered(key, value, precaution, result);
    };
    // The store may answer within the call.
    if (value)
        m_store->writeLater(key, *value, std::move(done));
    else
        m_store->removeLater(key, std::move(done));
}

void TokenCallLine::answered(const std::string& key, const std::optional<std::string>& value, bool precaution,
                             SecretStore::Result result)
{
    auto& item = m_items[key];
    item.busy = false;
    // A removal's answer is the store's own search (SecretStore::removeLater).
    const bool definite = result == SecretStore::Result::Ok || (!value && result == SecretStore::Result::NotFound);
    const bool kept = !value && result == SecretStore::Result::Kept;
    // Something newer was wanted meanwhile: it is owed, whatever this answer.
    const bool changed = item.wanted != value || item.precaution != precaution;
    if (definite) {
        if (!changed)
            item.confirmed = true;
        // The store answers: what was held back goes now, this item's newer value too.
        m_heldBack = false;
        callOwedItems(false);
    } else if (kept) {
        // The store keeps the item (its user declined the removal): asking again in this
        // run would ask the user again. It stays owed, and the next launch asks once.
        KITLOG("the secret store kept a sign-in token it was to remove: not asked again in this run");
        if (changed && !m_heldBack)
            start(key);
        else if (changed)
            checkNow();
    } else {
        KITLOG(value ? "the secret store did not take a sign-in token: it is written again when the store answers"
                     : "the secret store did not remove a sign-in token: it is removed again when the store answers");
        if (!changed)
            item.owed = true;
        if (value && !changed && onWriteNotTaken)
            onWriteNotTaken(key, *value);
        if (precaution) {
            // The precaution holds nothing back: a value wanted meanwhile goes at once.
            if (changed && !m_heldBack)
                start(key);
            else if (changed)
                checkNow();
            else
                scheduleCheck();
        } else {
            m_heldBack = true;
            // A newer value waits for the check; it need not wait for the back-off.
            if (changed)
                checkNow();
            else
                scheduleCheck();
        }
    }
    if (!waitingForCheck()) {
        m_retryDelay = m_firstRetryDelay;
        if (m_retryTimer)
            m_retryTimer->stop();
    }
    if ((definite || kept) && onAnswered)
        onAnswered();
}

void TokenCallLine::callOwedItems(bool collectionOpen)
{
    for (auto& [key, item] : m_items) {
        if (item.owed && !item.busy && (collectionOpen || !item.precaution))
            start(key);
    }
}

void TokenCallLine::scheduleCheck()
{
    if (QCoreApplication::instance() == nullptr)
        return;
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(QCoreApplication::instance());
        m_retryTimer->setSingleShot(true);
        QObject::connect(m_retryTimer, &QTimer::timeout, m_retryTimer, [this] { checkNow(); });
    }
    if (m_retryTimer->isActive())
        return;
    m_retryTimer->start(m_retryDelay);
    m_retryDelay = std::min(m_retryDelay * 2, m_longestRetryDelay);
}

void TokenCallLine::checkNow()
{
    if (!waitingForCheck() || m_checking)
        return;
    m_checking = true;
    m_store->defaultCollectionLater([this, alive = std::weak_ptr<const bool>(m_alive)](SecretStore::Collection collection) {
        if (alive.lock())
            collectionChecked(collection);
    });
}

void TokenCallLine::collectionChecked(SecretStore::Collection collection)
{
    m_checking = false;
    if (!waitingForCheck())
        return;
    switch (collection) {
    case SecretStore::Collection::open:
        m_heldBack = false;
        callOwedItems(true);
        break;
    case SecretStore::Collection::none:
        // No default collection: a write would make the service create one, with its
        // prompt, and waits while the line is held back. A removal needs the same proof as
        // ever, the search finding nothing of the application's (the items may sit in
        // another collection): it is made.
        for (auto& [key, item] : m_items) {
            if (item.owed && !item.busy && !item.wanted)
                start(key);
        }
        break;
    case SecretStore::Collection::locked:
    case SecretStore::Collection::unknown:
        break;
    }
    if (waitingForCheck())
        scheduleCheck();
}
