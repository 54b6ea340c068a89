// Uses the installed library through its public headers only.
#include <Chordwell/Chordwell.h>

#include <QApplication>

#include <cstdio>
#include <cstring>

// Each failed check returns its own code, 1 to 3, so the exit status names the broken part; 0 with
// the printed line means all passed.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const auto key = Chordwell::keyFromString(QStringLiteral("n"));
    // An unparsed key fails here too, before its code is compared.
    if (!key || Chordwell::carbonKeyCode(*key) != 0x2D)
        return 1;
    Chordwell::HotKeyFormatter formatter;
    const auto shown = formatter.stringForObjectValue(QStringLiteral("command n"));
    if (!shown || *shown != QString::fromUtf8("\u2318 N"))
        return 2;
    Chordwell::HotKeyFiledEditor field;
    // The linked library's version string must match its headers' macro.
    if (std::strcmp(reinterpret_cast<const char*>(ChordwellVersionString), CHORDWELL_VERSION_STRING) != 0)
        return 3;
    std::printf("consumer ok %s\n", ChordwellVersionString);
    return 0;
}
