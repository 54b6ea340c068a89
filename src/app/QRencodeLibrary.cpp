/*
 * Binds the qrencodelibrary namespace to libqrencode.so.4 and defines the two QRcode_* functions
 * over it; encoding gives nullptr without the library.
 */
#include "app/QRencodeLibrary.h"

#include "base/LibraryForward.h"
#include "foundation/OnDemandLibrary.h"

#include <qrencode.h>

SK_ON_DEMAND_LIBRARY(qrencodelibrary, "libqrencode.so.4", "QR code library")

extern "C" {

SK_FORWARD(QRcode*, nullptr, QRcode_encodeData, (int size, const unsigned char* data, int version, QRecLevel level),
           (size, data, version, level))
SK_FORWARD_VOID(QRcode_free, (QRcode * qrcode), (qrcode))

} // extern "C"
