#pragma once

#include "uikit/AssetNames.h"
#include "uikit/ColorAsset.h"
#include "uikit/ImageAsset.h"

#include <vector>

// The catalogue's entries, one member per name: Asset::Greytone_NormalD7().color(),
// Asset::icon_home_dot().image(). Each entry is made once, on first use, from any thread.
struct Asset {
    Asset() = delete;

#define SK_DECLARE_COLOR(name) static const ColorAsset& name();
    SK_COLOR_ASSETS(SK_DECLARE_COLOR)
#undef SK_DECLARE_COLOR

#define SK_DECLARE_IMAGE(name) static const ImageAsset& name();
    SK_IMAGE_ASSETS(SK_DECLARE_IMAGE)
#undef SK_DECLARE_IMAGE

    // Every entry, in catalogue order, for the gallery and the table test.
    static std::vector<const ColorAsset*> allColors();
    static std::vector<const ImageAsset*> allImages();
};
