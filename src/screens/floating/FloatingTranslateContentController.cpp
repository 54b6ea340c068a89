#include "screens/floating/FloatingTranslateContentController.h"

#include "screens/floating/EPWindow.h"
#include "screens/recording/CurrentRecordMode.h"
#include "screens/recording/KitRecordingViewController.h"

#include "foundation/SharedSignals.h"
#include "foundation/account/RecDomain.h"
#include "foundation/account/RecognitionDisplayNames.h"
#include "foundation/account/UserAccountManager.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "speech/layout/KitLiveBubbleText.h"
#include "uikit/Asset.h"
#include "uikit/helpers/RecognitionLanguageMenu.h"
#include "uikit/helpers/TextWrapBalance.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace {

const QString kTranslationOff = QStringLiteral("翻译关闭");
constexpr int kTextMarginX = 18;
constexpr int kTextMarginY = 10;
constexpr int kTextSpacing = 2;
constexpr int kPanelHeight = 34;
// Between the newest line and the panel, while the panel shows.
constexpr int kPanelTextGap = 6;
constexpr int kCornerRadius = 10;
// The fewest letters the newest line holds where the text allows: two words of Chinese.
constexpr int kLastLineLetters = 4;
// The line breaks put into a text view's document by balanceNewestLines, as positions.
constexpr const char* kBalanceBreaksProperty = "balanceBreaks";

// The engine and transcript of the running (or last) session: the call's when the call
// screen was shown last, else the media's. None before the engine exists.
struct Session {
    KitRecordEngineBase* engine = nullptr;
    KitTranscriptDataSource* source = nullptr;
    std::shared_ptr<void> keepAlive;
    bool isCall = false;

    void languageDidChange() const
    {
        if (isCall)
            static_cast<KitCallRecordEngine*>(engine)->languageDidChange();
        else
            static_cast<KitA2DPRecordEngine*>(engine)->languageDidChange();
    }
};

std::optional<Session> currentSession()
{
    if (currentRecordMode.load() == kCurrentRecordModeCall) {
        auto engine = KitCallRecordEngine::existing();
        if (!engine)
            return std::nullopt;
        return Session {engine.get(), &engine->dataSource(), engine, true};
    }
    auto engine = KitA2DPRecordEngine::existing();
    if (!engine)
        return std::nullopt;
    return Session {engine.get(), &engine->dataSource(), engine, false};
}

QString languageName(LanguageCode language)
{
    return QString::fromStdString(RecognitionDisplayNames::languageName(language));
}


auto languageChoice(const QString& title)
{
    return KitRecordingViewController::languageForTitle(title.toStdString());
}

std::optional<LanguageCode> translationChoice(const QString& title)
{
    return KitRecordingViewController::translationTargetForTitle(title.toStdString());
}

// The number written with the decimal digits of a text, or the fallback.
int digitsValue(const QString& text, int fallback)
{
    QString digits;
    for (const QChar c : text)
        if (c.isDigit())
            digits.append(c);
    bool ok = false;
    const int value = digits.toInt(&ok);
    return ok ? value : fallback;
}

QFont textFont(double size)
{
    QFont font = QApplication::font();
    font.setPixelSize(std::max(1, int(std::lround(size))));
    return font;
}

// The recognised text above a translation is the smaller line.
QFont upperFont(double size)
{
    return textFont(size * 0.8);
}

QColor grey(int level)
{
    return QColor(level, level, level);
}

