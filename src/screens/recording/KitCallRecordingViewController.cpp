#include "screens/recording/KitCallRecordingViewController.h"

#include "screens/recording/CurrentRecordMode.h"
#include "speech/engines/KitCallRecordEngine.h"

#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "device/DongleKitManager.h"
#include "device/protocol/CommandManager.h"
#include "foundation/SharedSignals.h"
#include "foundation/log/LogHelper.h"
#include "uikit/Asset.h"
#include "uikit/controls/KitCustomButton.h"

#include <QLabel>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

// The engine holds its delegate weakly; this object stands between it and the screen and
// also carries the transfer-speed text, which arrives on the HID thread, to the main one.
class KitCallRecordingViewController::EngineDelegate : public KitCallRecordDelegate,
                                                      public std::enable_shared_from_this<EngineDelegate> {
public:
    explicit EngineDelegate(KitCallRecordingViewController* screen)
        : m_screen(screen)
    {
    }

    // The call engine calls both on the main thread.
    void volumesDidChange(const std::vector<double>& volumes) override
    {
        if (m_screen)
            m_screen->showVolumes(volumes);
    }
    void durationDidChange(int64_t seconds) override
    {
        if (m_screen)
            m_screen->durationDidChange(seconds);
    }

    void speedText(const std::string& text)
    {
        const std::weak_ptr<EngineDelegate> weakSelf = weak_from_this();
        base::MainQueue::async([weakSelf, text] {
            const auto self = weakSelf.lock();
            if (self && self->m_screen && self->m_screen->speedLable)
                self->m_screen->speedLable->setText(KitCallRecordingViewController::displayedSpeedText(text));
        });
    }

private:
    QPointer<KitCallRecordingViewController> m_screen;
};

KitCallRecordingViewController::KitCallRecordingViewController(QWidget* parent)
    : KitRecordingViewController(QStringLiteral("通话录音"), QRect(4, 46, 680, 188), parent)
{
    setObjectName(QStringLiteral("KitCallRecordingViewController"));
    speedLable = new QLabel(QStringLiteral("s"), this);
    speedLable->setObjectName(QStringLiteral("speedLable"));
    speedLable->setWordWrap(true);
    QFont font = speedLable->font();
    font.setPixelSize(11);
    speedLable->setFont(font);
    QPalette palette = speedLable->palette();
    palette.setColor(QPalette::WindowText, Asset::Greytone_NormalD4().color());
    speedLable->setPalette(palette);

    // The look the screen's layout gives its buttons: a red stop plate and a mute toggle.
    stopRecordButton->setStateOffBackgroundColor(QColor(223, 59, 59));
    stopRecordButton->setHilightedColor(QColor(223, 59, 59).darker(115));
    stopRecordButton->setCornerRadius(8);
    muteButton = new KitCustomButton(this);
    muteButton->setObjectName(QStringLiteral("muteButton"));
    muteButton->setCheckable(true);
    muteButton->setNormalColor(Asset::Greytone_NormalD7().color());
    muteButton->setSelectedColor(Asset::Greytone_NormalD7().color());
    muteButton->setStateOffBackgroundColor(Asset::Greytone_BG().color());
    muteButton->setStateOnBackgroundColor(Asset::Greytone_BG().color());
    muteButton->setCornerRadius(8);
    muteButton->resize(112, 32);
    showMuted(false);
    connect(muteButton, &QAbstractButton::clicked, this, [this] { muteButtonClick(); });
    viewDidLoad();
}

KitCallRecordingViewController::~KitCallRecordingViewController()
{
    // The bag ends the notification registration with the screen.
    bag.dispose();
    KITLOG("KitCallRecordingViewController dealloc");
}

void KitCallRecordingViewController::viewDidLoad()
{
    setupUI();
    m_engineDelegate = std::make_shared<EngineDelegate>(this);
    KitCallRecordEngine::shared().setDelegate(m_engineDelegate);
    currentRecordMode = kCurrentRecordModeCall;

    QPointer<KitCallRecordingViewController> self(this);
    if (const auto& hub = KitCallRecordEngine::shared().peers().hub) {
        hub->earbudsMuteStateChangedSubject.asObservable()
            .observeOnMain()
            .subscribe([self](const bool& muted) {
                if (self)
                    self->showMuted(muted);
            })
            .disposed(bag);
    }
    const std::weak_ptr<EngineDelegate> weakDelegate = m_engineDelegate;
    base::NotificationCenter::defaultCenter()
        .addObserver(KitAudioTransferSpeedNotification,
                     [weakDelegate](const base::Notification& notification) {
                         const auto* text = std::any_cast<std::string>(&notification.object);
                         const auto delegate = weakDelegate.lock();
                         if (text && delegate)
                             delegate->speedText(*text);
                     })
        .disposed(bag);
    observeMenuTitles();
}

