#pragma once

#include "base/rx/Disposable.h"
#include "foundation/account/LanguageCode.h"
#include "foundation/account/RecDomain.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class EPAudioVolumeWaveView;
class KitCustomButton;
class KitCustomDropButton;
class KitOnlyRecordView;
class KitRecordEngineBase;
class KitTranscriptDataSource;
class QLabel;
class QListView;
class QMenu;
class RecTestCellDelegate;

// What the media and the call recording screens share: the start time, the running
// duration, the live volume strip, the live transcript list of the engine's transcript
// source, the recognition-language and translation menus, the stop button and the
// button that moves the session to the floating subtitle window; or, with live
// transcription switched off, the record-only layout (a large volume view, the start
// time and the duration). The screen never owns the session: it reads and adjusts the
// engine a subclass names.
//
// A menu choice is applied once, by the menu that was clicked: it changes the engine
// (an unchanged choice restarts nothing) and then writes the shared menu title relay.
// Whoever observes the relays, this screen included, only shows titles.
class KitRecordingViewController : public QWidget {
    Q_OBJECT
public:
    ~KitRecordingViewController() override;

    // "yyyy/M/d HH:mm" of now, and "%02d:%02d:%02d" of whole seconds.
    static QString startTimeText();
    static QString durationText(int64_t seconds);
    // What a language menu title stands for: a Mandarin domain (with the language cn) or
    // a language; none for anything else.
    struct LanguageChoice {
        LanguageCode language;
        std::optional<RecDomain> domain;
    };
    static std::optional<LanguageChoice> languageForTitle(const std::string& title);
    static std::optional<LanguageCode> translationTargetForTitle(const std::string& title);
    // Translation needs a language without a second one mixed in: plain Mandarin or a
    // language that is not Chinese.
    static bool translationAllowed(LanguageCode language);

    // The menus as built for a click, and what their items do.
    QMenu* makeLanguageMenu();
    QMenu* makeTranslationMenu();
    void updateLanguageValue(const QString& title);
    void updateTranslationValue(const QString& title);
    void stopButtonClick();
    void clickFloatingTranslateButton();

    // Delegate entries; on the main thread.
    void showVolumes(const std::vector<double>& volumes);
    void durationDidChange(int64_t seconds);

    // Outlets.
    QPointer<QWidget> contentView;
    QPointer<QListView> collectionView;
    // Shown under the transcript while the speech service is gone and only audio is recorded.
    QPointer<QLabel> liveTextStoppedLabel;
    QPointer<QLabel> titleLabel;
    QPointer<QLabel> timeLabel;
    QPointer<QLabel> durationLabel;
    QPointer<KitCustomButton> stopRecordButton;
    QPointer<KitCustomButton> floatingTranslateButton;
    QPointer<QWidget> waveBaseView;
    QPointer<EPAudioVolumeWaveView> waveView;
    QPointer<QWidget> realTimeBaseView;
    QPointer<QWidget> onlyRecordBox;
    QPointer<KitOnlyRecordView> onlyWaveView;
    QPointer<QWidget> onlyRecordWaveBgBox;
    QPointer<QLabel> onlyRecordTimeLabel;
    QPointer<QLabel> onlyRecordDurationLabel;
    QPointer<KitCustomDropButton> transButton;
    QPointer<KitCustomDropButton> languageButton;

protected:
    KitRecordingViewController(const QString& title, const QRect& onlyWaveFrame, QWidget* parent);

    virtual KitRecordEngineBase& engine() const = 0;
    virtual KitTranscriptDataSource& transcriptSource() const = 0;
    // Restarts the engine's recognition after its language was set.
    virtual void engineLanguageDidChange() = 0;
    virtual void stopSession() = 0;
    virtual const char* className() const = 0;

    // Builds the layout the settings ask for; a subclass calls it from its constructor.
    void setupUI();
    // Observes the shared language and translation titles.
    void observeMenuTitles();
    // Places the header's trailing buttons (stop, and whatever a subclass adds).
    virtual void layoutHeader();
    void resizeEvent(QResizeEvent* event) override;

    base::rx::DisposeBag bag;

private:
    void applyLanguageTitle(const std::string& title);
    void applyTranslationTitle(const std::string& title);
    void updateLanguageButtons(LanguageCode language);
    void updateTranslationButton();
    void popUpMenu(QMenu* menu, KitCustomDropButton* from);
    QString translationTitle() const;

    QRect m_onlyWaveFrame;
    RecTestCellDelegate* m_cellDelegate = nullptr;
};
