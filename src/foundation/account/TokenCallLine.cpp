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
    for (const auto& [key, value] : values)
        want(key, value);
}

void TokenCallLine::removeAll()
{
    for (const auto& [key, item] : m_items)
        want(key, std::nullopt);
}

void TokenCallLine::removeAllOnceOpen()
{
    for (auto& [key, item] : m_items) {
        item.wanted.reset();
        item.confirmed = false;
        if (!item.busy)
            item.due = true;
    }
    checkNow();
}

void TokenCallLine::want(const std::string& key, const std::optional<std::string>& value)
{
    auto& item = m_items[key];
    item.wanted = value;
    item.confirmed = false;
    // A call on its way is followed by this one when it answers.
    if (item.busy)
        return;
    if (doubtful()) {
        // The store's last answer was not definite (a locked keyring, perhaps): it is
        // asked whether its collection is open before anything goes into it.
        item.due = true;
        checkNow();
        return;
    }
    start(key);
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

bool TokenCallLine::doubtful() const
{
    return std::any_of(m_items.begin(), m_items.end(), [](const auto& entry) { return entry.second.due; });
}

void TokenCallLine::start(const std::string& key)
{
    auto& item = m_items[key];
    item.busy = true;
    item.due = false;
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
    // A removal's answer is the store's own search (SecretStore::removeLater).
    const bool definite = result == SecretStore::Result::Ok || (!value && result == SecretStore::Result::NotFound);
    const bool changed = item.wanted != value;
    if (definite) {
        if (!changed)
            item.confirmed = true;
        // The store answers: what waits goes now, this item's newer value too.
        if (changed)
            item.due = true;
        callDueItems();
    } else {
        KITLOG(value ? "the secret store did not take a sign-in token: it is written again when the store answers"
                     : "the secret store did not remove a sign-in token: it is removed again when the store answers");
        item.due = true;
        if (value && !changed && onWriteNotTaken)
            onWriteNotTaken(key, *value);
        // A newer value waits for the check; it need not wait for the back-off.
        if (changed)
            checkNow();
        else
            scheduleCheck();
    }
    if (!doubtful()) {
        m_retryDelay = m_firstRetryDelay;
        if (m_retryTimer)
            m_retryTimer->stop();
    }
    if (definite && onAnswered)
        onAnswered();
}

void TokenCallLine::callDueItems()
{
    for (auto& [key, item] : m_items) {
        if (item.due && !item.busy)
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
    if (!doubtful() || m_checking)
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
    if (!doubtful())
        return;
    if (collection == SecretStore::Collection::none) {
        // No collection holds anything: what was to be removed is gone. A write would
        // make the service create one, with its prompt: it waits.
        for (auto& [key, item] : m_items) {
            if (item.due && !item.wanted) {
                item.due = false;
                item.confirmed = true;
            }
        }
        if (onAnswered)
            onAnswered();
        if (!doubtful()) {
            m_retryDelay = m_firstRetryDelay;
            return;
        }
    }
    if (collection == SecretStore::Collection::open)
        callDueItems();
    else
        scheduleCheck();
}
