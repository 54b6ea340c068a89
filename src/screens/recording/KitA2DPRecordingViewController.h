#pragma once

#include "screens/recording/KitRecordingViewController.h"

#include <memory>

class KitA2DPRecordDelegate;

// The main window's content while a media recording runs: the shared recording screen
// over the media engine and its transcript. Loading it marks the media session as the
// one the floating window follows and, when the settings ask for subtitles in media
// recordings, asks for the floating window at once. The engine's volume levels arrive
// on its audio queue and are moved to the main thread here.
class KitA2DPRecordingViewController : public KitRecordingViewController {
    Q_OBJECT
public:
    explicit KitA2DPRecordingViewController(QWidget* parent = nullptr);
    ~KitA2DPRecordingViewController() override;

    // The engine's delegate entries: volumes from any thread, the duration on the main one.
    void volumesDidChange(const std::vector<double>& volumes);

protected:
    KitRecordEngineBase& engine() const override;
    KitTranscriptDataSource& transcriptSource() const override;
    void engineLanguageDidChange() override;
    void stopSession() override;
    const char* className() const override { return "KitA2DPRecordingViewController"; }

private:
    void viewDidLoad();

    class EngineDelegate;
    std::shared_ptr<EngineDelegate> m_engineDelegate;
};
