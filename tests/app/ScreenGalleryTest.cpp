// Every page, sheet and menu of the application as a user meets it, at the smallest
// window (its minimum size) and at a large one (1440 x 900): the window with whatever sheet or
// menu stands over it, kept as PNG files in screen-gallery/ of the build folder (or
// SK_SCREENSHOT_DIR). Each picture is also read: every text a user can see must be
// Chinese words, never a string-table key or an English word.
#include "AppShellFixture.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>

#include "app/device/KitDeviceViewController.h"
#include "app/guide/WelcomeTipViewController.h"
#include "screens/floating/FloatingTranslateContentController.h"
#include "app/welcome/WelcomeHomeController.h"
#include "uikit/fields/LoginInputTextFiled.h"
#include "app/settings/KitSettingViewController.h"
#include "base/Environment.h"
#include "base/NotificationCenter.h"
#include "base/UserDefaults.h"
#include "foundation/SharedSignals.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/container/KitRecordContainerViewController.h"
#include "screens/detail/KitRecordDeleteAlertController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/export/ExportManager.h"
#include "screens/export/ExportSuccessAlertController.h"
#include "screens/export/RecordExportAlertController.h"
#include "screens/recording/KitCallRecordingViewController.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "screens/recordmode/KitCloudSpaceIntroViewController.h"
#include "uikit/controls/KitMenuView.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/KitSheetFrame.h"
#include "uikit/controls/KitSimpleDropButton.h"
#include "uikit/controls/ToastView.h"
#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingWindowController.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>

#include <cmath>
#include <filesystem>
#include <set>

