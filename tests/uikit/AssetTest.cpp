/*
 * Tests the generated asset accessors against the shared catalogue. Each colour entry must resolve
 * to a valid colour, and each image entry must resolve to an SVG that renders with at least one
 * non-transparent pixel; entry counts and distinct names are checked together. Further cases check
 * the lightness order within the colour families and the lookup counters, which show a colour kept
 * after its first lookup while an image is looked up again on every access. They also cover
 * optional lookups that give nothing for missing names, plain lookups that end the program, and
 * the parsing of hex colour strings.
 */
#include "uikit/Asset.h"
#include "uikit/AssetCatalogue.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <set>

namespace {

// Converted to ARGB32 so that qAlpha reads each pixel's alpha in one known format.
QImage render(const QIcon& icon, QSize size)
{
    return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Returns true at the first pixel with non-zero alpha; a fully transparent image is scanned to the
// end and gives false.
bool hasInk(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

} // namespace

TEST(Asset, EveryColourEntryResolvesToAColour)
{
    const auto colors = Asset::allColors();
    // Together with the set size below: 63 entries with 63 distinct names means no name is listed
    // twice.
    ASSERT_EQ(colors.size(), 63u);
    std::set<QString> names;
    for (const ColorAsset* entry : colors) {
        names.insert(entry->name());
        EXPECT_TRUE(entry->color().isValid()) << entry->name().toStdString();
    }
    EXPECT_EQ(names.size(), 63u);
    // The table holds nothing that no entry names.
    EXPECT_EQ(AssetCatalogue::shared().colorNames().size(), 63);
}

TEST(Asset, EveryImageEntryResolvesToAPictureWithInk)
{
    const auto images = Asset::allImages();
    ASSERT_EQ(images.size(), 155u);
    std::set<QString> names;
    for (const ImageAsset* entry : images) {
        names.insert(entry->name());
        // Opens the SVG file the catalogue maps the name to; its default size is the size the icon
        // is rendered at when checked for ink.
        QSvgRenderer svg(AssetCatalogue::shared().imagePath(entry->name()));
        ASSERT_TRUE(svg.isValid()) << entry->name().toStdString();
        EXPECT_FALSE(svg.defaultSize().isEmpty()) << entry->name().toStdString();
        EXPECT_TRUE(hasInk(render(entry->image(), svg.defaultSize()))) << entry->name().toStdString();
    }
    EXPECT_EQ(names.size(), 155u);
}

TEST(Asset, RolesOfTheColourFamilies)
{
    // The surface is white and the text colour dark; each tone steps from dark to light.
    EXPECT_EQ(Asset::Greytone_Normal().color(), QColor(Qt::white));
    EXPECT_LT(Asset::Greytone_NormalD7().color().lightness(), 60);
    const QColor greys[] = {Asset::Greytone_NormalD1().color(), Asset::Greytone_NormalD2().color(),
                            Asset::Greytone_NormalD3().color(), Asset::Greytone_NormalD4().color(),
                            Asset::Greytone_NormalD5().color(), Asset::Greytone_NormalD6().color(),
                            Asset::Greytone_NormalD7().color()};
    // Each step from D1 to D7 must be strictly darker than the one before; i names the step that
    // fails.
    for (size_t i = 1; i < std::size(greys); ++i)
        EXPECT_LT(greys[i].lightness(), greys[i - 1].lightness()) << i;
    EXPECT_LT(Asset::Errortone_NormalD1().color().lightness(), Asset::Errortone_Normal().color().lightness());
    EXPECT_GT(Asset::Errortone_NormalL2().color().lightness(), Asset::Errortone_NormalL1().color().lightness());
    // Alpha is the named fraction of 255, rounded: 0.48 × 255 = 122.4 gives 122, and 0.80 × 255 =
    // 204.
    EXPECT_EQ(Asset::Darktrans_Alpha_48().color().alpha(), qRound(0.48 * 255));
    EXPECT_EQ(Asset::Lighttrans_Alpha_80().color().alpha(), qRound(0.80 * 255));
}

TEST(Asset, ColourIsLookedUpOnceAndImageOnEveryAccess)
{
    const auto& catalogue = AssetCatalogue::shared();
    const ColorAsset& entry = Asset::Hightone_NormalL1();
    // Takes the address of the returned colour; the same address with an unchanged counter shows
    // the entry keeps its colour after the first lookup.
    const QColor* first = &entry.color();
    const int colorLookups = catalogue.colorLookups();
    EXPECT_EQ(&entry.color(), first);
    EXPECT_EQ(catalogue.colorLookups(), colorLookups);

    const int imageLookups = catalogue.imageLookups();
    (void)Asset::icon_home_dot().image();
    (void)Asset::icon_home_dot().image();
    // Two image() calls must add exactly two lookups, so images are never held.
    EXPECT_EQ(catalogue.imageLookups(), imageLookups + 2);
}

TEST(Asset, NonFatalLookupOfAMissingNameGivesNothing)
{
    EXPECT_FALSE(ColorAsset::optionalColor("NoSuchColour").has_value());
    EXPECT_FALSE(ImageAsset::optionalImage("no_such_image").has_value());
    EXPECT_TRUE(ColorAsset::optionalColor("Greytone_BG").has_value());
    EXPECT_TRUE(ImageAsset::optionalImage("icon_vesk").has_value());
}

TEST(AssetDeathTest, MissingEntryStopsTheProgramWithItsName)
{
    // The expected message is a regular expression, so the full stop is escaped.
    EXPECT_DEATH((void)ColorAsset("NoSuchColour").color(), "Unable to load color asset named NoSuchColour\\.");
    EXPECT_DEATH((void)ImageAsset("no_such_image").image(), "Unable to load image asset named no_such_image\\.");
}

TEST(AssetCatalogue, ParsesColourTableValues)
{
    struct Case {
        const char* text;
        std::optional<QColor> expected;
    } cases[] = {
        {"#123456", QColor(0x12, 0x34, 0x56)},
        {"#12345680", QColor(0x12, 0x34, 0x56, 0x80)},
        {"#FFFFFF00", QColor(255, 255, 255, 0)},
        {"123456", std::nullopt},
        {"#12345", std::nullopt},
        {"#GG0000", std::nullopt},
    };
    // Six hex digits after '#' give an opaque colour; eight add alpha from the last pair
    // (#12345680 has alpha 0x80). A missing '#', five digits, or non-hex digits each give nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(AssetCatalogue::parseColor(c.text), c.expected) << c.text;
}
