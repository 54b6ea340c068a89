// Feeds arbitrary files to the log decoder, as a user hands it whatever file they have:
// block headers, lengths, compressed and encrypted payloads. The first byte chooses the
// file: the rest of the input as it is, or a real log written by the appender at start
// with the rest of the input XORed into it at the places it names (two bytes of place,
// one of value), so that the fuzzer reaches the payloads behind a valid header too.
// Every record the decoder reads must format into a line.
#include "base/xlog/XlogAppender.h"
#include "base/xlog/XlogCrypto.h"
#include "base/xlog/XlogDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace base::xlog;

namespace {

std::optional<XlogDecoder> g_decoder;
std::vector<uint8_t> g_template;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const auto keys = XlogCrypto::generateKeyPair();
    if (!keys)
        std::abort();
    g_decoder.emplace(keys->privateKey);
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/xlog-fuzz-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        std::abort();
    {
        XlogConfig config;
        config.directory = folder;
        config.namePrefix = "EPLOG";
        config.publicKeyHex = XlogCrypto::toHex(keys->publicKey);
        XlogAppender appender;
        if (!appender.open(config))
            std::abort();
        for (int i = 0; i < 6; ++i) {
            XlogRecordInfo info;
            info.level = 2;
            info.tag = "_";
            info.fileName = "Fuzz.cpp";
            info.functionName = "seed";
            info.line = i;
            appender.write(info, "记录 " + std::to_string(i) + std::string(size_t(i) * 40, 'x'));
        }
        appender.close();
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".xlog") {
            std::ifstream in(entry.path(), std::ios::binary);
            g_template.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    std::filesystem::remove_all(folder);
    if (g_template.empty())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    XlogDecoder::Result result;
    if ((data[0] & 1) == 0) {
        result = g_decoder->decode(std::span<const uint8_t>(data + 1, size - 1));
    } else {
        std::vector<uint8_t> file = g_template;
        for (size_t at = 1; at + 3 <= size; at += 3) {
            const size_t place = (size_t(data[at]) << 8 | data[at + 1]) % file.size();
            file[place] ^= data[at + 2];
        }
        result = g_decoder->decode(file);
    }
    for (const auto& record : result.records)
        (void)XlogDecoder::format(record);
    return 0;
}