// Replaces a text view's contents: an optional prefix, the text, the colour ranges (as
// (start, end) within the text, already inside it), one line-height multiple for all.
void fillTextView(QTextEdit* view, const QString& prefix, const QString& text, const QFont& font, const QColor& colour,
                  double lineHeightMultiple, const std::vector<std::pair<int, int>>& tagRanges)
{
    QTextDocument* document = view->document();
    document->setDefaultFont(font);
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    QTextBlockFormat block;
    block.setLineHeight(lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(colour);
    if (!prefix.isEmpty()) {
        QTextCharFormat prefixFormat = format;
        prefixFormat.setForeground(Asset::Greytone_NormalD5().color());
        cursor.insertText(prefix, prefixFormat);
    }
    const int start = cursor.position();
    cursor.insertText(text, format);
    QTextCharFormat tagFormat;
    tagFormat.setForeground(Asset::Hightone_Normal().color());
    for (const auto& [from, to] : tagRanges) {
        cursor.setPosition(start + from);
        cursor.setPosition(start + to, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(tagFormat);
    }
    cursor.endEditBlock();
    view->setProperty(kBalanceBreaksProperty, QVariant());
    view->setTextInteractionFlags(Qt::NoTextInteraction);
}

// The height of `lines` whole lines of text in this font and line spacing: from the top of
// the first to the bottom of the glyph box of the last, without the spacing the last one
// would leave below itself. Latin and Chinese together, so that a line of either fits.
double wholeLinesHeight(int lines, const QFont& font, double lineHeightMultiple)
{
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextCursor cursor(&document);
    QTextBlockFormat block;
    block.setLineHeight(lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    QStringList sample;
    for (int i = 0; i < std::max(1, lines); ++i)
        sample << QStringLiteral("国Ag");
    cursor.insertText(sample.join(QChar::LineSeparator));
    document.setTextWidth(10000);
    // Laid out on demand: the size asks for it.
    document.size();
    const QTextLayout* layout = document.firstBlock().layout();
    if (layout == nullptr || layout->lineCount() == 0)
        return 0;
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    return last.y() + last.height() - layout->lineAt(0).y();
}

// Above the panel only the newest line shows, and two lines at most without it: a last
// line of a lone character or two ("您。") would be all a reader gets of the sentence.
// The last two lines of the newest paragraph are broken as the balance helper would wrap
// them on their own, with line separators; the older lines keep the full width (a long
// text narrowed as a whole would only gain lines). Breaks put in before are taken out
// first, so that the text reflows at a new width.
void balanceNewestLines(QTextEdit* view, int width)
{
    QTextDocument* document = view->document();
    const QList<int> placed = view->property(kBalanceBreaksProperty).value<QList<int>>();
    if (!placed.isEmpty()) {
        QTextCursor cursor(document);
        for (auto it = placed.crbegin(); it != placed.crend(); ++it) {
            cursor.setPosition(*it);
            cursor.setPosition(*it + 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        view->setProperty(kBalanceBreaksProperty, QVariant());
    }
    document->setTextWidth(width);
    document->size();
    const QTextBlock block = document->lastBlock();
    const QTextLayout* lines = block.layout();
    if (lines == nullptr || lines->lineCount() < 2)
        return;
    const int tailStart = lines->lineAt(lines->lineCount() - 2).textStart();
    const QString tail = block.text().mid(tailStart);
    const QFont font = document->defaultFont();
    const int balanced = TextWrapBalance::widthWithoutOrphans(tail, font, width, kLastLineLetters);
    if (balanced >= width)
        return;
    QTextLayout layout(tail, font);
    QTextOption option(document->defaultTextOption());
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(balanced);
    layout.endLayout();
    QList<int> breaks;
    QTextCursor cursor(document);
    // Every break but the last line's end, from the end back: a break put in moves only
    // the text after it, where the breaks already in lie.
    for (int i = layout.lineCount() - 2; i >= 0; --i) {
        const QTextLine line = layout.lineAt(i);
        const int at = block.position() + tailStart + line.textStart() + line.textLength();
        cursor.setPosition(at);
        cursor.insertText(QString(QChar::LineSeparator));
        breaks.prepend(at);
    }
    // The positions as they stand with every break in: each earlier break moves the
    // later ones on by one.
    for (int i = 0; i < breaks.size(); ++i)
        breaks[i] += i;
    view->setProperty(kBalanceBreaksProperty, QVariant::fromValue(breaks));
}

// Subtitles read upwards from the bottom of their area: the newest line's glyphs end at the
// area's bottom, and above it only the whole lines that fit are shown. The view is cut to
// exactly those lines, so no part of an older line shows at its top. A newest line too high
// for the area shows its lower part when `newestAlways`, else nothing shows.
void showNewestWholeLines(QTextEdit* view, const QRect& area, bool newestAlways)
{
    QTextDocument* document = view->document();
    balanceNewestLines(view, area.width());
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    document->size();
    double bottom = -1;
    double top = -1;
    for (QTextBlock block = document->lastBlock(); block.isValid(); block = block.previous()) {
        const QTextLayout* lines = block.layout();
        if (lines == nullptr || !block.isVisible())
            continue;
        const double blockTop = layout->blockBoundingRect(block).top();
        bool full = false;
        for (int i = lines->lineCount() - 1; i >= 0; --i) {
            const QTextLine line = lines->lineAt(i);
            const double lineTop = blockTop + line.y();
            if (bottom < 0)
                bottom = lineTop + line.height();
            if (bottom - lineTop > area.height() + 0.01 && (top >= 0 || !newestAlways)) {
                full = true;
                break;
            }
            top = lineTop;
        }
        if (full)
            break;
    }
    const int height = top < 0 ? 0 : std::min(area.height(), int(std::ceil(bottom - top - 0.01)));
    view->setGeometry(area.x(), area.y() + area.height() - height, area.width(), height);
    QScrollBar* bar = view->verticalScrollBar();
    bar->setRange(0, std::max(0, int(std::ceil(document->size().height())) - height));
    bar->setValue(top < 0 ? 0 : int(std::lround(std::max(top, bottom - height))));
}

QTextEdit* makeTextView(QWidget* parent)
{
    auto* view = new QTextEdit(parent);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::NoTextInteraction);
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));
    view->document()->setDocumentMargin(0);
    // The text is replaced with every result and never edited: an undo history would only
    // grow for as long as the recording runs.
    view->document()->setUndoRedoEnabled(false);
    // Presses go through to the window, which is dragged by its background.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setFocusPolicy(Qt::NoFocus);
    return view;
}

QToolButton* makePanelButton(QWidget* panel, const QIcon& icon, const QString& title)
{
    auto* button = new QToolButton(panel);
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    button->setText(title);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    panel->layout()->addWidget(button);
    return button;
}

} // namespace

FloatingTranslateContentController::FloatingTranslateContentController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FloatingTranslateContentController"));
    viewDidLoad();
}

