// The shell's pieces that need no window: the QR code, the update feed and the
// single-instance guard.
#include "app/AppcastFeed.h"
#include "app/QRCodeImage.h"
#include "app/QRencodeLibrary.h"
#include "app/SingleInstanceGuard.h"
#include "app/UpdaterController.h"
#include "fakes/HostileHttpServer.h"
#include "support/PeakMemory.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Round-trips an image through the external zbarimg tool: saves it as a PNG in a temporary
// directory and decodes it with --raw so only the payload is printed. Any failure (save, timeout,
// nonzero exit, or zbarimg being absent) gives an empty string, which then fails the caller's
// comparison instead of stopping the run.
QString decodeWithZbar(const QImage& image)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("code.png");
    if (!image.save(file))
        return {};
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", file});
    if (!zbar.waitForFinished(testsupport::scaledMs(20000)) || zbar.exitCode() != 0)
        return {};
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// Four items: one with its own version elements and link, one carrying both only on its enclosure,
// one with no version, and one whose link is a file URL; parse is expected to return three of
// them.
const char* kFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Sonquill Kit</title>
    <item>
      <title>1.2.0</title>
      <sparkle:version>1.2.0</sparkle:version>
      <sparkle:shortVersionString>1.2</sparkle:shortVersionString>
      <link>https://downloads.example.org/sonquill/1.2</link>
    </item>
    <item>
      <title>1.10.1</title>
      <enclosure url="https://downloads.example.org/sonquill-1.10.1.tar.gz" sparkle:version="1.10.1" length="1" type="application/octet-stream"/>
    </item>
    <item><title>no version</title></item>
    <item>
      <title>odd link</title>
      <sparkle:version>0.9</sparkle:version>
      <link>file:///bin/sh</link>
    </item>
  </channel>
</rss>)";

} // namespace

TEST(QRCodeImage, DecodesBackToTheTextIncludingChinese)
{
    // Mixes JSON punctuation, newlines and Chinese characters, so decoding back to the same string
    // proves the UTF-8 encoding survives the code.
    const QString text = QStringLiteral("{\n  \"value\": \"c0ffee-42\",\n  \"名字\": \"扫码登录\"\n}");
    const QImage image = QRCodeImage::make(text, 600);
    ASSERT_EQ(image.size(), QSize(600, 600));
    // White quiet zone around the code.
    EXPECT_EQ(image.pixel(3, 3), qRgb(255, 255, 255));
    EXPECT_EQ(decodeWithZbar(image), text);
}

TEST(QRCodeImage, TextsThatCannotBeACodeGiveNoImage)
{
    // An empty text and 8000 'x' characters both give a null image; 8000 bytes is more than the
    // largest QR version can hold.
    EXPECT_TRUE(QRCodeImage::make(QString()).isNull());
    EXPECT_TRUE(QRCodeImage::make(QString(8000, QChar('x'))).isNull());
}

// Every test runs in a process of its own: nothing has made a code before these.
TEST(QRencodeLibrary, IsLoadedWithTheFirstCodeOnly)
{
    // Loading is lazy: before any code is made the library is neither marked loaded nor mapped,
    // and the first make call does both.
    EXPECT_FALSE(qrencodelibrary::isLoaded());
    EXPECT_FALSE(testsupport::libraryMapped("libqrencode.so"));
    EXPECT_FALSE(QRCodeImage::make(QStringLiteral("扫码登录"), 200).isNull());
    EXPECT_TRUE(qrencodelibrary::isLoaded());
    EXPECT_TRUE(testsupport::libraryMapped("libqrencode.so"));
}

TEST(QRencodeLibrary, WithoutTheLibraryNoCodeIsMade)
{
    // Points the loader at a library name that does not exist; the swap is accepted only while no
    // load has been attempted.
    ASSERT_TRUE(qrencodelibrary::useLibraryForTesting("libqrencode-not-installed.so.4"));
    std::string error;
    EXPECT_FALSE(qrencodelibrary::load(&error));
    // The load error must name the library it tried.
    EXPECT_NE(error.find("libqrencode-not-installed"), std::string::npos) << error;
    // After a load attempt, even a failed one, the name can no longer be swapped.
    EXPECT_FALSE(qrencodelibrary::useLibraryForTesting("libqrencode.so.4")) << "only before the first load";
    // With the load failed, make gives a null image and the real library is never mapped.
    EXPECT_TRUE(QRCodeImage::make(QStringLiteral("扫码登录"), 200).isNull());
    EXPECT_FALSE(testsupport::libraryMapped("libqrencode.so"));
}

