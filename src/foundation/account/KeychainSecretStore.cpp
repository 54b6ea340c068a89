#include "foundation/account/KeychainSecretStore.h"

#include "foundation/log/LogHelper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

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

SecretStore::Result KeychainSecretStore::remove(const std::string& key)
{
    QKeychain::DeletePasswordJob job(QString::fromStdString(m_service));
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(key));
    return run(job, m_timeout, "remove");
}