FloatingTranslateContentController::~FloatingTranslateContentController() = default;

int FloatingTranslateContentController::lineHeight(double fontSize)
{
    static const std::map<std::string, int> table = {{"12", 16}, {"14", 18}, {"16", 19}, {"18", 22}, {"20", 24},
                                                     {"22", 27}, {"24", 29}, {"26", 31}, {"28", 34}, {"30", 36}};
    if (!std::isfinite(fontSize))
        return 19;
    const auto it = table.find(std::to_string(static_cast<long long>(std::trunc(fontSize))));
    return it == table.end() ? 19 : it->second;
}

void FloatingTranslateContentController::viewDidLoad()
{
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    m_fillColor = Asset::Alwaystone_000().color();
    m_fillColor.setAlphaF(0.6);

    // The text views are placed by hand (layoutTextAreas): each is cut to the whole lines
    // it shows.
    m_topGrayTextView = makeTextView(this);
    m_bottomWhiteTextView = makeTextView(this);
    m_topGrayTextView->hide();
    updateAreaHeights();

    m_bottomPanelView = new QWidget(this);
    m_bottomPanelView->setObjectName(QStringLiteral("floatingPanel"));
    m_bottomPanelView->setAttribute(Qt::WA_StyledBackground);
    m_bottomPanelView->setStyleSheet(QStringLiteral(
        "#floatingPanel { background-color: rgba(0, 0, 0, 163); border-radius: 12px; }"
        "QToolButton { color: #EEEEEE; background: transparent; border: none; padding: 3px 7px; font-size: 12px; }"
        "QToolButton:hover { background: rgba(255, 255, 255, 38); border-radius: 6px; }"
        "QToolButton:disabled { color: rgba(238, 238, 238, 90); }"));
    auto* row = new QHBoxLayout(m_bottomPanelView);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(2);
    m_fontButton = makePanelButton(m_bottomPanelView, Asset::floating_font().image(),
                                   QStringLiteral("字号-%1").arg(kDefaultFontSize));
    m_alphaButton = makePanelButton(m_bottomPanelView, Asset::floating_alpha().image(), QStringLiteral("透明度-60%"));
    m_languageButton = makePanelButton(m_bottomPanelView, Asset::floating_language().image(),
                                       languageName(UserAccountManager::shared().appSetting().recordingSetting().language));
    m_translationButton = makePanelButton(m_bottomPanelView, Asset::floating_translate().image(), kTranslationOff);
    m_stopButton = makePanelButton(m_bottomPanelView, Asset::floating_stop().image(), QStringLiteral("结束"));
    m_switchButton = makePanelButton(m_bottomPanelView, Asset::floating_record_mode().image(), QStringLiteral("返回"));
    m_stopButton->setToolTip(QStringLiteral("结束录音"));
    m_switchButton->setToolTip(QStringLiteral("返回主窗口"));
    fitAlphaButton();
    // A button whose title grows (another language, a larger value) asks for more room;
    // the panel, placed by hand, is placed again so that no title is cut.
    m_bottomPanelView->installEventFilter(this);
    connect(m_fontButton, &QToolButton::clicked, this, &FloatingTranslateContentController::clickFontButton);
    connect(m_alphaButton, &QToolButton::clicked, this, &FloatingTranslateContentController::clickAlphaButton);
    connect(m_languageButton, &QToolButton::clicked, this, &FloatingTranslateContentController::clickLanguageButton);
    connect(m_translationButton, &QToolButton::clicked, this, &FloatingTranslateContentController::clickTranslationButton);
    connect(m_stopButton, &QToolButton::clicked, this, &FloatingTranslateContentController::clickStopButton);
    connect(m_switchButton, &QToolButton::clicked, this, &FloatingTranslateContentController::clickSwitchRecordModel);

    // Whatever a previous session left behind is cleared from every listener.
    recordingDisplaySubject().onNext(std::make_shared<KitRecordingDisplayModel>());
    hidePanel();

    QPointer<FloatingTranslateContentController> self(this);
    m_renderTimer.setSingleShot(true);
    m_renderTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_renderTimer, &QTimer::timeout, this, [this] {
        if (m_pendingModel)
            render(std::exchange(m_pendingModel, nullptr), false);
    });
    recordingDisplaySubject()
        .asObservable()
        .observeOnMain()
        .subscribe([self](const std::shared_ptr<KitRecordingDisplayModel>& model) {
            if (self)
                self->renderSoon(model);
        })
        .disposed(m_bag);
    translationMenuTitleRelay()
        .asObservable()
        .observeOnMain()
        .subscribe([self](const std::string& title) {
            if (self)
                self->applyTranslationTitle(title);
        })
        .disposed(m_bag);
    languageMenuTitleRelay()
        .asObservable()
        .observeOnMain()
        .subscribe([self](const std::string& title) {
            if (self)
                self->applyLanguageTitle(title);
        })
        .disposed(m_bag);
}

