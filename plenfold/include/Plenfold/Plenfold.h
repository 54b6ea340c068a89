#pragma once

#include <Plenfold/Alignment.h>
#include <Plenfold/Configuration.h>
#include <Plenfold/EdgeInsets.h>
#include <Plenfold/Menu.h>
#include <Plenfold/MenuConfiguration.h>
#include <Plenfold/MenuItem.h>
#include <Plenfold/MenuPlacement.h>
#include <Plenfold/Padding.h>
#include <Plenfold/PlenfoldExport.h>
#include <Plenfold/Position.h>
#include <Plenfold/TimingFunction.h>
#include <Plenfold/WindowFade.h>

extern "C" {
// 1.0 for this interface.
PLENFOLD_EXPORT extern const double PlenfoldVersionNumber;
// The library's version as built, for example "1.0.0".
PLENFOLD_EXPORT extern const char PlenfoldVersionString[];
}
