/*
 * Tests the record-mode sheet by replacing its static action hooks with lambdas that read and
 * count fixture fields, then driving the sheet's menus, check boxes and entry clicks. Each test
 * checks three things: the recording setting stored in the shared account, how many
 * recording-setting signals were sent, and how often each start hook ran. SetUp saves the hooks
 * before overwriting them. TearDown disposes the subscription before restoring them, so no lambda
 * that captures this outlives the fixture.
 */
#include "screens/ScreensFixture.h"

#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"
#include "screens/recordmode/KitRecordModeSelectViewController.h"
#include "uikit/controls/KitSimpleDropButton.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>

using namespace screenstest;

namespace {

class RecordModeSheetTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        // The hooks are copied so TearDown can put them back, because the replacements capture
        // this and would dangle once the fixture is destroyed.
        saved = KitRecordModeSelectViewController::actions();
        auto& a = KitRecordModeSelectViewController::actions();
        a.callInProgress = [this] { return call; };
        a.sessionWorking = [this] { return running; };
        a.startCallRecord = [this] { ++callStarts; };
        a.startA2dpRecord = [this] { ++mediaStarts; };
        // Counts every recording-setting signal, so tests can check that a change was sent or that
        // ignored input sent nothing.
        recordingSettingChangedSubject().subscribe([this](const AppSetting::Recording&) { ++sends; }).disposed(bag);
    }
    void TearDown() override
    {
        bag.dispose();
        KitRecordModeSelectViewController::actions() = saved;
        ScreensTest::TearDown();
    }
    // Matches the exact text and returns nullptr when nothing matches, so callers must pass the
    // full title, including any padding.
    static QAction* item(QMenu* menu, const QString& title)
    {
        for (QAction* action : menu->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }
    static const AppSetting::Recording& recording() { return UserAccountManager::shared().appSetting().recordingSetting(); }

    KitRecordModeSelectViewController::Actions saved;
    bool call = false;
    bool running = false;
    int callStarts = 0;
    int mediaStarts = 0;
    int sends = 0;
    base::rx::DisposeBag bag;
};

TEST_F(RecordModeSheetTest, DomainRowFollowsMandarinAndKeepsTheStoredDomain)
{
    KitRecordModeSelectViewController sheet;
    // The domain row starts visible only because the stored language starts as Mandarin.
    ASSERT_EQ(LanguageCode(recording().language).rawValue(), "cn");
    EXPECT_FALSE(sheet.domainButton()->isHidden());

    QMenu* domains = sheet.makeDomainMenu();
    const QString tech = KitRecordModeSelectViewController::domainDisplayText("tech");
    // Domain menu titles carry two trailing spaces after the display text, so the lookup appends
    // them, while the button shows the bare text.
    QAction* techItem = item(domains, tech + QStringLiteral("  "));
    ASSERT_TRUE(techItem) << "domain titles carry two trailing spaces";
    sheet.updateDomainValue(techItem);
    EXPECT_EQ(RecDomain(recording().domian).rawValue(), "tech");
    EXPECT_EQ(sheet.domainButton()->customText(), tech);

    QMenu* languages = sheet.makeLanguageMenu();
    EXPECT_EQ(languages->actions().size(), 22 + 3);
    sheet.updateLanguageValue(item(languages, KitRecordModeSelectViewController::languageDisplayText("en")));
    EXPECT_EQ(LanguageCode(recording().language).rawValue(), "en");
    EXPECT_TRUE(sheet.domainButton()->isHidden());
    EXPECT_TRUE(sheet.domainLabel()->isHidden());
    // Switching back to Mandarin shows the row again with the earlier domain, because leaving
    // Mandarin did not overwrite the stored domain.
    sheet.updateLanguageValue(item(languages, KitRecordModeSelectViewController::languageDisplayText("cn")));
    EXPECT_FALSE(sheet.domainButton()->isHidden());
    EXPECT_EQ(sheet.domainButton()->customText(), tech);
    EXPECT_EQ(RecDomain(recording().domian).rawValue(), "tech");

    // Text that matches no menu entry must be ignored by both update methods, so the send count
    // stays the same.
    QAction stray(QStringLiteral("不存在的语言"));
    const int before = sends;
    sheet.updateLanguageValue(&stray);
    sheet.updateDomainValue(&stray);
    EXPECT_EQ(sends, before);
}

TEST_F(RecordModeSheetTest, CheckBoxesWriteSendAndSave)
{
    KitRecordModeSelectViewController sheet;
    const bool first = recording().convertTextInRecording;
    sheet.autoConvertTextButton()->click();
    EXPECT_EQ(bool(recording().convertTextInRecording), !first);
    sheet.autoConvertTextButton()->click();
    EXPECT_EQ(bool(recording().convertTextInRecording), first);
    // Each toggle sends once, even when the second click restores the original value.
    EXPECT_EQ(sends, 2);
    sheet.useSubtitleInA2dpButton()->click();
    EXPECT_EQ(bool(recording().useSubtitleInA2dpRecord), sheet.useSubtitleInA2dpButton()->isChecked());
}

TEST_F(RecordModeSheetTest, CallEntryNeedsACallAndNoRunningSession)
{
    KitRecordModeSelectViewController sheet;
    sheet.show();
    // With no call, the click neither starts recording nor closes the sheet, and a running session
    // blocks it the same way. Only a call with no running session starts recording once and hides
    // the sheet.
    sheet.callEntryClick();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(callStarts, 0);
    call = true;
    running = true;
    sheet.callEntryClick();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(callStarts, 0);
    running = false;
    sheet.callEntryClick();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(callStarts, 1);

    KitRecordModeSelectViewController media;
    media.show();
    // The media entry has no precondition here: one click starts media recording and hides the
    // sheet.
    media.a2dpEntryClick();
    EXPECT_FALSE(media.isVisible());
    EXPECT_EQ(mediaStarts, 1);
}

} // namespace
