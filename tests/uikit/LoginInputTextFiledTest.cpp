/*
 * Tests how LoginInputTextFiled changes its look and sends statuses on focus, typing and errors.
 * Fixture subscribes to the field's statusChangeSubject and records every status that passes
 * through it, then sends focus and key events straight to the field. Errors are pushed through
 * that same subject, and the tests wait on the event loop for them to take effect, because the
 * field applies them there rather than at once.
 */
#include "support/TestSupport.h"
#include "uikit/fields/LoginInputTextFiled.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using Kind = LoginInputStatus::Kind;

struct Fixture {
    LoginInputTextFiled field;
    std::vector<LoginInputStatus> sent;
    base::rx::DisposeBag bag;

    Fixture()
    {
        // The fixture's own onNext calls pass through this subscription too, so they are recorded
        // alongside the statuses the field sends.
        field.statusChangeSubject.subscribe([this](const LoginInputStatus& s) { sent.push_back(s); }).disposed(bag);
    }
    void focusIn()
    {
        QFocusEvent event(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(&field, &event);
    }
    void focusOut()
    {
        QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(&field, &event);
    }
    void type(const QString& text)
    {
        // Key_unknown carries the text "1", so the field receives it as typed input with no key
        // code.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(&field, &event);
    }
    void putInError()
    {
        field.statusChangeSubject.onNext(LoginInputStatus::errorAndSelected("验证码错误"));
        ASSERT_TRUE(testsupport::processEventsUntil([this] { return field.isError(); }));
        // The error status pushed just above was itself recorded, so the list is cleared to leave
        // only what the field sends afterwards.
        sent.clear();
    }
};

} // namespace

TEST(LoginInputTextFiled, FocusShowsTheFocusedLookAndEndingShowsTheRestingOne)
{
    Fixture f;
    EXPECT_EQ(f.field.look(), LoginInputTextFiled::restingLook());
    f.focusIn();
    EXPECT_EQ(f.field.look(), LoginInputTextFiled::focusedLook());
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].kind, Kind::Selected);

    f.focusOut();
    EXPECT_EQ(f.field.look(), LoginInputTextFiled::restingLook());
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_EQ(f.sent[1].kind, Kind::DisSelected);
    EXPECT_EQ(f.field.look().borderWidth, 0);
    EXPECT_EQ(LoginInputTextFiled::focusedLook().borderWidth, 2);
    EXPECT_EQ(LoginInputTextFiled::focusedLook().cornerRadius, 6);
}

TEST(LoginInputTextFiled, ErrorSentFromAnotherThreadIsShownOnTheMainThread)
{
    Fixture f;
    // The error is sent from a separate thread, and joined before any check is made.
    std::thread sender([&] { f.field.statusChangeSubject.onNext(LoginInputStatus::errorAndSelected("手机号格式错误")); });
    sender.join();
    // Nothing changes until the main loop runs, which shows the status is handed over to it rather
    // than applied on the sending thread.
    EXPECT_FALSE(f.field.isError()); // not before the main loop runs
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return f.field.isError(); }));
    EXPECT_EQ(f.field.look(), LoginInputTextFiled::errorLook());

    // A status that is not an error clears it.
    f.field.statusChangeSubject.onNext(LoginInputStatus::selected());
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !f.field.isError(); }));
    EXPECT_EQ(f.field.look(), LoginInputTextFiled::focusedLook());
}

TEST(LoginInputTextFiled, TypingInErrorClearsItAtOnceAndSendsSelected)
{
    Fixture f;
    f.putInError();
    f.type("1");
    EXPECT_FALSE(f.field.isError());
    EXPECT_EQ(f.field.look(), LoginInputTextFiled::focusedLook());
    ASSERT_FALSE(f.sent.empty());
    EXPECT_EQ(f.sent[0].kind, Kind::Selected);
    EXPECT_EQ(f.field.text(), "1");
}

TEST(LoginInputTextFiled, EndingTheEditInErrorKeepsTheErrorAndSendsNothing)
{
    Fixture f;
    f.putInError();
    f.focusOut();
    EXPECT_TRUE(f.field.isError());
    EXPECT_EQ(f.field.look(), LoginInputTextFiled::errorLook());
    EXPECT_TRUE(f.sent.empty());
    // Focusing it again keeps the error look and sends nothing either.
    f.focusIn();
    EXPECT_EQ(f.field.look(), LoginInputTextFiled::errorLook());
    EXPECT_TRUE(f.sent.empty());
}

TEST(LoginInputTextFiled, StatusArrivingAfterTheFieldIsGoneIsIgnored)
{
    auto* field = new LoginInputTextFiled;
    // The copy of the subject outlives the field, so the status sent here is still pending when
    // the field is deleted. The test passes as long as processing it does not crash.
    auto subject = field->statusChangeSubject;
    subject.onNext(LoginInputStatus::errorAndSelected("x"));
    delete field;
    QCoreApplication::processEvents();
    SUCCEED();
}

// The focus ring is drawn in the colour it shows over the field, not as a translucent
// stroke whose overlapping corners read as a dotted frame.
TEST(LoginInputLooks, FocusRingIsDrawnOpaque)
{
    LoginInputTextFiled field;
    field.resize(240, 44);
    for (const auto& look : {LoginInputTextFiled::focusedLook(), LoginInputTextFiled::errorLook()}) {
        const QColor ring = LoginInputTextFiled::borderOverBackground(look);
        EXPECT_EQ(ring.alpha(), 255);
        // The same colour the translucent border showed on the field's background.
        const double a = look.borderColor.alphaF();
        // The opaque ring is the border composited over the background. For example, a border
        // alpha of 0.5 with red 1.0 over a background red of 0 gives a ring red of 0.5.
        EXPECT_NEAR(ring.redF(), look.borderColor.redF() * a + look.backgroundColor.redF() * (1 - a), 0.01);
        EXPECT_NEAR(ring.blueF(), look.borderColor.blueF() * a + look.backgroundColor.blueF() * (1 - a), 0.01);
    }
    // Drawn: along the focused field's top edge the ring is one colour, corners included.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&field, &in);
    ASSERT_EQ(field.look(), LoginInputTextFiled::focusedLook());
    const QImage image = field.grab().toImage();
    const QColor ring = LoginInputTextFiled::borderOverBackground(field.look());
    std::set<QRgb> top;
    // The top row is sampled without its first and last 8 pixels, and every sampled pixel must
    // have the same value.
    for (int x = 8; x < image.width() - 8; ++x)
        top.insert(image.pixel(x, 0));
    EXPECT_EQ(top.size(), 1u);
    EXPECT_EQ(QColor(*top.begin()).name(), ring.name());
}
