/*
 * Tests the built shared library from the outside: which symbols it exports, and whether an
 * installed copy serves a separate program. The library file is located from the address of its
 * exported version number. nm then lists its defined dynamic symbols, which are demangled and
 * checked against the public class names. A shell script does the install and builds the outside
 * program.
 */
#include <Plenfold/Plenfold.h>

#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <memory>

namespace {

// dladdr maps the address of a symbol the library defines to the file it was loaded from, and
// failure gives an empty string. canonicalFilePath resolves symbolic links, so nm reads the real
// file.
QString libraryPath()
{
    Dl_info info{};
    if (dladdr(static_cast<const void*>(&PlenfoldVersionNumber), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
}

// A name that does not demangle, such as a plain C symbol, comes back unchanged. The unique_ptr
// frees the buffer the demangler allocates.
QString demangle(const QByteArray& name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.constData(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 ? QString::fromUtf8(text.get()) : QString::fromUtf8(name);
}

} // namespace

// Symbols are hidden unless they belong to the public interface: the classes of the
// installed headers and the version data. Internal classes (window, rows, scroller)
// and weak copies of Qt or standard-library inlines must not leak.
TEST(PlenfoldLibrary, ExportsOnlyThePublicInterface)
{
    const QString path = libraryPath();
    ASSERT_FALSE(path.isEmpty());
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), path});
    ASSERT_TRUE(nm.waitForFinished(testsupport::scaledMs(30000)));
    ASSERT_EQ(nm.exitCode(), 0);

    const QSet<QString> publicClasses{"Configuration", "MenuConfiguration", "Menu", "MenuItem",
                                      "MenuPlacement", "TimingFunction", "WindowFade"};
    // Captures the first Plenfold class in a demangled name, after an optional typeinfo or vtable
    // prefix; e.g. Plenfold::Menu::show captures Menu.
    const QRegularExpression firstClass(QStringLiteral("^(?:typeinfo for |typeinfo name for |vtable for )?"
                                                       "Plenfold::(\\w+)"));
    int exported = 0;
    for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Lines without address, type and name, such as the blank last line, are skipped.
        if (fields.size() < 3)
            continue;
        const QByteArray type = fields[1];
        QByteArray name = fields[2];
        if (type == "A") // the version node
            continue;
        // Cuts off a symbol version suffix that follows '@'.
        name = name.left(name.indexOf('@') >= 0 ? name.indexOf('@') : name.size());
        if (name == "PlenfoldVersionNumber" || name == "PlenfoldVersionString")
            continue;
        const QString readable = demangle(name);
        const auto match = firstClass.match(readable);
        EXPECT_TRUE(match.hasMatch() && publicClasses.contains(match.captured(1))) << readable.toStdString();
        ++exported;
    }
    // More than 40 exports are required, so an empty or failed listing cannot pass.
    EXPECT_GT(exported, 40);
}

// An outside program finds the installed library through its CMake package and
// through pkg-config, builds and shows a menu.
TEST(PlenfoldLibrary, InstalledPackageServesAnOutsideProgram)
{
    // The build tree is the parent of the test binary's folder, and CMakeCache.txt confirms it is
    // one.
    const QString build = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral(".."));
    const QString script = QStringLiteral(SK_TEST_DATA_DIR "/../plenfold/consumer/check-consumer.sh");
    ASSERT_TRUE(QFileInfo::exists(QDir(build).filePath(QStringLiteral("CMakeCache.txt")))) << build.toStdString();
    QString flags;
#if defined(__SANITIZE_ADDRESS__)
    // A test built with address sanitizer passes the same sanitizer flags on to the outside build.
    flags = QStringLiteral("-fsanitize=address,undefined");
#endif
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral("bash"), {script, build, flags});
    ASSERT_TRUE(check.waitForFinished(testsupport::scaledMs(240000)));
    const QString output = QString::fromLocal8Bit(check.readAll());
    EXPECT_EQ(check.exitCode(), 0) << output.toStdString();
    // Exactly two "menu shown" lines are expected, one for each way the package is found.
    EXPECT_EQ(output.count(QStringLiteral(": menu shown")), 2) << output.toStdString();
}