void FloatingTranslateContentController::renderSoon(const std::shared_ptr<KitRecordingDisplayModel>& model)
{
    // A hidden window lays out no text: the latest waits for the window to be shown. An
    // empty bubble (a session's end) clears at once, so that no old text is kept.
    const bool empty = !model || model->sentences.empty();
    if (!isVisible() && !empty) {
        m_renderTimer.stop();
        m_pendingModel = model;
        m_hasPendingModel = true;
        return;
    }
    // Results can come by the thousand per second; the window shows at most one text per
    // interval, always the latest. An empty bubble shows at once.
    if (empty || !m_lastRender.isValid() || m_lastRender.elapsed() >= kRenderIntervalMs) {
        render(model, false);
        return;
    }
    m_pendingModel = model;
    if (!m_renderTimer.isActive())
        m_renderTimer.start(int(std::max<qint64>(0, kRenderIntervalMs - m_lastRender.elapsed())));
}

void FloatingTranslateContentController::render(const std::shared_ptr<KitRecordingDisplayModel>& model, bool showsSpeaker)
{
    m_renderTimer.stop();
    m_pendingModel = nullptr;
    m_hasPendingModel = false;
    m_lastRender.start();
    m_model = model;
    QString prefix;
    if (showsSpeaker && model)
        prefix = (model->isSpeaker ? QStringLiteral("对方") : QStringLiteral("我")) + QStringLiteral("：");
    // Only the newest text fits the window; the rest is cut for display, so a bubble of
    // any length costs the same here.
    QString translation;
    QString recognised;
    // Tagged sentences as ranges of the recognised text, which is where they came from.
    std::vector<std::pair<int, int>> tagged;
    if (model) {
        KitLiveBubbleText shown = KitLiveBubbleText::make(*model, kMaxShownChars);
        for (const auto& span : shown.spans) {
            if (model->sentences[span.sentence]->isTagged)
                tagged.emplace_back(span.start, span.start + span.length);
        }
        recognised = std::move(shown.text);
        translation = std::move(shown.translation);
    }
    const bool mainIsTranslation = !translation.isEmpty();
    const QString& mainText = mainIsTranslation ? translation : recognised;
    const QString upperText = mainIsTranslation ? recognised : QString();
    auto clamped = [&tagged](const QString& text) {
        std::vector<std::pair<int, int>> ranges;
        const int length = int(text.size());
        for (const auto& [from, to] : tagged)
            if (std::min(from, length) < std::min(to, length))
                ranges.emplace_back(std::min(from, length), std::min(to, length));
        return ranges;
    };

    updateAreaHeights();
    fillTextView(m_bottomWhiteTextView, prefix, mainText, textFont(m_fontSize), grey(238), kMainLineHeightMultiple,
                 mainIsTranslation ? std::vector<std::pair<int, int>>() : clamped(mainText));

    const auto session = currentSession();
    const bool translateEnable = session && session->source->translateEnable;
    if (upperText.isEmpty() || !translateEnable) {
        m_topGrayTextView->hide();
    } else {
        // The recognised text reads as a smaller line above the translation.
        fillTextView(m_topGrayTextView, QString(), upperText, upperFont(m_fontSize), grey(153),
                     kUpperLineHeightMultiple, clamped(upperText));
        m_topGrayTextView->show();
    }
    fitWindowToText();
    layoutTextAreas();
}

