#include "screens/recording/KitA2DPRecordingViewController.h"

#include "screens/recording/CurrentRecordMode.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/VolumeLevelBatch.h"

#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "uikit/controls/KitCustomButton.h"

// The engine holds its delegate weakly and may call it from the audio queue; this object
// stands between the engine and the screen, which it reaches on the main thread only.
class KitA2DPRecordingViewController::EngineDelegate : public KitA2DPRecordDelegate,
                                                      public std::enable_shared_from_this<EngineDelegate> {
public:
    explicit EngineDelegate(KitA2DPRecordingViewController* screen)
        : m_screen(screen)
        , m_volumes([screen = QPointer<KitA2DPRecordingViewController>(screen)](const std::vector<double>& volumes) {
            if (screen)
                screen->showVolumes(volumes);
        })
    {
    }

    // Gathered and shown at the pace the strip is painted, not once per 20 ms frame.
    void volumesDidChange(const std::vector<double>& volumes) override { m_volumes.add(volumes); }

    void durationDidChange(int64_t seconds) override
    {
        if (m_screen)
            m_screen->durationDidChange(seconds);
    }

private:
    QPointer<KitA2DPRecordingViewController> m_screen;
    VolumeLevelBatch m_volumes;
};

KitA2DPRecordingViewController::KitA2DPRecordingViewController(QWidget* parent)
    : KitRecordingViewController(QStringLiteral("媒体录音"), QRect(6, 48, 680, 188), parent)
{
    setObjectName(QStringLiteral("KitA2DPRecordingViewController"));
    // The stop button of the media screen is a red rounded plate.
    stopRecordButton->setStateOffBackgroundColor(QColor(223, 59, 59));
    stopRecordButton->setHilightedColor(QColor(223, 59, 59).darker(115));
    stopRecordButton->setCornerRadius(8);
    viewDidLoad();
}

KitA2DPRecordingViewController::~KitA2DPRecordingViewController()
{
    KITLOG("KitA2DPRecordingViewController dealloc");
}

void KitA2DPRecordingViewController::viewDidLoad()
{
    setupUI();
    m_engineDelegate = std::make_shared<EngineDelegate>(this);
    KitA2DPRecordEngine::shared().setDelegate(m_engineDelegate);
    currentRecordMode = kCurrentRecordModeMedia;
    observeMenuTitles();
    if (UserAccountManager::shared().appSetting().recordingSetting().useSubtitleInA2dpRecord.wrappedValue)
        floatingWindowSwitchSubject().onNext(true);
}

void KitA2DPRecordingViewController::volumesDidChange(const std::vector<double>& volumes)
{
    m_engineDelegate->volumesDidChange(volumes);
}

KitRecordEngineBase& KitA2DPRecordingViewController::engine() const
{
    return KitA2DPRecordEngine::shared();
}

KitTranscriptDataSource& KitA2DPRecordingViewController::transcriptSource() const
{
    return KitA2DPRecordEngine::shared().dataSource();
}

void KitA2DPRecordingViewController::engineLanguageDidChange()
{
    KitA2DPRecordEngine::shared().languageDidChange();
}

void KitA2DPRecordingViewController::stopSession()
{
    // Stops the dongle's recording and its watch of the play state; the engine files the
    // record when the dongle answers and the window then takes this screen away.
    KitA2DPRecordEngine::shared().closeSession();
}