void KitCallRecordingViewController::showMuted(bool muted)
{
    muteButton->setState(muted ? TintColorButton::State::off : TintColorButton::State::on);
    muteButton->setCustomText(muted ? QStringLiteral("已静音") : QStringLiteral("静音"));
    const QString image = muted ? QStringLiteral("icon_recording_mute") : QStringLiteral("icon_recording_unmute");
    muteButton->setCustomImage(ImageAsset::optionalImage(image).value_or(QIcon()));
}

void KitCallRecordingViewController::muteButtonClick()
{
    const auto& commands = KitCallRecordEngine::shared().peers().commands;
    if (!commands)
        return;
    commands->setEarbudsMute(muteButton->state() == TintColorButton::State::off);
}

namespace {

// A byte rate as a reader takes it in at a glance, in the screen's language: whole bytes
// below a kilobyte, then one decimal in kilobytes or megabytes per second (decimal units,
// as file managers on this desktop count).
QString byteRate(double bytesPerSecond)
{
    const QLocale c = QLocale::c();
    if (bytesPerSecond < 999.5)
        return c.toString(static_cast<qlonglong>(std::lround(bytesPerSecond))) + QStringLiteral(" 字节/秒");
    if (bytesPerSecond < 999.95e3)
        return c.toString(bytesPerSecond / 1e3, 'f', 1) + QStringLiteral(" 千字节/秒");
    return c.toString(bytesPerSecond / 1e6, 'f', 1) + QStringLiteral(" 兆字节/秒");
}

// The protocol names its channels in English; the screen says them as its transcript does.
QString channelName(const QString& label)
{
    if (label == QLatin1String("Speaker"))
        return QStringLiteral("对方");
    if (label == QLatin1String("Mic"))
        return QStringLiteral("我方");
    return {};
}

} // namespace

QString KitCallRecordingViewController::displayedSpeedText(const std::string& text)
{
    // The command protocol writes its two byte rates with printf's %f, one labelled rate
    // per line ("Speaker 1900.000000 \nMic 1900.000000"). Each becomes a named rate with
    // its unit; a text of any other shape is shown as it came.
    static const QRegularExpression labelledRate(QStringLiteral("^\\s*(\\S+)\\s+(\\d+(?:\\.\\d*)?)\\s*$"));
    const QString raw = QString::fromStdString(text);
    const QStringList lines = raw.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return raw;
    QStringList shown;
    for (const QString& line : lines) {
        const auto match = labelledRate.match(line);
        bool ok = false;
        const double rate = match.hasMatch() ? match.captured(2).toDouble(&ok) : 0;
        const QString name = match.hasMatch() ? channelName(match.captured(1)) : QString();
        if (!ok || name.isEmpty())
            return raw;
        shown << name + QLatin1Char(' ') + byteRate(rate);
    }
    return shown.join(QLatin1Char('\n'));
}

void KitCallRecordingViewController::handleSpeedNotification(const std::string& text)
{
    m_engineDelegate->speedText(text);
}

void KitCallRecordingViewController::layoutHeader()
{
    KitRecordingViewController::layoutHeader();
    muteButton->move(stopRecordButton->x() - 12 - muteButton->width(), stopRecordButton->y());
    speedLable->move(titleLabel->geometry().right() + 25, 8);
    speedLable->resize(260, 40);
}

KitRecordEngineBase& KitCallRecordingViewController::engine() const
{
    return KitCallRecordEngine::shared();
}

KitTranscriptDataSource& KitCallRecordingViewController::transcriptSource() const
{
    return KitCallRecordEngine::shared().dataSource();
}

void KitCallRecordingViewController::engineLanguageDidChange()
{
    KitCallRecordEngine::shared().languageDidChange();
}

void KitCallRecordingViewController::stopSession()
{
    // Stops the dongle's call recording; the engine files the record when the dongle
    // answers and the window then takes this screen away.
    KitCallRecordEngine::shared().stopCallRecord();
}