void FloatingTranslateContentController::updateAreaHeights()
{
    // Measured once per text size, not for every text shown.
    if (m_areaHeightsFontSize == m_fontSize)
        return;
    m_areaHeightsFontSize = m_fontSize;
    const int line = lineHeight(m_fontSize);
    m_contentTextViewHeight = line * kMainLineHeightMultiple * kLinesPerArea;
    m_translateTextViewHeight = line * kUpperLineHeightMultiple * kLinesPerArea;
    m_mainLineHeight = wholeLinesHeight(1, textFont(m_fontSize), kMainLineHeightMultiple);
    // The areas' heights of 1.9 lines would end in part of a line: each holds two whole
    // lines of its text instead.
    const int lines = int(std::ceil(kLinesPerArea));
    m_mainAreaHeight = wholeLinesHeight(lines, textFont(m_fontSize), kMainLineHeightMultiple);
    m_upperAreaHeight = wholeLinesHeight(lines, upperFont(m_fontSize), kUpperLineHeightMultiple);
    m_upperLineGap = wholeLinesHeight(2, upperFont(m_fontSize), kUpperLineHeightMultiple)
                     - 2 * wholeLinesHeight(1, upperFont(m_fontSize), kUpperLineHeightMultiple);
}

void FloatingTranslateContentController::fitWindowToText()
{
    auto* floating = qobject_cast<EPWindow*>(window());
    if (floating == nullptr)
        return;
    int needed = 2 * kTextMarginY + int(std::ceil(m_mainAreaHeight));
    if (!m_topGrayTextView->isHidden())
        needed += int(std::ceil(m_upperAreaHeight)) + kTextSpacing + int(std::lround(m_upperLineGap));
    needed = std::max(needed, EPWindow::kMinimumHeight);
    if (floating->height() != needed)
        floating->resize(floating->width(), needed);
}

