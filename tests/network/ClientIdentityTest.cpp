/*
 * Checks the client identity strings: the six-field user agent, the screen text, the serial number
 * with its file fallbacks, and the fields of the base object and its gid. Each test calls
 * ClientIdentity or SonquillAES256Encoding directly. Where a file path is needed, the test uses
 * files in a temporary directory.
 */
#include "network/ClientIdentity.h"
#include "network/SonquillAES256Encoding.h"

#include "support/TestSupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(ClientIdentityTest, UserAgentHasSixFieldsWithTheNoScreenForm)
{
    // Fields are separated by '|'. The third field must be empty and the last one is the machine
    // identifier.
    const QStringList fields = QString::fromStdString(ClientIdentity::userAgentString()).split('|');
    ASSERT_EQ(fields.size(), 6);
    EXPECT_EQ(fields[0], "Mac");
    EXPECT_FALSE(fields[1].isEmpty());
    EXPECT_EQ(fields[2], "");
    EXPECT_FALSE(fields[3].isEmpty());
    // The tests run without a GUI application, so there is no screen.
    EXPECT_EQ(fields[4], "0.0x0.0_UnRetina");
    EXPECT_EQ(fields[5].toStdString(), ClientIdentity::machineIdentifier());
}

TEST(ClientIdentityTest, ScreenTextGivesPointsAndRetinaMark)
{
    struct Case {
        std::optional<ClientIdentity::Screen> screen;
        const char* text;
    };
    // Width and height keep one decimal, and a scale above 1, such as 1.25, counts as Retina. No
    // screen gives a zero size and UnRetina.
    const Case cases[] = {
        {ClientIdentity::Screen{1440, 900, 2}, "1440.0x900.0_Retina"},
        {ClientIdentity::Screen{1440, 900, 1}, "1440.0x900.0_UnRetina"},
        {ClientIdentity::Screen{1366.5, 768, 1.25}, "1366.5x768.0_Retina"},
        {std::nullopt, "0.0x0.0_UnRetina"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClientIdentity::screenString(c.screen), c.text);
}

TEST(ClientIdentityTest, SerialFallsBackToTheMachineIdInsteadOfStopping)
{
    testsupport::TemporaryDirectory folder;
    const std::string serial = folder.path() + "/product_serial";
    const std::string machineId = folder.path() + "/machine-id";
    const std::string missing = folder.path() + "/missing";
    // The trailing newlines are written on purpose; the expected values show they are stripped.
    testsupport::writeFile(serial, "PF2XK9QZ\n");
    testsupport::writeFile(machineId, "0f3c8d1e2b7a4c6d9e8f7a6b5c4d3e2f\n");
    testsupport::writeFile(folder.path() + "/blank", "\n");

    EXPECT_EQ(ClientIdentity::serialNumber(serial, machineId), "PF2XK9QZ");
    EXPECT_EQ(ClientIdentity::serialNumber(missing, machineId), "0f3c8d1e2b7a4c6d9e8f7a6b5c4d3e2f");
    // A file holding only a newline counts as no serial, so the machine id is used.
    EXPECT_EQ(ClientIdentity::serialNumber(folder.path() + "/blank", machineId), "0f3c8d1e2b7a4c6d9e8f7a6b5c4d3e2f");
    // With neither file readable the result is an empty string, not a failure.
    EXPECT_EQ(ClientIdentity::serialNumber(missing, missing), "");
}

TEST(ClientIdentityTest, BaseObjectHoldsOnlyStrings)
{
    const nlohmann::json base = SonquillAES256Encoding::baseObject();
    const char* keys[] = {"appid", "cver", "fver", "token", "uid", "osid", "ua", "df",
                          "clientip", "uuid", "long", "lat", "pos", "city", "mode", "gid"};
    // The equal sizes plus the loop prove there are exactly these sixteen keys, each holding a
    // string.
    EXPECT_EQ(base.size(), std::size(keys));
    for (const char* key : keys) {
        ASSERT_TRUE(base.contains(key)) << key;
        EXPECT_TRUE(base[key].is_string()) << key;
    }
    EXPECT_EQ(base["appid"], "ruvazozerud");
    EXPECT_EQ(base["osid"], "Mac");
    EXPECT_EQ(base["df"], "1000100");
    EXPECT_EQ(base["mode"], "0");
    // uid is present as an empty string, not absent or null.
    EXPECT_EQ(base["uid"], "");
}

// The client's gid comes with the build; the environment can name another.
TEST(ClientIdentityTest, GidIsTheBuiltInValueUnlessTheEnvironmentNamesAnother)
{
    // The old value is copied first because the later setenv calls may invalidate the pointer that
    // getenv returned.
    const char* saved = std::getenv("SONQUILL_API_GID");
    const std::string restore = saved ? saved : "";
    unsetenv("SONQUILL_API_GID");
    EXPECT_EQ(SonquillAES256Encoding::baseObject()["gid"], "5c2e8f1a9d3b7046e8a1c5f2b9d04e73");
    setenv("SONQUILL_API_GID", "00112233445566778899aabbccddeeff", 1);
    EXPECT_EQ(SonquillAES256Encoding::baseObject()["gid"], "00112233445566778899aabbccddeeff");
    if (saved)
        setenv("SONQUILL_API_GID", restore.c_str(), 1);
    else
        unsetenv("SONQUILL_API_GID");
}
