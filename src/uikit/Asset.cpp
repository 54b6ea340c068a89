/*
 * Defines each catalogue accessor by expanding the name lists with X-macros. Every accessor holds
 * a function-local static entry that is built once, on its first call, and allColors/allImages
 * collect the entries' addresses in list order.
 */
#include "uikit/Asset.h"

#define SK_DEFINE_COLOR(name)                              \
    const ColorAsset& Asset::name()                        \
    {                                                      \
        static const ColorAsset entry(QStringLiteral(#name)); \
        return entry;                                      \
    }
SK_COLOR_ASSETS(SK_DEFINE_COLOR)
#undef SK_DEFINE_COLOR

#define SK_DEFINE_IMAGE(name)                              \
    const ImageAsset& Asset::name()                        \
    {                                                      \
        static const ImageAsset entry(QStringLiteral(#name)); \
        return entry;                                      \
    }
SK_IMAGE_ASSETS(SK_DEFINE_IMAGE)
#undef SK_DEFINE_IMAGE

std::vector<const ColorAsset*> Asset::allColors()
{
// The trailing comma after the last entry is allowed in a braced list; the macro is kept for
// allImages and is undefined there.
#define SK_LIST_ENTRY(name) &Asset::name(),
    return {SK_COLOR_ASSETS(SK_LIST_ENTRY)};
}

std::vector<const ImageAsset*> Asset::allImages()
{
    return {SK_IMAGE_ASSETS(SK_LIST_ENTRY)};
#undef SK_LIST_ENTRY
}