namespace apptest {
namespace {

// The larger of the two sizes each picture is taken at; the smaller one is the window's own
// minimum size, read from the window in shoot at run time.
const QSize kLargeSize{1440, 900};

// Starts at the parent, so a scroll area itself is not counted as inside one. Buttons inside a
// scroll area may legitimately sit outside the visible region, so shoot exempts them from its edge
// check.
bool insideScrollArea(const QWidget* widget)
{
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(up))
            return true;
    return false;
}

QString galleryFolder()
{
    // An empty variable counts as unset, so the gallery falls back to the folder compiled in as
    // SK_GALLERY_DIR.
    const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR");
    return dir.isEmpty() ? QStringLiteral(SK_GALLERY_DIR) : QString::fromLocal8Bit(dir);
}

QString plain(const QString& text)
{
    // Only text that Qt guesses to be markup is parsed. A label holding "<b>保存</b>" thus yields
    // "保存", so tag names such as "b" never reach foreignWords as English words.
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The windows that stand over the main window now: its sheets and open menus.
std::vector<uint8_t> tone(double seconds, double frequency)
{
    // Builds 16-bit mono PCM at 16 000 samples a second: 96 seconds gives 1 536 000 samples and 3
    // 072 000 bytes. The result is handed to EPWAVEHelper::writeWaveHeaderData.
    const auto count = static_cast<size_t>(seconds * 16000);
    std::vector<uint8_t> pcm(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // The envelope swings between 0.3 and 1.0 with a period of about 12 566 samples (4000·π),
        // roughly 0.79 s. The peak stays at 6000, well within int16.
        const double envelope = 0.3 + 0.7 * std::abs(std::sin(static_cast<double>(i) / 4000.0));
        const auto sample = static_cast<int16_t>(6000.0 * envelope * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 16000));
        // Low byte first, then high byte: little-endian order, as PCM in a WAV file is stored.
        pcm[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        pcm[2 * i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
    }
    return pcm;
}

// A signed-in user's records as they look after a few calls: a call with its
// transcript in both channels, an older one and a media recording.
void seedRecords(const std::string& userId)
{
    // All rows and sentences go into the same persistence singleton the application reads at
    // launch.
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    struct Row {
        const char* id;
        const char* title;
        uint64_t type;
        uint64_t ageHours;
        double seconds;
    };
    // The first row's id is the one the sentences below attach to. Its title is the one the
    // exported file names must start with further down.
    const Row rows[] = {{"1765600205000", "张经理", EPRecordTypeCall, 2, 96},
                        {"1765500205000", "客户回访", EPRecordTypeCall, 30, 40},
                        {"1765400205000", "在线课程第三讲", EPRecordTypeMedia, 80, 30}};
    // Creation times are this moment minus each row's age, so the records are always recent
    // relative to the run.
    const uint64_t now = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
    // Both audio folders must exist before any WAV file is written into them.
    for (const char* folder : {EPRecordModel::kCallAudioFolder, EPRecordModel::kA2DPAudioFolder})
        std::filesystem::create_directories(base::Environment::containerPath(folder));
    for (const Row& row : rows) {
        EPRecordModel record;
        record.recordId = row.id;
        record.title = row.title;
        record.recordType = row.type;
        // 30 hours becomes 30·3600·1000 = 108 000 000 ms before now; now is far larger, so the
        // unsigned subtraction cannot wrap.
        record.createTime = now - row.ageHours * 3600 * 1000;
        // Seconds to milliseconds: 96 gives 96 000.
        record.duration = static_cast<uint64_t>(row.seconds * 1000);
        record.userId = userId;
        record.location = "上海";
        record.subtitle = row.type == EPRecordTypeCall ? "喂，张经理您好，我想确认一下明天会议的时间。" : "";
        // A call gets a mic file at 300 Hz. A media recording gets no mic path and only an A2DP
        // file.
        if (row.type == EPRecordTypeCall) {
            record.micAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + row.id + "_mic.wav";
            EPWAVEHelper::writeWaveHeaderData(record.absoluteMicAudioPath(), tone(row.seconds, 300));
            record.speakerAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + row.id + "_speaker.wav";
        } else {
            record.speakerAudioPath = std::string(EPRecordModel::kA2DPAudioFolder) + "/" + row.id + ".wav";
        }
        // Written for both kinds after both branches have set speakerAudioPath. At 500 Hz, a
        // call's two channels sound different.
        EPWAVEHelper::writeWaveHeaderData(record.absoluteOtherAudioPath(), tone(row.seconds, 500));
        // The mic path is checked only for calls; a media record never set one. A failed ASSERT
        // returns only from seedRecords, which is why the test wraps the call in
        // ASSERT_NO_FATAL_FAILURE.
        for (const std::string& path : {record.absoluteMicAudioPath(), record.absoluteOtherAudioPath()}) {
            if (record.recordType == EPRecordTypeCall || path == record.absoluteOtherAudioPath()) {
                ASSERT_TRUE(std::filesystem::exists(path)) << path;
            }
        }
        ASSERT_TRUE(store.insertNewRecord(record));
    }
    // Five sentences of the first call alternate between source 1 and source 2. Only the source-2
    // lines carry the role name "张经理".
    const struct {
        const char* id;
        const char* text;
        uint64_t paragraph;
        uint64_t source;
        const char* role;
    } sentences[] = {{"s1", "喂，张经理您好，我想确认一下明天会议的时间。", 0, 1, ""},
                     {"s2", "明天上午十点，在三楼的大会议室。", 1, 2, "张经理"},
                     {"s3", "好的，需要我准备上个季度的销售数据吗？", 2, 1, ""},
                     {"s4", "需要，另外把新产品的报价单也一起带上。", 3, 2, "张经理"},
                     {"s5", "没问题，我今天下班前发给您。", 4, 1, ""}};
    // Each sentence spans 6000 and the next starts 6500 later: s1 0–6000, s2 6500–12 500, up to s5
    // 26 000–32 000.
    int64_t start = 0;
    for (const auto& row : sentences) {
        EPSentenceModel sentence;
        sentence.sentenceId = row.id;
        sentence.content = row.text;
        sentence.paragraphIndex = row.paragraph;
        sentence.source = row.source;
        sentence.audioStartOffset = start;
        sentence.audioEndOffset = start + 6000;
        start += 6500;
        sentence.isFinal = true;
        // An empty role leaves roleName at its default rather than setting an empty name.
        if (*row.role)
            sentence.roleName = row.role;
        // Every sentence is tied to the first call's record id.
        ASSERT_TRUE(store.insertNewSentence(sentence, "1765600205000"));
    }
}

// Collects the visible top-level windows standing over the main window. Any visible QMenu
// qualifies, as does any top-level whose parent lies in the main window. The result follows
// topLevelWidgets order, not stacking order, and shoot paints them in that order.
std::vector<QWidget*> overWindows(QWidget* window)
{
    std::vector<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == window || !widget->isVisible())
            continue;
        const bool menu = qobject_cast<QMenu*>(widget) != nullptr;
        const bool sheet = widget->parentWidget() && widget->parentWidget()->window() == window;
        if (menu || sheet)
            shown.push_back(widget);
    }
    return shown;
}

// Every text a user can read in a widget and its visible children.
void collectTexts(QWidget* root, QStringList& texts)
{
    // findChildren is recursive, so the whole subtree is read, root included.
    std::vector<QWidget*> widgets{root};
    for (QWidget* child : root->findChildren<QWidget*>())
        widgets.push_back(child);
    for (QWidget* widget : widgets) {
        // isVisible is false under any hidden ancestor, so text in collapsed boxes or hidden pages
        // is not checked.
        if (!widget->isVisible())
            continue;
        // Empty tooltips and titles are added too; foreignWords drops them because it splits with
        // SkipEmptyParts.
        texts << widget->toolTip();
        if (widget->isWindow())
            texts << widget->windowTitle();
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts << plain(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts << button->text();
        if (auto* drop = qobject_cast<KitSimpleDropButton*>(widget))
            texts << drop->customText();
        if (auto* field = qobject_cast<QLineEdit*>(widget))
            texts << field->text() << field->placeholderText();
        if (auto* toast = qobject_cast<ToastView*>(widget))
            texts << toast->message();
        if (auto* menu = qobject_cast<QMenu*>(widget))
            for (QAction* action : menu->actions())
                texts << action->text();
        // Only column 0 of the first 50 rows is read, in display and tooltip roles. Later rows and
        // other columns are not checked.
        if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < std::min(model->rowCount(), 50); ++row)
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                    texts << model->index(row, 0).data(role).toString();
        }
    }
}

