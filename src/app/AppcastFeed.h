#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// The update feed: an RSS 2.0 channel whose items describe releases with the appcast
// extensions ("sparkle:version", "sparkle:shortVersionString", an enclosure and a
// release-notes link).
class AppcastFeed {
public:
    struct Item {
        QString title;
        QString version;      // the build version that is compared
        QString shortVersion; // the version shown to people; the build version when absent
        QUrl link;            // where a person gets the release: the item's link, else the enclosure
    };

    // The items of the feed in their order, or none when the text is not a feed.
    static std::optional<std::vector<Item>> parse(const QByteArray& xml);
    // Compares dotted versions part by part as numbers ("1.10" > "1.9"); a missing part
    // counts as 0, and text after a part's digits is ignored.
    static int compareVersions(const QString& a, const QString& b);
    // The newest item whose version is above the current one.
    static std::optional<Item> newestAbove(const std::vector<Item>& items, const QString& currentVersion);
};
