#include "app/QRencodeLibrary.h"

#include "base/LibraryForward.h"
#include "foundation/OnDemandLibrary.h"

#include <qrencode.h>

namespace {

OnDemandLibrary& library()
{
    // Lives for the whole process: the library is never unloaded.
    static auto* loaded = new OnDemandLibrary("libqrencode.so.4", "QR code library");
    return *loaded;
}

void* resolve(const char* name)
{
    return library().resolve(name);
}

} // namespace

namespace qrencodelibrary {

bool load(std::string* error)
{
    return library().load(error);
}

bool isLoaded()
{
    return library().isLoaded();
}

bool useLibraryForTesting(const std::string& soname)
{
    return library().useLibraryForTesting(soname);
}

} // namespace qrencodelibrary

extern "C" {

SK_FORWARD(QRcode*, nullptr, QRcode_encodeData, (int size, const unsigned char* data, int version, QRecLevel level),
           (size, data, version, level))
SK_FORWARD_VOID(QRcode_free, (QRcode * qrcode), (qrcode))

} // extern "C"
