#include <Chordwell/HotKeyMappingChangedSubject.h>

namespace Chordwell {

HotKeyMappingChangedSubject& hotKeyMappingChangedSubject()
{
    // Lives for the process; subscribers may outlive any event loop.
    static auto* subject = new HotKeyMappingChangedSubject;
    return *subject;
}

} // namespace Chordwell