TEST(AppcastFeed, ReadsReleasesWithTheirVersionsAndLinks)
{
    // parse gives an empty result for unreadable input, otherwise the items in feed order.
    const auto items = AppcastFeed::parse(kFeed);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0].version, "1.2.0");
    EXPECT_EQ((*items)[0].shortVersion, "1.2");
    EXPECT_EQ((*items)[0].link, QUrl("https://downloads.example.org/sonquill/1.2"));
    // Version and link from the enclosure when the item has none of its own.
    EXPECT_EQ((*items)[1].version, "1.10.1");
    // With no shortVersionString on the item, shortVersion falls back to the full version.
    EXPECT_EQ((*items)[1].shortVersion, "1.10.1");
    EXPECT_EQ((*items)[1].link, QUrl("https://downloads.example.org/sonquill-1.10.1.tar.gz"));

    // Plain text, well-formed XML that is not a feed, and truncated RSS are all rejected as a
    // whole.
    EXPECT_FALSE(AppcastFeed::parse("not xml at all"));
    EXPECT_FALSE(AppcastFeed::parse("<html><body>moved</body></html>"));
    EXPECT_FALSE(AppcastFeed::parse("<rss><channel><item>"));
}

TEST(AppcastFeed, ComparesVersionsPartByPartAsNumbers)
{
    // Each case is checked in both directions, so the comparison must be antisymmetric. 1.10 beats
    // 1.9 because 10 > 9 as numbers; 1.2 equals 1.2.0, so a missing part counts as zero; the -beta
    // suffix is ignored and the empty string equals 0.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.10", "1.9", 1}, {"1.2", "1.2.0", 0}, {"0.1.0", "0.1.1", -1}, {"2", "1.99.99", 1},
        {"1.2.3-beta", "1.2.3", 0}, {"", "0", 0}, {"10.0", "9.9", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(AppcastFeed::compareVersions(c.a, c.b), c.expected);
        EXPECT_EQ(AppcastFeed::compareVersions(c.b, c.a), -c.expected);
    }
    // newestAbove takes the highest version strictly above the one given. Above 1.3 that is
    // 1.10.1, since 1.2.0 and 0.9 are lower; above 1.10.1 nothing is left, so it returns empty.
    const auto items = *AppcastFeed::parse(kFeed);
    EXPECT_EQ(AppcastFeed::newestAbove(items, "1.3")->version, "1.10.1");
    EXPECT_FALSE(AppcastFeed::newestAbove(items, "1.10.1"));
}

// Drives the shared UpdaterController through the feed URL environment variable. TearDown clears
// that variable and the overridden current version, because the controller outlives each test.
class UpdateCheck : public ::testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("SONQUILL_UPDATE_FEED_URL");
        UpdaterController::shared().setCurrentVersionForTesting({});
    }
    // Sets the feed URL, starts the asynchronous check, and runs the event loop until the callback
    // has stored an outcome. If none arrives, the wait records a failure and a default Outcome is
    // returned.
    UpdaterController::Outcome check(const QString& feedUrl)
    {
        setenv("SONQUILL_UPDATE_FEED_URL", feedUrl.toUtf8().constData(), 1);
        std::optional<UpdaterController::Outcome> outcome;
        updaterController().check([&](const UpdaterController::Outcome& o) { outcome = o; });
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(UpdaterController::Outcome());
    }
    QString writeFeed(const QByteArray& text)
    {
        const QString path = dir.filePath("appcast.xml");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return QUrl::fromLocalFile(path).toString();
    }
    QTemporaryDir dir;
};

TEST_F(UpdateCheck, TellsANewVersionWithItsLinkOrThatTheProgramIsUpToDate)
{
    const QString feed = writeFeed(kFeed);
    // At 1.2.5, only 1.10.1 in kFeed is newer, so the link comes from that item's enclosure.
    UpdaterController::shared().setCurrentVersionForTesting("1.2.5");
    auto outcome = check(feed);
    ASSERT_EQ(outcome.kind, UpdaterController::Outcome::Kind::newVersion);
    EXPECT_EQ(outcome.version, "1.10.1");
    EXPECT_EQ(outcome.link, QUrl("https://downloads.example.org/sonquill-1.10.1.tar.gz"));
    EXPECT_EQ(UpdaterController::messageFor(outcome), QStringLiteral("发现新版本 1.10.1（当前版本 1.2.5）"));

    // Being equal to the newest release counts as up to date.
    UpdaterController::shared().setCurrentVersionForTesting("1.10.1");
    outcome = check(feed);
    EXPECT_EQ(outcome.kind, UpdaterController::Outcome::Kind::upToDate);

    // A newer release whose link is not a web page is told without the link.
    UpdaterController::shared().setCurrentVersionForTesting("0.1");
    // Rewrites the file that feed still points at, leaving only a 0.9 release with a file: link.
    // That release is newer than 0.1, but its link is dropped.
    writeFeed(R"(<rss xmlns:sparkle="s"><channel><item><sparkle:version>0.9</sparkle:version><link>file:///bin/sh</link></item></channel></rss>)");
    outcome = check(feed);
    ASSERT_EQ(outcome.kind, UpdaterController::Outcome::Kind::newVersion);
    EXPECT_TRUE(outcome.link.isEmpty());
}