QRect FloatingTranslateContentController::textArea() const
{
    // With the panel up, the text ends above it rather than under it.
    const int below = m_bottomPanelView->isHidden() ? kTextMarginY
                                                    : kPanelShownConstant + kPanelHeight + kPanelTextGap;
    return rect().adjusted(kTextMarginX, kTextMarginY, -kTextMarginX, -below);
}

void FloatingTranslateContentController::layoutTextAreas()
{
    const QRect area = textArea();
    if (m_topGrayTextView->isHidden()) {
        showNewestWholeLines(m_bottomWhiteTextView, area, true);
        return;
    }
    // The main text keeps room for its newest line; the recognised text gets the whole
    // lines that fit in the rest (none, above the panel of a small window), right above
    // the lines of the main text that show, so that the two read together.
    // Between them, the space the recognised text leaves between its own lines.
    const int gap = kTextSpacing + int(std::lround(m_upperLineGap));
    const int room = area.height() - gap - int(std::ceil(m_mainLineHeight));
    const int upper = std::clamp(int(std::ceil(m_upperAreaHeight)), 0, std::max(0, room));
    showNewestWholeLines(m_bottomWhiteTextView, area.adjusted(0, upper + gap, 0, 0), true);
    const int upperBottom = m_bottomWhiteTextView->geometry().top() - gap;
    showNewestWholeLines(m_topGrayTextView, QRect(area.x(), upperBottom - upper, area.width(), upper), false);
}

void FloatingTranslateContentController::applyLanguageTitle(const std::string& title)
{
    if (const auto choice = languageChoice(QString::fromStdString(title)))
        updateLanguageButtons(choice->language);
}

void FloatingTranslateContentController::applyTranslationTitle(const std::string& title)
{
    updateTranslationButton(translationChoice(QString::fromStdString(title)));
}

void FloatingTranslateContentController::updateLanguageButtons(std::optional<LanguageCode> language)
{
    if (!language)
        return;
    m_languageButton->setText(languageName(*language));
    m_translationButton->setEnabled(KitRecordingViewController::translationAllowed(*language));
    if (const auto session = currentSession())
        m_translationButton->setText(session->source->translateEnable ? languageName(session->source->translateLanguage)
                                                                      : kTranslationOff);
}

void FloatingTranslateContentController::updateTranslationButton(std::optional<LanguageCode> language)
{
    m_translationButton->setText(language ? languageName(*language) : kTranslationOff);
}

QMenu* FloatingTranslateContentController::makeLanguageMenu()
{
    return RecognitionLanguageMenu::make(this, [this](const QString& title) { updateLanguageValue(title); });
}

QMenu* FloatingTranslateContentController::makeTranslationMenu()
{
    auto* menu = new QMenu(QStringLiteral("翻译选择"), this);
    auto add = [this, menu](const QString& title) {
        QAction* item = menu->addAction(title);
        connect(item, &QAction::triggered, this, [this, item] { updateTranslationValue(item); });
    };
    add(kTranslationOff);
    const auto session = currentSession();
    const LanguageCode language =
        session ? session->engine->langCode() : LanguageCode(UserAccountManager::shared().appSetting().recordingSetting().language);
    if (language.rawValue() == "cn") {
        for (const auto& target : LanguageCode::allCases())
            if (target.rawValue().find("cn") == std::string::npos)
                add(languageName(target));
    } else {
        add(languageName(LanguageCode::cn));
    }
    return menu;
}

QMenu* FloatingTranslateContentController::makeFontMenu(int current)
{
    auto* menu = new QMenu(QStringLiteral("Maxi"), this);
    for (int size = 12; size <= 30; size += 2) {
        const QString title = QString::number(size);
        QAction* item = menu->addAction(size == current ? title + QString(10, u' ') + QStringLiteral("✓") : title);
        item->setData(title);
        item->setProperty("tag", size);
        connect(item, &QAction::triggered, this, [this, item] { updateFontValue(item); });
    }
    return menu;
}

