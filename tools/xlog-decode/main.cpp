// Prints the records of encrypted log files.
//
//   xlog-decode [--key-file PATH] FILE...    private key from PATH or SONQUILL_LOG_PRIVATE_KEY
//   xlog-decode --generate-key               prints a new key pair for LOG_PUBLIC_KEY
//
// Records go to standard output in file order, one per line; skipped blocks are reported
// on standard error. Exit status: 0 all read, 1 some blocks skipped, 2 usage or key error.
#include "base/xlog/XlogCrypto.h"
#include "base/xlog/XlogDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using base::xlog::XlogCrypto;
using base::xlog::XlogDecoder;

namespace {

int usage()
{
    std::cerr << "usage: xlog-decode [--key-file PATH] FILE...\n"
                 "       xlog-decode --generate-key\n"
                 "The private key (64 hexadecimal characters) is read from PATH or from the\n"
                 "environment variable SONQUILL_LOG_PRIVATE_KEY.\n";
    return 2;
}

std::string trimmed(std::string text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    const auto end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    std::string keyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--generate-key") {
            const auto pair = XlogCrypto::generateKeyPair();
            if (!pair) {
                std::cerr << "xlog-decode: cannot generate a key pair\n";
                return 2;
            }
            std::cout << "public  " << XlogCrypto::toHex(pair->publicKey) << "\n"
                      << "private " << XlogCrypto::toHex(pair->privateKey) << "\n";
            return 0;
        }
        if (arg == "--key-file" && i + 1 < argc) {
            keyFile = argv[++i];
        } else if (arg == "-h" || arg == "--help" || (!arg.empty() && arg[0] == '-')) {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty())
        return usage();

    std::string keyText;
    if (!keyFile.empty()) {
        std::ifstream in(keyFile);
        if (!in) {
            std::cerr << "xlog-decode: cannot read " << keyFile << "\n";
            return 2;
        }
        std::getline(in, keyText);
    } else if (const char* env = std::getenv("SONQUILL_LOG_PRIVATE_KEY")) {
        keyText = env;
    } else {
        return usage();
    }
    auto decoder = XlogDecoder::fromHex(trimmed(keyText));
    if (!decoder) {
        std::cerr << "xlog-decode: the private key is not 64 hexadecimal characters of a secp256k1 key\n";
        return 2;
    }

    bool clean = true;
    for (const auto& file : files) {
        const auto result = decoder->decodeFile(file);
        for (const auto& record : result.records)
            std::cout << XlogDecoder::format(record) << "\n";
        for (const auto& problem : result.problems) {
            std::cerr << file << ": " << problem << "\n";
            clean = false;
        }
    }
    return clean ? 0 : 1;
}
