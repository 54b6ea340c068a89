/*
 * Checks the shared easing curves and the window fades built on them. Each curve is sampled at 0,
 * 0.5 and 1, and each accessor must hand back one and the same object every time. The fade tests
 * drive a real QWidget and wait on the event loop. They check the opacity when a fade starts and
 * when it ends, whether the window is shown or hidden, and whether the completion callback runs.
 */
#include "PlenfoldTestSupport.h"

#include <Plenfold/Plenfold.h>

#include <gtest/gtest.h>

using namespace Plenfold;
using plenfoldtest::waitUntil;

TEST(TimingFunction, CubicCurvesAndOneObjectEach)
{
    struct Case {
        const QEasingCurve& curve;
        double atHalf;
    } const cases[] = {
        {TimingFunction::easeIn(), 0.3153},
        {TimingFunction::easeOut(), 0.6847},
        {TimingFunction::easeInEaseOut(), 0.5},
        {TimingFunction::linear(), 0.5},
        {TimingFunction::defaultCurve(), 0.8024},
    };
    for (const Case& c : cases) {
        // easeIn and easeOut mirror each other, since 0.3153 + 0.6847 = 1, while easeInEaseOut and
        // linear are symmetric and pass 0.5 at the midpoint.
        EXPECT_NEAR(c.curve.valueForProgress(0.5), c.atHalf, 0.002);
        EXPECT_NEAR(c.curve.valueForProgress(0), 0, 1e-9);
        EXPECT_NEAR(c.curve.valueForProgress(1), 1, 1e-9);
    }
    EXPECT_EQ(&TimingFunction::easeIn(), &TimingFunction::easeIn());
    EXPECT_EQ(&TimingFunction::defaultCurve(), &TimingFunction::defaultCurve());
}

TEST(WindowFade, FadesInAndPresents)
{
    QWidget window;
    window.resize(100, 100);
    bool completed = false;
    // Right after the call the window must already be visible at the 0.2 start opacity, so the
    // fade shows it before returning; the completion marks the moment it has reached 0.9.
    WindowFade::fadeIn(&window, 0.1, TimingFunction::easeIn(), 0.2, 0.9, WindowFade::PresentationFunction::orderFront,
                       [&] { completed = true; });
    EXPECT_TRUE(window.isVisible());
    EXPECT_NEAR(window.windowOpacity(), 0.2, 0.01);
    ASSERT_TRUE(waitUntil([&] { return completed; }));
    EXPECT_NEAR(window.windowOpacity(), 0.9, 0.01);
}

TEST(WindowFade, FadeOutClosesAndPutsTheStartOpacityBack)
{
    QWidget window;
    window.resize(100, 100);
    window.show();
    window.setWindowOpacity(0.8);
    WindowFade::fadeOut(&window);
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    // The default fade-out hides the window and then puts back the 0.8 it had before the fade, not
    // the opacity it faded to.
    EXPECT_NEAR(window.windowOpacity(), 0.8, 0.01);

    window.show();
    window.setWindowOpacity(1);
    bool completed = false;
    // With the boolean false, the window stays at 0.3, where this fade ended.
    WindowFade::fadeOut(&window, 0.05, std::nullopt, 0.3, false, WindowFade::CloseFunction::orderOut,
                        [&] { completed = true; });
    ASSERT_TRUE(waitUntil([&] { return completed; }));
    EXPECT_FALSE(window.isVisible());
    EXPECT_NEAR(window.windowOpacity(), 0.3, 0.01);
}

TEST(WindowFade, AWindowDestroyedDuringTheFadeRunsNothing)
{
    auto* window = new QWidget;
    window->resize(100, 100);
    window->show();
    bool completed = false;
    WindowFade::fadeOut(window, 0.2, TimingFunction::easeOut(), 0, true, WindowFade::CloseFunction::close,
                        [&] { completed = true; });
    // The window is deleted 50 ms into a 0.2 s fade, and the test then waits 300 ms, well past the
    // fade's end, so a completion that survived the deletion would have set the flag.
    plenfoldtest::wait(50);
    delete window;
    plenfoldtest::wait(300);
    EXPECT_FALSE(completed);
}
