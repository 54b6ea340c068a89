/*
 * Holds one process-wide relay, created on first use, starting empty.
 */
#include "screens/recordlist/SearchTextRelay.h"

base::rx::BehaviorRelay<std::string>& searchTextRelay()
{
    static base::rx::BehaviorRelay<std::string> relay{std::string()};
    return relay;
}