// What a reader of Chinese screens must not meet: a string-table key (lower-case words
// joined by underscores) or a word of English. Folder paths, the product's name and the
// names of keys on the keyboard are what they are.
QStringList foreignWords(const QStringList& texts)
{
    // Matches a whole token made of lower-case words joined by at least one underscore:
    // "record_title_empty" matches, a lone "record" does not.
    static const QRegularExpression key(QStringLiteral("^[a-z][a-z0-9]*(_[a-z0-9]+)+$"));
    // Runs of two or more letters or underscores starting with a letter. A single letter such as
    // "s" or "A" is never flagged, and "保存Save" yields "Save".
    static const QRegularExpression latin(QStringLiteral("[A-Za-z][A-Za-z_]+"));
    // Only exact words are exempt: "USB" passes, but "USBs" or "usb" is flagged.
    static const std::set<QString> names{"Sonquill", "Kit", "Buds", "App", "USB", "Vanta", "Mirel", "Orsa",
                                         "Ctrl", "Shift", "Alt", "Meta"};
    QStringList found;
    for (const QString& text : texts) {
        // Tokens are whitespace-separated. A token containing a slash or backslash is skipped
        // whole, so "/home/u/导出" passes even with Latin letters in it.
        for (const QString& token : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            if (token.contains('/') || token.contains('\\'))
                continue;
            // A key is reported as one token and not split again into Latin words.
            if (key.match(token).hasMatch()) {
                found << token;
                continue;
            }
            auto words = latin.globalMatch(token);
            while (words.hasNext()) {
                const QString word = words.next().captured(0);
                if (!names.count(word))
                    found << word;
            }
        }
    }
    // Each offending word is listed once, however many widgets show it.
    found.removeDuplicates();
    return found;
}

class ScreenGallery : public AppShell {
protected:
    // The base fixture runs first. mkpath succeeds as well when the folder already exists.
    void SetUp() override
    {
        AppShell::SetUp();
        QDir().mkpath(galleryFolder());
        // Categories the record list offers in its menu.
        server->script("transfer/record/category",
                       FakeBusinessApi::Reply::success(
                           {{"data_list",
                             {{{"category_id", ""}, {"category_name", "全部记录"}, {"category_count", 3}},
                              {{"category_id", "c1"}, {"category_name", "工作"}, {"category_count", 2}},
                              {{"category_id", "c2"}, {"category_name", "家人"}, {"category_count", 0}},
                              {{"category_id", "c3"}, {"category_name", "客户回访"}, {"category_count", 1}}}}}));
    }

