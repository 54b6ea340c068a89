#include "screens/floating/KWinFocusReturn.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

// KDE's window manager's scripting interface as it answers, or fails to: it owns its
// name on a connection of its own, so that the calls go over the bus.
class StandInKWin : public QDBusVirtualObject {
public:
    enum class Answer { loads, refuses, errs, never };

    explicit StandInKWin(Answer answer)
        : m_answer(answer)
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in-kwin")))
    {
        m_registered = m_bus.isConnected() && m_bus.registerVirtualObject(QStringLiteral("/Scripting"), this)
            && m_bus.registerService(QStringLiteral("org.kde.KWin"));
    }
    ~StandInKWin() override
    {
        m_bus.unregisterService(QStringLiteral("org.kde.KWin"));
        m_bus.unregisterObject(QStringLiteral("/Scripting"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-kwin"));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        calls << message.member();
        if (message.member() == QLatin1String("loadScript")) {
            const QString path = message.arguments().value(0).toString();
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                script = QString::fromUtf8(file.readAll());
            plugin = message.arguments().value(1).toString();
        }
        switch (m_answer) {
        case Answer::never:
            // Taken, never answered.
            message.setDelayedReply(true);
            return true;
        case Answer::errs:
            connection.send(message.createErrorReply(QStringLiteral("org.kde.KWin.Error"), QStringLiteral("broken")));
            return true;
        case Answer::refuses:
        case Answer::loads:
            break;
        }
        if (message.member() == QLatin1String("loadScript"))
            connection.send(message.createReply(m_answer == Answer::loads ? 3 : -1));
        else if (message.member() == QLatin1String("unloadScript"))
            connection.send(message.createReply(true));
        else
            connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    bool registered() const { return m_registered; }
    QStringList calls;
    QString script;
    QString plugin;

private:
    Answer m_answer;
    QDBusConnection m_bus;
    bool m_registered = false;
};

} // namespace

// The script that hands the keyboard back is loaded and started where KDE's window manager
// answers; anywhere else the subtitles' showing is told to go on at once, or within a
// moment where the window manager does not answer. It goes when the application does.
TEST(KWinFocusReturn, RunsWhereTheWindowManagerTakesItAndLetsTheShowingGoOnElsewhere)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    struct Case {
        const char* name;
        std::optional<StandInKWin::Answer> answer;
        bool running;
    };
    const Case cases[] = {
        {"KDE's window manager", StandInKWin::Answer::loads, true},
        {"a window manager that refuses the script", StandInKWin::Answer::refuses, false},
        {"a window manager that answers with an error", StandInKWin::Answer::errs, false},
        {"a window manager that never answers", StandInKWin::Answer::never, false},
        {"no such window manager on the bus", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StandInKWin> kwin;
        if (c.answer) {
            kwin.emplace(*c.answer);
            ASSERT_TRUE(kwin->registered());
        }
        std::optional<bool> ready;
        int readyCount = 0;
        QElapsedTimer elapsed;
        {
            KWinFocusReturn focusReturn(QStringLiteral("悬浮字幕\"); workspace.activeClient = null; (\""));
            QObject::connect(&focusReturn, &KWinFocusReturn::ready, [&](bool running) {
                ready = running;
                ++readyCount;
            });
            elapsed.start();
            focusReturn.start();
            ASSERT_TRUE(testsupport::processEventsUntil([&] { return ready.has_value(); }, 10s));
            // Within the bound a showing may wait, whatever the bus does.
            EXPECT_LT(elapsed.elapsed(), testsupport::scaledMs(3000));
            EXPECT_EQ(*ready, c.running);
            EXPECT_TRUE(focusReturn.isSettled());
            testsupport::processEventsFor(300ms);
            EXPECT_EQ(readyCount, 1);
            if (kwin) {
                // An earlier run's script goes first; this one names this process and
                // holds the title as a string only.
                ASSERT_GE(kwin->calls.size(), 2);
                EXPECT_EQ(kwin->calls.mid(0, 2), (QStringList {QStringLiteral("unloadScript"), QStringLiteral("loadScript")}));
                EXPECT_EQ(kwin->plugin, QLatin1String(KWinFocusReturn::kPluginName));
                EXPECT_TRUE(kwin->script.contains(QStringLiteral("var pid = %1;").arg(QCoreApplication::applicationPid())));
                EXPECT_TRUE(kwin->script.contains(QStringLiteral("[\"悬浮字幕\\\"); workspace.activeClient = null; (\\\"\"]")))
                    << kwin->script.toStdString();
                EXPECT_EQ(kwin->calls.contains(QStringLiteral("start")), c.running);
                kwin->calls.clear();
            }
        }
        // Gone with the application, where it was loaded.
        if (kwin) {
            if (c.running)
                testsupport::processEventsUntil([&] { return !kwin->calls.isEmpty(); }, 5s);
            else
                testsupport::processEventsFor(300ms);
            EXPECT_EQ(kwin->calls.contains(QStringLiteral("unloadScript")), c.running);
        }
    }
}
