#pragma once

#include "app/AppcastFeed.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

// The one software-update checker of the process. It reads the update feed (the build
// setting UPDATE_FEED_URL) and tells whether a newer release exists, with its link.
// It never downloads or installs anything: a person follows the link.
class UpdaterController : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        enum class Kind { newVersion, upToDate, failed };
        Kind kind = Kind::failed;
        QString version; // the newer release's shown version
        QUrl link;
        QString error;
    };

    static UpdaterController& shared();

    // The running program's version.
    static QString currentVersion();
    void setCurrentVersionForTesting(const QString& version);

    // Reads the feed once; the outcome arrives on the main thread. A check that is
    // still running when another is asked for answers both.
    void check(std::function<void(const Outcome&)> done);
    // The standard check-for-updates action: checks, then tells the outcome in the
    // toolkit's alert sheet over the given screen; a newer release offers its link.
    void checkForUpdates(QWidget* parent = nullptr);

    static QString messageFor(const Outcome& outcome);

private:
    UpdaterController();
    void finish(const Outcome& outcome);

    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    std::vector<std::function<void(const Outcome&)>> m_waiting;
    QString m_versionOverride;
};

// The updater used by the main menu's update item and by the settings screen.
UpdaterController& updaterController();
