#include "foundation/account/TokenCallLine.h"

#include "foundation/log/LogHelper.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// The open-collection check before the line's repeats: first after a few seconds (a user
// who dismissed the unlock prompt and unlocks by hand), then less and less often.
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

void TokenCallLine::setSchedulerForTesting(Scheduler schedule)
{
    m_scheduler = std::move(schedule);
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

void TokenCallLine::removeAllAfterTheBackOff()
{
    for (auto& [key, item] : m_items) {
        item.wanted = std::nullopt;
        item.confirmed = false;
        item.owed = true;
        item.fresh = false;
        item.precaution = false;
        item.declined = false;
    }
    m_found = SecretStore::Collection::unknown;
    cancelCheck();
    if (!callsOnTheirWay())
        scheduleCheck();
}

void TokenCallLine::removeAllOnceOpen()
{
    for (auto& [key, item] : m_items)
        owePrecaution(item);
    checkNow();
}

void TokenCallLine::removeOnceOpen(const std::string& key)
{
    const auto it = m_items.find(key);
    if (it == m_items.end())
        return;
    owePrecaution(it->second);
    checkNow();
}

void TokenCallLine::whenOpen(std::function<void()> then)
{
    m_whenOpen.push_back(std::move(then));
    if (!callsOnTheirWay() && !m_checking)
        scheduleCheck();
}

void TokenCallLine::owePrecaution(Item& item)
{
    // A value to hold, or a removal asked for already, stays as it is.
    if (item.wanted || item.owed || item.busy)
        return;
    item.confirmed = false;
    item.owed = true;
    item.fresh = false;
    item.precaution = true;
}

void TokenCallLine::want(const std::map<std::string, std::optional<std::string>>& values)
{
    for (const auto& [key, value] : values) {
        auto& item = m_items[key];
        item.wanted = value;
        item.confirmed = false;
        item.owed = true;
        item.fresh = true;
        item.precaution = false;
        item.declined = false;
    }
    // The action's calls go now; the back-off starts again from its first wait after them.
    m_found = SecretStore::Collection::unknown;
    cancelCheck();
    next(m_found);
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

bool TokenCallLine::callsToCome() const
{
    return waitingForCheck() || callsOnTheirWay() ||
           std::any_of(m_items.begin(), m_items.end(),
                       [](const auto& entry) { return entry.second.owed && entry.second.fresh; });
}

bool TokenCallLine::repeatsForgotten() const
{
    if (!waitingForCheck() || callsOnTheirWay() || m_checking)
        return false;
    if (m_scheduler)
        return !m_schedulePending;
    return !(m_retryTimer && m_retryTimer->isActive());
}

TokenCallLine::Owed TokenCallLine::owed() const
{
    if (!written())
        return Owed::writes;
    const auto any = [this](auto&& condition) {
        return std::any_of(m_items.begin(), m_items.end(), [&](const auto& entry) {
            const Item& item = entry.second;
            return !item.wanted && !item.confirmed && condition(item);
        });
    };
    if (any([](const Item& item) { return item.declined && !item.precaution; }))
        return Owed::declined;
    if (any([](const Item& item) { return item.declined; }))
        return Owed::precautionDeclined;
    if (any([](const Item& item) { return !item.precaution; }))
        return Owed::removals;
    return removalsOwed() ? Owed::precaution : Owed::nothing;
}

bool TokenCallLine::mayGo(const Item& item, bool open) const
{
    if (!item.owed || item.busy)
        return false;
    if (item.fresh)
        return true;
    // A removal its user declined is not asked again in this run.
    if (!item.wanted && item.declined)
        return false;
    return open;
}

bool TokenCallLine::waitingForCheck() const
{
    return !m_whenOpen.empty() || std::any_of(m_items.begin(), m_items.end(), [this](const auto& entry) {
        const Item& item = entry.second;
        return !item.fresh && mayGo(item, true);
    });
}

void TokenCallLine::next(SecretStore::Collection collection)
{
    if (callsOnTheirWay())
        return;
    for (auto& [key, item] : m_items) {
        // With no default collection a removal goes: only the search can show the items
        // gone (they may sit in another collection), and a removal brings no prompt for
        // one. A write would have the service make a collection, with its prompt.
        const bool open = collection == SecretStore::Collection::open ||
                          (collection == SecretStore::Collection::none && !item.wanted);
        if (mayGo(item, open)) {
            start(key);
            return;
        }
    }
}

void TokenCallLine::start(const std::string& key)
{
    auto& item = m_items[key];
    item.busy = true;
    item.owed = false;
    item.fresh = false;
    ++m_callsMade;
    const auto value = item.wanted;
    auto done = [this, alive = std::weak_ptr<const bool>(m_alive), key, value](SecretStore::Result result) {
        if (alive.lock())
            answered(key, value, result);
    };
    // The store may answer within the call.
    if (value)
        m_store->writeLater(key, *value, std::move(done));
    else
        m_store->removeLater(key, std::move(done));
}

void TokenCallLine::answered(const std::string& key, const std::optional<std::string>& value, SecretStore::Result result)
{
    auto& item = m_items[key];
    item.busy = false;
    // A removal's answer is the store's own (SecretStore::removeLater): its search, and its
    // deletion of what it found.
    const bool definite = result == SecretStore::Result::Ok || (!value && result == SecretStore::Result::NotFound);
    const bool kept = !value && result == SecretStore::Result::Kept;
    // A user's action wanted something newer meanwhile: this answer is the older one's,
    // and neither confirms nor stops the newer action. A removal asked again meanwhile is
    // the same removal: its answer (a dialog the user answered after the newer action,
    // as a dismissed unlock or a declined deletion) is the newer action's too.
    const bool sameRemoval = item.owed && !value && !item.wanted;
    if (sameRemoval) {
        item.owed = false;
        item.fresh = false;
    }
    const bool superseded = item.owed;
    if (definite) {
        if (!superseded)
            item.confirmed = true;
    } else {
        if (kept)
            KITLOG("the secret store's user said no to the removal of a sign-in token: not asked again in this run");
        else
            KITLOG(value ? "the secret store did not take a sign-in token: written again once the keyring is open"
                         : "the secret store did not remove a sign-in token: removed again once the keyring is open");
        if (!superseded) {
            item.owed = true;
            // The action asks nothing more: what it has not done waits for the open
            // collection, and after its user said no to a deletion, for the next launch.
            for (auto& [other, entry] : m_items) {
                entry.fresh = false;
                if (kept && !entry.wanted && !entry.confirmed)
                    entry.declined = true;
            }
            m_found = SecretStore::Collection::unknown;
            if (value && onWriteNotTaken)
                onWriteNotTaken(key, *value);
        }
    }
    // The action's next call goes, or the next repeat while the collection is as found.
    next(m_found);
    if (!waitingForCheck()) {
        cancelCheck();
    } else if (!callsOnTheirWay()) {
        scheduleCheck();
    }
    if ((definite || kept) && onAnswered)
        onAnswered();
}

void TokenCallLine::cancelCheck()
{
    m_retryDelay = m_firstRetryDelay;
    ++m_scheduled;
    m_schedulePending = false;
    if (m_retryTimer)
        m_retryTimer->stop();
}

void TokenCallLine::scheduleCheck()
{
    const auto delay = m_retryDelay;
    if (m_scheduler) {
        if (m_schedulePending)
            return;
        m_schedulePending = true;
        const int generation = ++m_scheduled;
        m_retryDelay = std::min(m_retryDelay * 2, m_longestRetryDelay);
        m_scheduler(delay, [this, alive = std::weak_ptr<const bool>(m_alive), generation] {
            if (!alive.lock() || generation != m_scheduled)
                return;
            m_schedulePending = false;
            checkNow();
        });
        return;
    }
    if (QCoreApplication::instance() == nullptr)
        return;
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(QCoreApplication::instance());
        m_retryTimer->setSingleShot(true);
        QObject::connect(m_retryTimer, &QTimer::timeout, m_retryTimer, [this] { checkNow(); });
    }
    if (m_retryTimer->isActive())
        return;
    m_retryTimer->start(delay);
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
    m_found = collection;
    next(collection);
    if (collection == SecretStore::Collection::open) {
        // Each may ask for itself again (whenOpen()), and may end the line.
        const auto alive = std::weak_ptr<const bool>(m_alive);
        for (auto& then : std::exchange(m_whenOpen, {})) {
            if (!alive.lock())
                return;
            then();
        }
    }
    if (waitingForCheck() && !callsOnTheirWay() && !m_checking)
        scheduleCheck();
}
