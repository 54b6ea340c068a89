/*
 * Defines the configuration's destructor out of line, as default.
 */
#include <Plenfold/Configuration.h>

namespace Plenfold {

Configuration::~Configuration() = default;

} // namespace Plenfold
