#include "foundation/account/KeychainSecretStore.h"

#include "foundation/log/LogHelper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

#include <qt6keychain/keychain.h>

namespace {

SecretStore::Result resultOf(const QKeychain::Job& job, const char* what)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return SecretStore::Result::Ok;
    case QKeychain::EntryNotFound:
        return SecretStore::Result::NotFound;
    default:
        KITLOG("secret store refused", what, "-", job.errorString());
        return SecretStore::Result::Unavailable;
    }
}

// The jobs answer through the event loop; the callers need the answer now, so each job
// runs in a loop of its own, bounded so a hanging service cannot freeze the caller.
SecretStore::Result run(QKeychain::Job& job, std::chrono::milliseconds timeout, const char* what)
{
    if (QCoreApplication::instance() == nullptr)
        return SecretStore::Result::Unavailable;
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        KITLOG("secret store did not answer:", what);
        return SecretStore::Result::Unavailable;
    }
    return resultOf(job, what);
}

} // namespace

struct KeychainSecretStore::PendingRead {
    QPointer<QKeychain::ReadPasswordJob> job;
    std::vector<std::shared_ptr<std::function<void(Result, const std::string&)>>> answers;
};

KeychainSecretStore::KeychainSecretStore(std::string service, std::chrono::milliseconds timeout)
    : m_service(std::move(service))
    , m_timeout(timeout)
    , m_reads(std::make_shared<std::map<std::string, std::shared_ptr<PendingRead>>>())
{
}

KeychainSecretStore::~KeychainSecretStore() = default;

SecretStore::Result KeychainSecretStore::write(const std::string& key, const std::string& secret)
{
    QKeychain::WritePasswordJob job(QString::fromStdString(m_service));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(key));
    job.setTextData(QString::fromStdString(secret));
    return run(job, m_timeout, "write");
}

SecretStore::Result KeychainSecretStore::read(const std::string& key, std::string& secret)
{
    QKeychain::ReadPasswordJob job(QString::fromStdString(m_service));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(key));
    const auto result = run(job, m_timeout, "read");
    if (result == Result::Ok)
        secret = job.textData().toStdString();
    return result;
}

void KeychainSecretStore::readLater(const std::string& key, std::function<void(Result, const std::string&)> done)
{
    if (QCoreApplication::instance() == nullptr) {
        done(Result::Unavailable, {});
        return;
    }
    // A read of the same item still waiting for the service (a keyring showing its unlock
    // prompt) is joined rather than asked again: a second job would put up a second
    // prompt, and the first job's late answer serves the new asker.
    std::shared_ptr<PendingRead> read = (*m_reads)[key];
    QKeychain::ReadPasswordJob* newJob = nullptr;
    if (read == nullptr) {
        read = std::make_shared<PendingRead>();
        (*m_reads)[key] = read;
        newJob = new QKeychain::ReadPasswordJob(QString::fromStdString(m_service));
        newJob->setAutoDelete(false);
        newJob->setInsecureFallback(false);
        newJob->setKey(QString::fromStdString(key));
        read->job = newJob;
        QObject::connect(newJob, &QKeychain::Job::finished, newJob, [job = newJob, key, reads = m_reads, read] {
            if (auto it = reads->find(key); it != reads->end() && it->second == read)
                reads->erase(it);
            const Result result = resultOf(*job, "read");
            const std::string secret = result == Result::Ok ? job->textData().toStdString() : std::string();
            // The job goes only once control is back in the loop that runs now, which a
            // wait of one of those told may keep away for long: every asker is claimed
            // first, so that no time limit fires for it meanwhile.
            std::vector<std::function<void(Result, const std::string&)>> told;
            for (const auto& answer : std::exchange(read->answers, {})) {
                if (auto claimed = std::exchange(*answer, nullptr))
                    told.push_back(std::move(claimed));
            }
            job->deleteLater();
            for (auto& answer : told)
                answer(result, secret);
        });
    }
    // The answer or this asker's time limit, whichever comes first, is the only one told.
    auto answer = std::make_shared<std::function<void(Result, const std::string&)>>(std::move(done));
    read->answers.push_back(answer);
    // A job still waiting for the service stays until it ends: the service may answer it yet.
    auto* limit = new QTimer(read->job);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, limit, [answer] {
        if (auto told = std::exchange(*answer, nullptr)) {
            KITLOG("secret store did not answer: read");
            told(Result::Unavailable, {});
        }
    });
    limit->start(m_timeout);
    // Started last: a service that is not there answers within start().
    if (newJob != nullptr)
        newJob->start();
}

SecretStore::Result KeychainSecretStore::remove(const std::string& key)
{
    QKeychain::DeletePasswordJob job(QString::fromStdString(m_service));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(key));
    return run(job, m_timeout, "remove");
}
