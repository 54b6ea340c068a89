#include "foundation/account/KeychainSecretStore.h"

#include "foundation/log/LogHelper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <utility>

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

KeychainSecretStore::KeychainSecretStore(std::string service, std::chrono::milliseconds timeout)
    : m_service(std::move(service))
    , m_timeout(timeout)
{
}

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
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(m_service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    // The answer or the time limit, whichever comes first, is the only one told.
    auto answer = std::make_shared<std::function<void(Result, const std::string&)>>(std::move(done));
    auto* limit = new QTimer(job);
    limit->setSingleShot(true);
    // A job still waiting for the service stays until it ends: the service may answer it yet.
    QObject::connect(limit, &QTimer::timeout, job, [answer] {
        KITLOG("secret store did not answer: read");
        if (auto told = std::exchange(*answer, nullptr))
            told(Result::Unavailable, {});
    });
    QObject::connect(job, &QKeychain::Job::finished, job, [job, answer, limit] {
        // The job goes only once control is back in the loop that runs now, which a wait
        // of the one told may keep away for long: its limit must not fire meanwhile.
        limit->stop();
        const Result result = resultOf(*job, "read");
        const std::string secret = result == Result::Ok ? job->textData().toStdString() : std::string();
        if (auto told = std::exchange(*answer, nullptr))
            told(result, secret);
        job->deleteLater();
    });
    limit->start(m_timeout);
    job->start();
}

SecretStore::Result KeychainSecretStore::remove(const std::string& key)
{
    QKeychain::DeletePasswordJob job(QString::fromStdString(m_service));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(key));
    return run(job, m_timeout, "remove");
}
