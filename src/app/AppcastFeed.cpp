/*
 * Reads an update feed in the RSS appcast form into release items and picks the newest release
 * above a given version. parse walks the XML once, collecting the fields of each unprefixed item
 * element, and applies the enclosure's attributes as fallbacks when the item closes.
 * compareVersions orders dotted numeric versions, and newestAbove uses it to filter the items and
 * pick one.
 */
#include "app/AppcastFeed.h"

#include <QXmlStreamReader>

namespace {

bool isAppcastName(const QXmlStreamReader& xml, QStringView localName)
{
    return xml.name() == localName && (xml.prefix() == u"sparkle" || xml.namespaceUri().contains(u"sparkle"));
}

// Splits on dots and keeps each part's leading digits, at most 15 of them so that toLongLong
// cannot overflow; a part starting with a non-digit counts as 0. For example "2.10b1" gives [2,
// 10].
QList<qlonglong> versionParts(const QString& version)
{
    QList<qlonglong> parts;
    for (const QString& part : version.trimmed().split(u'.')) {
        qsizetype digits = 0;
        while (digits < part.size() && part[digits].isDigit())
            ++digits;
        parts.append(part.left(qMin<qsizetype>(digits, 15)).toLongLong());
    }
    return parts;
}

} // namespace

std::optional<std::vector<AppcastFeed::Item>> AppcastFeed::parse(const QByteArray& data)
{
    QXmlStreamReader xml(data);
    std::vector<Item> items;
    bool sawChannel = false;
    std::optional<Item> current;
    QUrl enclosure;
    QString enclosureVersion, enclosureShortVersion;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"channel") {
                sawChannel = true;
            } else if (xml.name() == u"item" && xml.prefix().isEmpty()) {
                // Each item starts with fresh enclosure values, so one item's enclosure never
                // fills in the next item's fields.
                current = Item();
                enclosure = QUrl();
                enclosureVersion.clear();
                enclosureShortVersion.clear();
            } else if (current) {
                if (xml.name() == u"enclosure") {
                    const auto attributes = xml.attributes();
                    enclosure = QUrl(attributes.value("url").toString());
                    for (const auto& attribute : attributes) {
                        if (attribute.name() == u"version" && attribute.prefix() == u"sparkle")
                            enclosureVersion = attribute.value().toString();
                        else if (attribute.name() == u"shortVersionString" && attribute.prefix() == u"sparkle")
                            enclosureShortVersion = attribute.value().toString();
                    }
                } else if (isAppcastName(xml, u"version")) {
                    current->version = xml.readElementText().trimmed();
                } else if (isAppcastName(xml, u"shortVersionString")) {
                    current->shortVersion = xml.readElementText().trimmed();
                } else if (xml.name() == u"title" && xml.prefix().isEmpty()) {
                    current->title = xml.readElementText().trimmed();
                } else if (xml.name() == u"link" && xml.prefix().isEmpty()) {
                    current->link = QUrl(xml.readElementText().trimmed());
                } else if (isAppcastName(xml, u"releaseNotesLink") && current->link.isEmpty()) {
                    current->link = QUrl(xml.readElementText().trimmed());
                }
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == u"item" && current) {
            // Fields given as elements win over the enclosure's attributes; a missing short
            // version falls back to the enclosure's, then to the version itself.
            if (current->version.isEmpty())
                current->version = enclosureVersion;
            if (current->shortVersion.isEmpty())
                current->shortVersion = enclosureShortVersion.isEmpty() ? current->version : enclosureShortVersion;
            if (current->link.isEmpty())
                current->link = enclosure;
            // An item without a version cannot be compared; it is not a release.
            if (!current->version.isEmpty())
                items.push_back(*current);
            current.reset();
        }
    }
    // A malformed document or one without a channel gives no result, while a valid channel with no
    // usable items gives an empty list.
    if (xml.hasError() || !sawChannel)
        return std::nullopt;
    return items;
}

int AppcastFeed::compareVersions(const QString& a, const QString& b)
{
    const auto left = versionParts(a), right = versionParts(b);
    for (qsizetype i = 0; i < qMax(left.size(), right.size()); ++i) {
        // Missing parts count as 0, so "1" equals "1.0", and "1.10" is above "1.9" because 10 > 9.
        const qlonglong x = left.value(i, 0), y = right.value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<AppcastFeed::Item> AppcastFeed::newestAbove(const std::vector<Item>& items, const QString& currentVersion)
{
    std::optional<Item> newest;
    for (const auto& item : items) {
        // Only versions strictly above the current one count; among equal newest versions, the
        // first one in the feed is kept.
        if (compareVersions(item.version, currentVersion) <= 0)
            continue;
        if (!newest || compareVersions(item.version, newest->version) > 0)
            newest = item;
    }
    return newest;
}
