/*
 * Declares libminizip.so.1 as an on-demand library named miniziplibrary, and defines the five
 * minizip functions that ExportManager::zipFolder calls as extern "C" forwards to it.
 */
#include "screens/export/MinizipLibrary.h"

#include "base/LibraryForward.h"
#include "foundation/OnDemandLibrary.h"

#include <minizip/zip.h>

SK_ON_DEMAND_LIBRARY(miniziplibrary, "libminizip.so.1", "zip library")

extern "C" {

// Each forward gives the return type, a value of that type (nullptr or ZIP_INTERNALERROR), the
// parameters and the arguments passed on. zipFolder treats a null handle and any code other than
// ZIP_OK as failure, so either value reads as a failure there.
SK_FORWARD(zipFile, nullptr, zipOpen64, (const void* pathname, int append), (pathname, append))
SK_FORWARD(int, ZIP_INTERNALERROR, zipOpenNewFileInZip4_64,
           (zipFile file, const char* filename, const zip_fileinfo* zipfi, const void* extrafield_local,
            uInt size_extrafield_local, const void* extrafield_global, uInt size_extrafield_global, const char* comment,
            int method, int level, int raw, int windowBits, int memLevel, int strategy, const char* password,
            uLong crcForCrypting, uLong versionMadeBy, uLong flagBase, int zip64),
           (file, filename, zipfi, extrafield_local, size_extrafield_local, extrafield_global, size_extrafield_global,
            comment, method, level, raw, windowBits, memLevel, strategy, password, crcForCrypting, versionMadeBy,
            flagBase, zip64))
SK_FORWARD(int, ZIP_INTERNALERROR, zipWriteInFileInZip, (zipFile file, const void* buf, unsigned len), (file, buf, len))
SK_FORWARD(int, ZIP_INTERNALERROR, zipCloseFileInZip, (zipFile file), (file))
SK_FORWARD(int, ZIP_INTERNALERROR, zipClose, (zipFile file, const char* global_comment), (file, global_comment))

} // extern "C"