TEST_F(UpdateCheck, FailsPlainlyWithoutAFeedOrWithABadOne)
{
    // An empty URL, an unsupported scheme, a missing file, a page that is not a feed and a refused
    // connection all end as failed. Only the empty-URL and unreadable-page messages are checked
    // exactly.
    EXPECT_EQ(check("").kind, UpdaterController::Outcome::Kind::failed);
    EXPECT_EQ(check("").error, QStringLiteral("未配置更新源"));
    EXPECT_EQ(check("ftp://example.org/feed").kind, UpdaterController::Outcome::Kind::failed);
    EXPECT_EQ(check(QUrl::fromLocalFile(dir.filePath("missing.xml")).toString()).kind,
              UpdaterController::Outcome::Kind::failed);
    const auto garbage = check(writeFeed("<html>502 Bad Gateway</html>"));
    EXPECT_EQ(garbage.kind, UpdaterController::Outcome::Kind::failed);
    EXPECT_EQ(garbage.error, QStringLiteral("更新源内容无法识别"));
    // Refused on loopback: nobody listens there.
    EXPECT_EQ(check("http://127.0.0.1:1/appcast.xml").kind, UpdaterController::Outcome::Kind::failed);
}

// A feed of chunks without end, as fast as the checker takes them, is not read past the
// feed limit.
TEST_F(UpdateCheck, AFeedWithoutEndIsNotReadPastItsLimit)
{
    // Endless 1 MiB chunks, sent as fast as the checker takes them.
    HostileHttpServer hostile(HostileHttpServer::Answer::endlessChunked);
    hostile.chunkBytes = 1024 * 1024;
    hostile.blast = true;
    ASSERT_TRUE(hostile.listen());
    // Measures peak memory growth from here; the 16 MiB bound is scaled by kCheckerFactor.
    const PeakMemory peak;
    const auto outcome = check(QString::fromStdString(hostile.baseUrl() + "/appcast.xml"));
    EXPECT_LT(peak.growth(), PeakMemory::kCheckerFactor * 16ll * 1024 * 1024);
    EXPECT_EQ(outcome.kind, UpdaterController::Outcome::Kind::failed);
    // A feed cut off at the limit is reported as unrecognisable content, not as a network error.
    EXPECT_EQ(outcome.error, QStringLiteral("更新源内容无法识别"));
    // Waits up to 20 s for the server to see the connection dropped. Then fewer than 32 MiB may
    // have been sent, showing the checker stopped reading.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return hostile.abandoned() > 0; }, std::chrono::seconds(20)));
    EXPECT_LT(hostile.bodyBytesWritten(), 32ull * 1024 * 1024);
}

TEST(SingleInstanceGuard, ASecondStartAsksTheFirstToComeForward)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("instance");
    // The first guard claims the name. The second guard's failed tryToRun must make the first emit
    // activationRequested exactly once.
    SingleInstanceGuard first(name);
    int activations = 0;
    QObject::connect(&first, &SingleInstanceGuard::activationRequested, [&] { ++activations; });
    ASSERT_TRUE(first.tryToRun());

    SingleInstanceGuard second(name);
    EXPECT_FALSE(second.tryToRun());
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return activations == 1; }));

    // Garbage from another program on the socket does nothing.
    QLocalSocket stranger;
    stranger.connectToServer(name);
    ASSERT_TRUE(stranger.waitForConnected(testsupport::scaledMs(1000)));
    // 200 bytes that are not the guard's request must not count as an activation.
    stranger.write(QByteArray(200, 'z'));
    stranger.flush();
    // The condition never holds, so this just runs the event loop for 200 ms to give a wrong
    // reaction time to happen.
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(activations, 1);
}

TEST(SingleInstanceGuard, ASocketLeftByACrashedRunDoesNotBlockTheNextStart)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("instance");
    {
        // A listener that goes away without removing its socket file.
        QLocalServer crashed;
        crashed.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(crashed.listen(name));
        // Closing the server and then creating a plain file at the name leaves something on the
        // path with no listener behind it; tryToRun must still succeed.
        crashed.close();
        QFile(name).open(QIODevice::WriteOnly);
    }
    SingleInstanceGuard next(name);
    EXPECT_TRUE(next.tryToRun());
}
