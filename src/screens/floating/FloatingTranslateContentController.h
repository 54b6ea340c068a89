#pragma once

#include "base/rx/Rx.h"
#include "foundation/KitRecordingDisplayModel.h"
#include "foundation/account/LanguageCode.h"

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QMenu>
#include <QTextEdit>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QAction;
class QToolButton;

// The content of the floating subtitle window: the running recording's transcript in
// light text on a translucent dark fill; with a translation, the translation large and
// the recognised text small and grey above it. A panel that shows while the mouse is
// over the window offers text size, fill opacity, recognition language, translation
// target, stop and return to the main window.
//
// The session is the call engine when the call screen was shown last, else the media
// engine. A language or translation menu of this window applies the choice to the
// session itself and then writes the shared title relays; what arrives on the relays
// (from here or from a recording screen) only updates the buttons' titles. Main thread.
class FloatingTranslateContentController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultFontSize = 16;
    static constexpr int kDefaultAlphaPercent = 10;
    // The panel's distance above the window's bottom edge when shown; when hidden it sits
    // below the edge, out of sight.
    static constexpr int kPanelShownConstant = 17;
    static constexpr int kPanelHiddenConstant = -23;
    static constexpr double kMainLineHeightMultiple = 1.33;
    static constexpr double kUpperLineHeightMultiple = 1.2;
    // Each text area is high enough for this many lines.
    static constexpr double kLinesPerArea = 1.9;
    // The window shows two lines: at the smallest text size, maximised on the widest
    // screens, that is well under this many characters of the newest text.
    static constexpr int kMaxShownChars = 2000;
    // What arrives on the display subject is shown at most this often.
    static constexpr int kRenderIntervalMs = 50;

    explicit FloatingTranslateContentController(QWidget* parent = nullptr);
    ~FloatingTranslateContentController() override;

    // The line height of a text size: the table's value for its whole-number part, 19
    // for a size the table lacks.
    static int lineHeight(double fontSize);

    void render(const std::shared_ptr<KitRecordingDisplayModel>& model, bool showsSpeaker);
    // Renders the model now, or with the next render when one was shown within the interval.
    void renderSoon(const std::shared_ptr<KitRecordingDisplayModel>& model);

    // The controls' actions.
    void clickFontButton();
    void clickAlphaButton();
    void clickLanguageButton();
    void clickTranslationButton();
    void clickStopButton();
    void clickSwitchRecordModel();
    // The menus' item actions.
    void updateFontValue(QAction* item);
    void updateAlphaValue(QAction* item);
    void updateLanguageValue(const QString& title);
    void updateTranslationValue(QAction* item);

    QMenu* makeLanguageMenu();
    QMenu* makeTranslationMenu();
    QMenu* makeFontMenu(int current);
    QMenu* makeAlphaMenu(int current);

    // Shows or hides the control panel at once.
    void showPanel();
    void hidePanel();

    double fontSize() const { return m_fontSize; }
    const std::shared_ptr<KitRecordingDisplayModel>& model() const { return m_model; }
    QTextEdit* topGrayTextView() const { return m_topGrayTextView; }
    QTextEdit* bottomWhiteTextView() const { return m_bottomWhiteTextView; }
    // The recognised text above a translation; hidden when no translation shows.
    QWidget* translateScrollView() const { return m_topGrayTextView; }
    QWidget* bottomPanelView() const { return m_bottomPanelView; }
    int bottomPannelTopConstraint() const { return m_bottomPannelTopConstraint; }
    // The heights of the two text areas for 1.9 lines at the current size. The areas show
    // whole lines only, so each is given two whole lines of its text at least.
    double translateTextViewHeight() const { return m_translateTextViewHeight; }
    double contentTextViewHeight() const { return m_contentTextViewHeight; }
    QToolButton* fontButton() const { return m_fontButton; }
    QToolButton* alphaButton() const { return m_alphaButton; }
    QToolButton* languageButton() const { return m_languageButton; }
    QToolButton* translationButton() const { return m_translationButton; }
    QToolButton* stopButton() const { return m_stopButton; }
    QToolButton* switchButton() const { return m_switchButton; }
    QColor containerFillColor() const { return m_fillColor; }
    // The menu popped up last, while it is open.
    QMenu* openMenu() const { return m_openMenu; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void viewDidLoad();
    void applyLanguageTitle(const std::string& title);
    void applyTranslationTitle(const std::string& title);
    void updateLanguageButtons(std::optional<LanguageCode> language);
    void updateTranslationButton(std::optional<LanguageCode> language);
    void popUpMenu(QMenu* menu, QToolButton* button);
    void layoutPanel();
    void fitAlphaButton();
    void fitWindowToText();
    void updateAreaHeights();
    // Where the text goes: the window inside its margins, above the panel while it shows.
    QRect textArea() const;
    void layoutTextAreas();

    QTextEdit* m_topGrayTextView = nullptr;
    QTextEdit* m_bottomWhiteTextView = nullptr;
    QWidget* m_bottomPanelView = nullptr;
    QToolButton* m_fontButton = nullptr;
    QToolButton* m_alphaButton = nullptr;
    QToolButton* m_languageButton = nullptr;
    QToolButton* m_translationButton = nullptr;
    QToolButton* m_stopButton = nullptr;
    QToolButton* m_switchButton = nullptr;
    QPointer<QMenu> m_openMenu;
    int m_bottomPannelTopConstraint = kPanelHiddenConstant;
    double m_translateTextViewHeight = 0;
    double m_contentTextViewHeight = 0;
    // The least heights of the text areas: two whole lines of their text.
    double m_mainAreaHeight = 0;
    double m_upperAreaHeight = 0;
    // One line of the main text.
    double m_mainLineHeight = 0;
    // The space between two lines of the recognised text.
    double m_upperLineGap = 0;
    // The text size the heights above were measured for.
    double m_areaHeightsFontSize = 0;
    QColor m_fillColor;
    double m_fontSize = kDefaultFontSize;
    std::shared_ptr<KitRecordingDisplayModel> m_model;
    std::shared_ptr<KitRecordingDisplayModel> m_pendingModel;
    // A text came while the window was hidden (it may be none: a session's end).
    bool m_hasPendingModel = false;
    QTimer m_renderTimer;
    QElapsedTimer m_lastRender;
    base::rx::DisposeBag m_bag;
};