    // The window as the user sees it at both sizes, with what stands over it, and the
    // texts it shows checked. What is placed once for the window's size (a toast) is
    // brought about again at each size.
    void shoot(const QString& name, const std::function<void()>& atEachSize = {})
    {
        // The minimum size is always shot first. Files are named name-WxH.png, e.g.
        // "record-page-1440x900.png".
        for (const QSize& size : {window->minimumSize(), kLargeSize}) {
            window->resize(size);
            // Lets layout and animations settle after the resize before anything is measured or
            // grabbed.
            pump(200);
            // Runs after the resize, so whatever it places is laid out for the current size. It
            // then gets its own 100 ms to settle.
            if (atEachSize) {
                atEachSize();
                pump(100);
            }
            // Every button outside a scrolling area lies inside the window: nothing the
            // user may need is cut off at the window's edge.
            for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
                if (!button->isVisible() || insideScrollArea(button))
                    continue;
                // The button's rectangle in window coordinates must lie wholly inside the window's
                // rect; touching the edge from inside still passes.
                const QRect placed(button->mapTo(window.get(), QPoint(0, 0)), button->size());
                EXPECT_TRUE(window->rect().contains(placed))
                    << name.toStdString() << " at " << size.width() << "x" << size.height() << ": "
                    << button->metaObject()->className() << " '" << button->text().toStdString() << "' "
                    << button->objectName().toStdString();
            }
            // grab() covers only the main window. Menus and sheets are separate top-levels, so
            // they are painted in at their offset from the window's top-left. With the window at
            // (100,50) and a menu at (300,120), the menu lands at (200,70), and anything beyond
            // the image is clipped.
            QImage image = window->grab().toImage();
            QStringList texts;
            collectTexts(window.get(), texts);
            QPainter painter(&image);
            const QPoint origin = window->geometry().topLeft();
            for (QWidget* over : overWindows(window.get())) {
                painter.drawPixmap(over->geometry().topLeft() - origin, over->grab());
                collectTexts(over, texts);
            }
            painter.end();
            const QString file = QStringLiteral("%1-%2x%3.png").arg(name).arg(size.width()).arg(size.height());
            EXPECT_TRUE(image.save(QDir(galleryFolder()).filePath(file))) << file.toStdString();
            // Texts of the window and of every window over it are checked together, once per size.
            const QStringList foreign = foreignWords(texts);
            EXPECT_TRUE(foreign.isEmpty()) << file.toStdString() << " shows " << foreign.join(", ").toStdString();
        }
        // One entry per name, not per size; the final printf reports this count.
        shots.push_back(name);
    }

    // Returns the first visible top-level of type T in topLevelWidgets order, or null. A T
    // embedded inside another window is not found.
    template <class T>
    static T* shown()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
                return found;
        return nullptr;
    }

    // Counts visible top-level dialogs, so the tests can require that exactly one sheet is up at a
    // time.
    static size_t sheetsShown()
    {
        size_t count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(widget) && widget->isVisible())
                ++count;
        return count;
    }

    KitMainViewController* mainScreen() const { return delegate->mainVC(); }
    KitRecordContainerViewController* recordPage() const
    {
        // Yields null if screen 1 is not a record container.
        return qobject_cast<KitRecordContainerViewController*>(mainScreen()->childScreen(1));
    }

    std::vector<QString> shots;
};

