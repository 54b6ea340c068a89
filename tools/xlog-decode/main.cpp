// Prints the records of encrypted log files.
//
//   xlog-decode [--key-file PATH] FILE...    private key from PATH or SONQUILL_LOG_PRIVATE_KEY
//   xlog-decode --generate-key               prints a new key pair for LOG_PUBLIC_KEY
//
// Records go to standard output in file order, one per line; skipped blocks are reported
// on standard error. Exit status: 0 all read, 1 some blocks skipped, 2 usage or key error.
#include "base/xlog/XlogCrypto.h"
#include "base/xlog/XlogDecoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using base::xlog::XlogCrypto;
using base::xlog::XlogDecoder;

namespace {

int usage(std::ostream& to = std::cerr)
{
    to << "usage: xlog-decode [--key-file PATH] FILE...\n"
                 "       xlog-decode --generate-key\n"
                 "The private key (64 hexadecimal characters) is read from PATH or from the\n"
                 "environment variable SONQUILL_LOG_PRIVATE_KEY.\n";
    // The help flag passes std::cout and gets exit status 0; every other caller writes to
    // std::cerr and gets the usage-error status 2.
    return &to == &std::cout ? 0 : 2;
}

// Why a private key given as text cannot be used, or nothing when it can: 64 hexadecimal
// characters of a secp256k1 scalar, 1 <= k < n.
std::optional<std::string> keyProblem(const std::string& hex)
{
    if (hex.size() != 64)
        return "it has " + std::to_string(hex.size()) + " characters, not 64";
    if (!std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
        return "it holds characters that are not hexadecimal";
    std::string upper = hex;
    // The group order below is written in uppercase, so the text is uppercased first to make the
    // string comparison below case-insensitive.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    static const std::string order = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
    if (upper == std::string(64, '0'))
        return "zero is not a secp256k1 private key";
    // Both strings are 64 hexadecimal digits, and in ASCII '0'–'9' sort before 'A'–'F', so
    // lexicographic order equals numeric order; a key equal to the order text is rejected, and one
    // ending in ...4140 passes.
    if (upper >= order)
        return "it is not below the order of the secp256k1 group";
    return std::nullopt;
}

// Why a log file cannot be read, or nothing when it can.
std::optional<std::string> fileProblem(const std::string& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &info) != 0)
        return std::string(std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        return std::string("it is a directory");
    if (!S_ISREG(info.st_mode))
        return std::string("not a regular file");
    // The descriptor is opened only to prove read permission and is closed at once; the file is
    // read again later by its path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string(std::strerror(errno));
    ::close(fd);
    return std::nullopt;
}

std::string trimmed(std::string text)
{
    // A string of only spaces, tabs and line breaks makes begin npos and yields an empty string; "
    // ab\n" yields "ab".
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
        // This option acts as soon as it is reached, so "xlog-decode a.xlog --generate-key" prints
        // a key pair and exits 0 without reading a.xlog.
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
        if (arg == "-h" || arg == "--help")
            return usage(std::cout);
        if (arg == "--key-file") {
            if (i + 1 >= argc) {
                std::cerr << "xlog-decode: --key-file needs a path\n";
                return 2;
            }
            // The path argument is consumed here, so it is never taken as a log file; when the
            // option is repeated, the last path wins.
            keyFile = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "xlog-decode: unknown option " << arg << "\n";
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty())
        return usage();

    std::string keyText;
    // A key file, when given, takes precedence over the environment variable.
    if (!keyFile.empty()) {
        if (const auto problem = fileProblem(keyFile)) {
            std::cerr << "xlog-decode: cannot read the key file " << keyFile << ": " << *problem << "\n";
            return 2;
        }
        std::ifstream in(keyFile);
        // Only the first line of the key file is read; anything after it is ignored.
        std::getline(in, keyText);
    } else if (const char* env = std::getenv("SONQUILL_LOG_PRIVATE_KEY")) {
        keyText = env;
    } else {
        std::cerr << "xlog-decode: no private key: give --key-file PATH or set SONQUILL_LOG_PRIVATE_KEY\n";
        return 2;
    }
    // Trimming lets a trailing newline or stray spaces from the file or the environment pass the
    // 64-character check.
    keyText = trimmed(keyText);
    if (const auto problem = keyProblem(keyText)) {
        std::cerr << "xlog-decode: the private key is not usable: " << *problem << "\n";
        return 2;
    }
    auto decoder = XlogDecoder::fromHex(keyText);
    // keyProblem has already accepted the text, so this branch covers whatever fromHex itself
    // rejects.
    if (!decoder) {
        std::cerr << "xlog-decode: the private key is not 64 hexadecimal characters of a secp256k1 key\n";
        return 2;
    }

    // Any skipped file, reported problem or exception clears this flag; decoding still goes on
    // through the remaining files, and the exit status becomes 1.
    bool clean = true;
    for (const auto& file : files) {
        if (const auto problem = fileProblem(file)) {
            std::cerr << "xlog-decode: cannot read " << file << ": " << *problem << "\n";
            clean = false;
            continue;
        }
        // The decoder reads whatever it is given; a failure inside it stops this file only.
        try {
            const auto result = decoder->decodeFile(file);
            // For each file, its records reach standard output before its problems reach standard
            // error.
            for (const auto& record : result.records)
                std::cout << XlogDecoder::format(record) << "\n";
            for (const auto& problem : result.problems) {
                std::cerr << file << ": " << problem << "\n";
                clean = false;
            }
        } catch (const std::exception& error) {
            std::cerr << "xlog-decode: cannot read " << file << ": " << error.what() << "\n";
            clean = false;
        }
    }
    return clean ? 0 : 1;
}
