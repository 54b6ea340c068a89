#pragma once

#include "screens/recording/KitRecordingViewController.h"

#include <memory>
#include <string>

class KitCallRecordDelegate;

// The main window's content while a call recording runs: the shared recording screen
// over the call engine and its two-sided transcript, with a mute button for the earbud
// microphone and the dongle link's audio transfer speed. It never asks for the floating
// window by itself.
class KitCallRecordingViewController : public KitRecordingViewController {
    Q_OBJECT
public:
    explicit KitCallRecordingViewController(QWidget* parent = nullptr);
    ~KitCallRecordingViewController() override;

    // Asks the earbuds to mute the microphone when the button went off, to unmute it when
    // it went on; the button then follows what the earbuds report.
    void muteButtonClick();
    // The transfer-speed text, from any thread.
    void handleSpeedNotification(const std::string& text);
    // What the speed label shows for a transfer-speed text: its byte rates with units.
    static QString displayedSpeedText(const std::string& text);

    QPointer<KitCustomButton> muteButton;
    QPointer<QLabel> speedLable;

protected:
    KitRecordEngineBase& engine() const override;
    KitTranscriptDataSource& transcriptSource() const override;
    void engineLanguageDidChange() override;
    void stopSession() override;
    const char* className() const override { return "KitCallRecordingViewController"; }
    void layoutHeader() override;

private:
    void viewDidLoad();
    void showMuted(bool muted);

    class EngineDelegate;
    std::shared_ptr<EngineDelegate> m_engineDelegate;
};
