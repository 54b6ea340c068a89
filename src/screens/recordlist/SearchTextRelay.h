#pragma once

#include "base/rx/BehaviorRelay.h"

#include <string>

// The record list's committed search text ("" for none). Only the list writes it; the
// list filters on it, the record detail and its cells mark its matches.
base::rx::BehaviorRelay<std::string>& searchTextRelay();