QMenu* FloatingTranslateContentController::makeAlphaMenu(int current)
{
    auto* menu = new QMenu(QStringLiteral("透明度"), this);
    for (int percent = 10; percent <= 100; percent += 10) {
        const QString title = QString::number(percent) + QStringLiteral("%");
        QAction* item = menu->addAction(percent == current ? title + QString(5, u' ') + QStringLiteral("✓") : title);
        item->setData(title);
        connect(item, &QAction::triggered, this, [this, item] { updateAlphaValue(item); });
    }
    return menu;
}

void FloatingTranslateContentController::popUpMenu(QMenu* menu, QToolButton* button)
{
    if (m_openMenu)
        m_openMenu->close();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_openMenu = menu;
    QPointer<FloatingTranslateContentController> self(this);
    connect(menu, &QMenu::aboutToHide, this, [self] {
        // The panel stays while its menu is open; it goes once the mouse has left.
        if (self && !self->rect().contains(self->mapFromGlobal(QCursor::pos())))
            self->hidePanel();
    });
    // The window sits near the bottom of the screen: the menu opens above its button.
    const QPoint above = button->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu->sizeHint().height());
    menu->popup(above);
}

void FloatingTranslateContentController::clickFontButton()
{
    popUpMenu(makeFontMenu(digitsValue(m_fontButton->text(), kDefaultFontSize)), m_fontButton);
}

void FloatingTranslateContentController::clickAlphaButton()
{
    popUpMenu(makeAlphaMenu(digitsValue(m_alphaButton->text(), kDefaultAlphaPercent)), m_alphaButton);
}

void FloatingTranslateContentController::clickLanguageButton()
{
    popUpMenu(makeLanguageMenu(), m_languageButton);
}

void FloatingTranslateContentController::clickTranslationButton()
{
    popUpMenu(makeTranslationMenu(), m_translationButton);
}

void FloatingTranslateContentController::updateFontValue(QAction* item)
{
    const QString title = item->data().toString();
    m_fontButton->setText(QStringLiteral("字号-") + title);
    bool ok = false;
    const int size = title.toInt(&ok);
    m_fontSize = ok && size > 0 ? size : kDefaultFontSize;
    if (m_hasPendingModel)
        render(std::exchange(m_pendingModel, nullptr), false);
    else if (m_model)
        render(m_model, false);
}

void FloatingTranslateContentController::updateAlphaValue(QAction* item)
{
    const QString title = item->data().toString();
    m_alphaButton->setText(QStringLiteral("透明度-") + title);
    const int percent = std::clamp(digitsValue(title, kDefaultAlphaPercent), 0, 100);
    // Only the fill fades; the text keeps its colours.
    m_fillColor = Asset::Alwaystone_000().color();
    m_fillColor.setAlphaF(percent / 100.0);
    update();
}

void FloatingTranslateContentController::updateLanguageValue(const QString& title)
{
    const auto choice = languageChoice(title);
    if (!choice)
        return;
    auto& account = UserAccountManager::shared();
    AppSetting::Recording recording = account.appSetting().recordingSetting();
    const auto session = currentSession();
    const LanguageCode current = session ? session->engine->langCode() : LanguageCode(recording.language);
    const bool domainChanged = choice->domain && RecDomain(recording.domian) != *choice->domain;
    // The same language (and domain) again restarts nothing.
    if (current != choice->language || domainChanged) {
        if (choice->domain) {
            recording.domian = *choice->domain;
            account.setRecordingSetting(recording);
        }
        if (session) {
            session->engine->setLangCode(choice->language);
            session->languageDidChange();
        }
        recording.language = choice->language;
        account.setRecordingSetting(recording);
        // The new language may have turned translation on or off; every translation
        // button shows what the transcript does now.
        if (session)
            translationMenuTitleRelay().accept(session->source->translateEnable
                                                   ? languageName(session->source->translateLanguage).toStdString()
                                                   : kTranslationOff.toStdString());
    }
    languageMenuTitleRelay().accept(title.toStdString());
}