// The login page, by phone code and by QR code, for a user not signed in.
TEST_F(ScreenGallery, LoginPages)
{
    // Not signed in, so launch lands on the login controller, as the next assertion requires.
    launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::scaledMs(5000)));
    auto* login = delegate->loginVC();
    ASSERT_EQ(window->contentViewController(), login);
    // Focus moves between the fields so both focus states are pictured.
    login->phoneNumberTextFiled()->setFocus();
    shoot("login-phone");
    login->verifyCodeTextFiled()->setFocus();
    shoot("login-code-focused");
    // A code the server refuses to send: its message in the toolkit's error toast, laid out
    // for the smaller window (it keeps its place when the window then grows).
    server->script("verifycode/login/issue", FakeBusinessApi::Reply::failure("010105", "发送过于频繁，请稍后再试"));
    window->resize(window->minimumSize());
    QTest::keyClicks(login->phoneNumberTextFiled(), kPhone);
    login->sendVerifyCodeButton()->click();
    // The refusal shows up as a ToastView child of the login page; no text is matched here, since
    // shoot checks it.
    ASSERT_TRUE(waitFor([&] { return login->findChild<ToastView*>() != nullptr; }));
    // No per-size callback, so the toast placed for the minimum size appears in both pictures.
    shoot("login-code-refused-toast");
    login->qrSegementButton()->click();
    // The QR tab counts as ready once its image view holds a non-null pixmap.
    ASSERT_TRUE(waitFor([&] { return !login->qrImageView()->pixmap().isNull(); }));
    shoot("login-qr");
    // Back to the phone tab before clicking the agreement link.
    login->phoneSegementButton()->click();
    pump(100);
    {
        // Held only for this block, so later shots run without it.
        NoDesktopOpener nothingOpens;
        shoot("login-agreement-no-browser", [&] {
            // The earlier refused-code toast is deleted at each size, so each picture shows only
            // what the agreement click brings.
            qDeleteAll(window->findChildren<ToastView*>());
            clickAgreementLink(login);
        });
    }
}

// The welcome page of a first sign-in.
TEST_F(ScreenGallery, WelcomePage)
{
    // With false, launch is expected to end on the welcome controller, as the wait below demands.
    signedInEarlier(false);
    launch();
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == static_cast<QWidget*>(delegate->welcomeVC()); }));
    shoot("welcome");
    // Its link to the connection guide.
    QAbstractButton* link = nullptr;
    // The link is found by its visible Chinese text; if several match, the last one wins.
    for (auto* button : window->findChildren<QAbstractButton*>())
        if (button->text() == QStringLiteral("连接遇到问题？查看连接指南") && button->isVisible())
            link = button;
    ASSERT_NE(link, nullptr);
    link->click();
    ASSERT_TRUE(waitFor([] { return shown<QDialog>() != nullptr; }));
    // The guide must open as a single sheet, with nothing else stacked.
    EXPECT_EQ(sheetsShown(), 1u);
    shoot("welcome-connect-guide-sheet");
    auto* guide = shown<WelcomeTipViewController>();
    ASSERT_NE(guide, nullptr);
    // The pair button must bring up the second guide box before that state is shot.
    guide->pairButton->click();
    ASSERT_TRUE(waitFor([&] { return guide->guideTwoBox->isVisible(); }));
    shoot("welcome-connect-guide-pairing");
    // Closes the sheet so it does not stand over later pictures.
    shown<QDialog>()->reject();
}

