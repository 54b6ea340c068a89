// The toolkit's gallery, run as a developer runs it to review the art: it builds every
// control, opens and closes menus and sheets on the way, and must get through all of
// it without a sanitizer report at either of its scales.
#include "support/TestSupport.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UikitGallery, DrawsThePageAtEitherScale)
{
    testsupport::TemporaryDirectory folder;
    int widthAtOne = 0;
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const QString out = QString::fromStdString(folder.path()) + QStringLiteral("/gallery-%1.png").arg(scale);
        QProcess gallery;
        gallery.start(QStringLiteral(SK_UIKIT_GALLERY), {QStringLiteral("--out"), out, QStringLiteral("--scale"),
                                                         QString::number(scale)});
        ASSERT_TRUE(gallery.waitForFinished(testsupport::scaledMs(120000)));
        const std::string errors = gallery.readAllStandardError().toStdString();
        EXPECT_EQ(gallery.exitStatus(), QProcess::NormalExit) << errors;
        EXPECT_EQ(gallery.exitCode(), 0) << errors;
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;

        const QImage image(out);
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(image.height(), image.width());
        if (scale == 1)
            widthAtOne = image.width();
        else
            EXPECT_EQ(image.width(), 2 * widthAtOne);
    }
}

} // namespace
