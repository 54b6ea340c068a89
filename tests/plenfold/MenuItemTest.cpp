/*
 * Checks MenuItem identity and its debug text. Each constructed item, separators included, gets a
 * fresh non-null id, and copies keep that id while their fields change independently. The debug
 * text of a titled item ends in its id, written as an uppercase UUID without braces.
 */
#include <Plenfold/Plenfold.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace Plenfold;

TEST(MenuItem, EveryItemHasItsOwnIdAndCopiesKeepIt)
{
    const MenuItem a(QStringLiteral("Open"), QIcon(), nullptr, true, {});
    const MenuItem b(QStringLiteral("Open"), QIcon(), nullptr, true, {});
    EXPECT_NE(a.id(), b.id());
    EXPECT_FALSE(a.id().isNull());
    MenuItem copy = a;
    copy.isEnabled = false;
    EXPECT_EQ(copy.id(), a.id());
    EXPECT_TRUE(a.isEnabled); // copies are independent
    EXPECT_NE(MenuItem::separator().id(), MenuItem::separator().id());
}

TEST(MenuItem, DebugDescription)
{
    EXPECT_EQ(MenuItem::separator().debugDescription(), QStringLiteral("separator"));
    const MenuItem open(QStringLiteral("Open"), QIcon(), nullptr, true, {});
    const QString text = open.debugDescription();
    EXPECT_TRUE(text.startsWith(QStringLiteral("title: Open, id: ")));
    const QString id = text.mid(QStringLiteral("title: Open, id: ").size());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(id)
                    .hasMatch())
        << text.toStdString();
    // The text parses back to the very same id, so it is a full rendering of the id and not a
    // shortened one.
    EXPECT_EQ(QUuid::fromString(id), open.id());
}