// The main screen's pages with their sheets and menus, and the recording screens.
TEST_F(ScreenGallery, MainScreenPagesSheetsAndMenus)
{
    signedInEarlier(true);
    base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
    // Stops the test if any assertion inside seedRecords failed.
    ASSERT_NO_FATAL_FAILURE(seedRecords("u-42"));
    launch();
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == mainScreen(); }));

    // Device page: no dongle plugged in, its recording settings, their language menu,
    // and the help sheets.
    auto* device = qobject_cast<KitDeviceViewController*>(mainScreen()->childScreen(0));
    ASSERT_NE(device, nullptr);
    shoot("device-page");
    // The settings box must become visible before the language button inside it is used.
    device->toggleRecordSettingBox();
    ASSERT_TRUE(waitFor([&] { return device->recordSettingBox->isVisible(); }));
    shoot("device-record-settings");
    device->langButtonClick();
    ASSERT_TRUE(waitFor([] { return shown<QMenu>() != nullptr; }));
    shoot("device-language-menu");
    {
        // The domain submenu is opened by keyboard: its action is made active, then Right opens
        // it, as a keyboard user would.
        QMenu* languages = shown<QMenu>();
        auto* domains = languages->findChild<QMenu*>(QStringLiteral("domainMenu"));
        ASSERT_NE(domains, nullptr);
        languages->setActiveAction(domains->menuAction());
        QTest::keyClick(languages, Qt::Key_Right);
        ASSERT_TRUE(waitFor([&] { return domains->isVisible(); }));
        shoot("device-language-domain-menu");
        // Only the submenu closes here; its parent menu is closed on the next line.
        domains->close();
    }
    shown<QMenu>()->close();
    device->toggleRecordSettingBox();
    // Back to the mouse, as a person who chose from the menu by hand would be.
    QTest::mouseClick(device, Qt::LeftButton, {}, QPoint(device->width() - 4, 4));
    ASSERT_FALSE(device->recordSettingBox->isVisible());
    // Each help sheet goes through the same cycle: open, check the dim layer, shoot, reject, then
    // check that the dim layer is gone.
    for (const auto& [open, name] : std::vector<std::pair<std::function<void()>, QString>>{
             {[&] { device->guideButtonClick(); }, "device-user-guide-sheet"},
             {[&] { device->questionButtonClick(); }, "device-question-sheet"},
             {[&] { device->sppFaildButtonClick(); }, "device-earbuds-unsupported-sheet"}}) {
        open();
        ASSERT_TRUE(waitFor([] { return shown<QDialog>() != nullptr; })) << name.toStdString();
        // KitSheetFrame::dimLayer must be present while a sheet is up and absent once it is
        // closed.
        EXPECT_NE(KitSheetFrame::dimLayer(window.get()), nullptr) << "the window behind is not dimmed";
        shoot(name);
        shown<QDialog>()->reject();
        ASSERT_TRUE(waitFor([] { return shown<QDialog>() == nullptr; }));
        EXPECT_EQ(KitSheetFrame::dimLayer(window.get()), nullptr);
    }

    // Record page: the cloud space is offered on the first visit, one sheet at a time.
    mainScreen()->recordButton()->click();
    ASSERT_TRUE(waitFor([] { return shown<KitCloudSpaceIntroViewController>() != nullptr; }));
    EXPECT_EQ(sheetsShown(), 1u);
    shoot("record-cloud-space-offer");
    shown<KitCloudSpaceIntroViewController>()->cancelButtonClick();
    ASSERT_TRUE(waitFor([] { return shown<KitPlainAlertController>() != nullptr; }));
    EXPECT_EQ(sheetsShown(), 1u);
    shoot("record-cloud-space-refusal");
    shown<KitPlainAlertController>()->cancelButtonClick();
    ASSERT_TRUE(waitFor([] { return shown<QDialog>() == nullptr; }));

    auto* list = recordPage()->listVC();
    // Re-reads the detail at each call, since the record page may replace its detail controller
    // while loading.
    const auto shownDetail = [&] { return qobject_cast<KitRecordDetailViewController*>(recordPage()->detail()); };
    // The page is shot only once the list holds records and the detail controller exists and has
    // finished loading.
    ASSERT_TRUE(waitFor([&] { return !list->shownRecords().empty() && shownDetail() && !shownDetail()->isLoading(); }))
        << "the sample record is not shown";
    shoot("record-page");
    // Any earlier menu must be gone first, so the toggle below opens a fresh one.
    ASSERT_TRUE(waitFor([&] { return list->categoryMenu() == nullptr; }));
    list->toggleCategoryMenu();
    ASSERT_NE(list->categoryMenu(), nullptr);
    // Four entries: the four categories scripted in SetUp.
    ASSERT_TRUE(waitFor([&] { return list->categoryMenu()->dataSource.size() == 4; }));
    shoot("record-category-menu");
    list->hideCategoryMenu();

    auto* detail = qobject_cast<KitRecordDetailViewController*>(recordPage()->detail());
    ASSERT_NE(detail, nullptr);
    detail->exportButtonClick();
    ASSERT_TRUE(waitFor([] { return shown<RecordExportAlertController>() != nullptr; }));
    shoot("record-export-sheet");
    // The export folder does not exist yet; the export must create it.
    const std::string out = home.path() + "/导出";
    shown<RecordExportAlertController>()->choosePath(QString::fromStdString(out));
    shown<RecordExportAlertController>()->clickConfirmButton();
    // Waits up to 30 s for either outcome. If the failure alert appears instead, its text becomes
    // the assertion message.
    ASSERT_TRUE(waitFor([] { return shown<ExportSuccessAlertController>() || shown<KitPlainAlertController>(); }, 30000));
    ASSERT_NE(shown<ExportSuccessAlertController>(), nullptr)
        << shown<KitPlainAlertController>()->contentLabel()->text().toStdString();
    EXPECT_EQ(sheetsShown(), 1u);
    shoot("record-export-done");
    shown<ExportSuccessAlertController>()->handleCloseAction();
    ASSERT_TRUE(waitFor([] { return shown<QDialog>() == nullptr; }));
    // The folder did not exist: it was made. The files carry the record's title.
    std::vector<std::string> names;
    // Exactly two files must appear, each starting with "和张经理的通话" (rfind at 0 is a prefix test).
    // Each stem, without extension, must also pass foreignWords.
    for (const auto& entry : std::filesystem::directory_iterator(out))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) {
        EXPECT_EQ(name.rfind("和张经理的通话", 0), 0u) << name;
        EXPECT_TRUE(foreignWords({QString::fromStdString(std::filesystem::path(name).stem().string())}).isEmpty()) << name;
    }
    {
        // "在文件夹中显示" where the desktop has no file manager, at each size.
        NoDesktopOpener nothingOpens;
        // At each size a fresh success alert is built, set to delete itself on close, and asked to
        // open the first exported file's folder.
        shoot("record-export-no-file-manager", [&] {
            qDeleteAll(window->findChildren<ToastView*>());
            exportedFileURLs() = {out + "/" + names.front()};
            auto* done = new ExportSuccessAlertController(false, window.get());
            done->setAttribute(Qt::WA_DeleteOnClose);
            done->open();
            done->openInFinder();
            // The toast comes with the bus's answer that no file manager is there.
            EXPECT_TRUE(waitFor([&] { return !window->findChildren<ToastView*>().isEmpty(); }));
        });
    }

    // Creating then removing leaves nothing at that path, so writeFile makes a plain file there.
    // An export into home/plain/导出 then has a file where a folder should be and must fail with the
    // plain alert.
    std::filesystem::create_directories(home.path() + "/plain");
    std::filesystem::remove_all(home.path() + "/plain");
    testsupport::writeFile(home.path() + "/plain", "x");
    detail->exportButtonClick();
    ASSERT_TRUE(waitFor([] { return shown<RecordExportAlertController>() != nullptr; }));
    shown<RecordExportAlertController>()->choosePath(QString::fromStdString(home.path() + "/plain/导出"));
    shown<RecordExportAlertController>()->clickConfirmButton();
    ASSERT_TRUE(waitFor([] { return shown<KitPlainAlertController>() != nullptr; }, 30000));
    shoot("record-export-failed");
    shown<KitPlainAlertController>()->okButtonClick();
    ASSERT_TRUE(waitFor([] { return shown<QDialog>() == nullptr; }));

    // The delete sheet is only pictured and cancelled, so the record stays.
    detail->deleteButtonClick();
    ASSERT_TRUE(waitFor([] { return shown<KitRecordDeleteAlertController>() != nullptr; }));
    shoot("record-delete-sheet");
    shown<KitRecordDeleteAlertController>()->cancelButtonClick();
    ASSERT_TRUE(waitFor([] { return shown<QDialog>() == nullptr; }));

    // Settings page, its language menu and the log export sheet.
    mainScreen()->settingButton()->click();
    // Screen 2 is the settings page; the wait uses it without a null check.
    auto* settings = qobject_cast<KitSettingViewController*>(mainScreen()->childScreen(2));
    ASSERT_TRUE(waitFor([&] { return settings->isVisible(); }));
    shoot("settings-page");
    settings->languageButton()->click();
    ASSERT_TRUE(waitFor([] { return shown<QMenu>() != nullptr; }));
    shoot("settings-language-menu");
    shown<QMenu>()->close();
    // The log export reuses the same export sheet as records and is cancelled after its picture.
    settings->clickExportXLogButton();
    ASSERT_TRUE(waitFor([] { return shown<RecordExportAlertController>() != nullptr; }));
    shoot("settings-log-export-sheet");
    shown<RecordExportAlertController>()->clickCancelButton();
    ASSERT_TRUE(waitFor([] { return shown<QDialog>() == nullptr; }));
    {
        // A local feed file with a single item, version 99.0.0, whose file URL is placed in
        // SONQUILL_UPDATE_FEED_URL before the check is clicked.
        const std::string feed = home.path() + "/appcast.xml";
        testsupport::writeFile(feed, "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
                                     "<item><sparkle:version>99.0.0</sparkle:version>"
                                     "<link>https://downloads.example.org/sonquill/99.0.0</link></item></channel></rss>");
        setenv("SONQUILL_UPDATE_FEED_URL", QUrl::fromLocalFile(QString::fromStdString(feed)).toString().toUtf8().constData(), 1);
        settings->findChild<QAbstractButton*>(QStringLiteral("checkUpdateButton"))->click();
        // Whatever dialog the check brings up is taken as its answer.
        ASSERT_TRUE(waitFor([] { return shown<QDialog>() != nullptr; }));
        shoot("settings-update-answer");
        shown<QDialog>()->reject();
        ASSERT_TRUE(waitFor([] { return shown<QDialog>() == nullptr; }));
        // Unset again so later checks do not read this feed.
        unsetenv("SONQUILL_UPDATE_FEED_URL");
    }

    // The recording screens as a recording starts; the call screen with its link speed.
    base::NotificationCenter::defaultCenter().post(KitCallRecordStartNotification, std::any());
    ASSERT_TRUE(waitFor([&] { return qobject_cast<KitCallRecordingViewController*>(window->contentViewController()); }));
    base::NotificationCenter::defaultCenter().post(KitAudioTransferSpeedNotification,
                                                   std::string("Speaker 2000.000000 \nMic 1900.000000"));
    auto* call = qobject_cast<KitCallRecordingViewController*>(window->contentViewController());
    // Shot only after the speed label has changed from "s", i.e. after the report is shown.
    ASSERT_TRUE(waitFor([&] { return call->speedLable->text() != QStringLiteral("s"); }));
    shoot("call-recording");
    base::NotificationCenter::defaultCenter().post(KitCallRecordStopNotification, std::any());
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == mainScreen(); }));
    // The media recording screen is accepted as any content other than the main screen.
    base::NotificationCenter::defaultCenter().post(KitA2DPRecordStartNotification, std::any());
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() != mainScreen(); }));
    shoot("media-recording");
    base::NotificationCenter::defaultCenter().post(KitA2DPRecordStopNotification, std::any());
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == mainScreen(); }));

    // The floating subtitle window, on its own at the size it opens with.
    floatingWindowSwitchSubject().onNext(true);
    ASSERT_TRUE(waitFor([&] { return delegate->floatingWin() && delegate->floatingWin()->isWindowVisible(); }));
    pump(300);
    EPWindow* floating = delegate->floatingWin()->window();
    QStringList texts;
    collectTexts(floating, texts);
    EXPECT_TRUE(foreignWords(texts).isEmpty()) << foreignWords(texts).join(", ").toStdString();
    EXPECT_TRUE(floating->grab().save(QDir(galleryFolder()).filePath("floating-subtitles.png")));
    {
        auto* content = delegate->floatingWin()->contentViewController();
        content->showPanel();
        // The opacity menu's "100%" item is triggered by matching the text's start.
        content->alphaButton()->click();
        ASSERT_TRUE(waitFor([&] { return content->openMenu() != nullptr; }));
        for (QAction* item : content->openMenu()->actions())
            if (item->text().startsWith(QStringLiteral("100%")))
                item->trigger();
        content->openMenu()->close();
        // The mouse is still over the window.
        content->showPanel();
        pump(100);
        EXPECT_TRUE(floating->grab().save(QDir(galleryFolder()).filePath("floating-subtitles-panel.png")));
    }
    // The floating window must be hidden again. The printed count covers only shots taken through
    // shoot.
    floatingWindowSwitchSubject().onNext(false);
    ASSERT_TRUE(waitFor([&] { return !delegate->floatingWin()->isWindowVisible(); }));
    std::printf("%zu screens in %s\n", shots.size(), galleryFolder().toStdString().c_str());
}

} // namespace
} // namespace apptest