void FloatingTranslateContentController::updateTranslationValue(QAction* item)
{
    const QString title = item->text();
    if (const auto session = currentSession()) {
        const auto target = translationChoice(title);
        session->source->translateEnable = target.has_value();
        if (target)
            session->source->translateLanguage = *target;
    }
    translationMenuTitleRelay().accept(title.toStdString());
}

void FloatingTranslateContentController::clickStopButton()
{
    // The engine asks the dongle to stop; its stop notification reaches the main window.
    if (const auto session = currentSession()) {
        if (session->isCall)
            static_cast<KitCallRecordEngine*>(session->engine)->stopCallRecord();
        else
            static_cast<KitA2DPRecordEngine*>(session->engine)->closeSession();
    }
    floatingWindowSwitchSubject().onNext(false);
}

void FloatingTranslateContentController::clickSwitchRecordModel()
{
    floatingWindowSwitchSubject().onNext(false);
}

void FloatingTranslateContentController::showPanel()
{
    m_bottomPannelTopConstraint = kPanelShownConstant;
    layoutPanel();
    m_bottomPanelView->show();
    layoutTextAreas();
}

void FloatingTranslateContentController::hidePanel()
{
    m_bottomPannelTopConstraint = kPanelHiddenConstant;
    layoutPanel();
    m_bottomPanelView->hide();
    layoutTextAreas();
}

bool FloatingTranslateContentController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bottomPanelView && event->type() == QEvent::LayoutRequest)
        layoutPanel();
    return QWidget::eventFilter(watched, event);
}

void FloatingTranslateContentController::layoutPanel()
{
    const QSize size(std::min(m_bottomPanelView->sizeHint().width(), width() - 16), kPanelHeight);
    m_bottomPanelView->setGeometry((width() - size.width()) / 2, height() - m_bottomPannelTopConstraint - size.height(),
                                   size.width(), size.height());
    m_bottomPanelView->raise();
}

void FloatingTranslateContentController::fitAlphaButton()
{
    // The panel is squeezed on a narrow window, and a squeezed button elides its title
    // ("透明…0%"). The transparency button is at least as wide as its widest title, in the
    // font its style gives it, whatever value it shows.
    m_alphaButton->ensurePolished();
    const QString shown = m_alphaButton->text();
    int widest = 0;
    for (int percent = 0; percent <= 100; ++percent) {
        m_alphaButton->setText(QStringLiteral("透明度-%1%").arg(percent));
        widest = std::max(widest, m_alphaButton->sizeHint().width());
    }
    m_alphaButton->setText(shown);
    m_alphaButton->setMinimumWidth(widest);
}

void FloatingTranslateContentController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitAlphaButton();
    if (m_hasPendingModel)
        render(std::exchange(m_pendingModel, nullptr), false);
    const auto session = currentSession();
    updateLanguageButtons(session ? session->engine->langCode()
                                  : LanguageCode(UserAccountManager::shared().appSetting().recordingSetting().language));
    if (!session)
        updateTranslationButton(std::nullopt);
    layoutTextAreas();
}

void FloatingTranslateContentController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A window hidden under the pointer (its stop or return button) hears of no leave;
    // shown again, it shows the panel only when the pointer enters it then.
    if (!m_bottomPanelView->isHidden())
        hidePanel();
}

void FloatingTranslateContentController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPanel();
    // The text areas follow the window's size; their lines are placed again.
    layoutTextAreas();
}

void FloatingTranslateContentController::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    showPanel();
}

void FloatingTranslateContentController::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // A popped-up menu takes the mouse; the panel stays under it.
    if (m_openMenu && m_openMenu->isVisible())
        return;
    if (QWidget* focused = QApplication::focusWidget(); focused && window()->isAncestorOf(focused))
        focused->clearFocus();
    hidePanel();
}

void FloatingTranslateContentController::mousePressEvent(QMouseEvent* event)
{
    showPanel();
    // The press moves on to the window, which is dragged by its background.
    event->ignore();
}

void FloatingTranslateContentController::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, m_fillColor);
}
