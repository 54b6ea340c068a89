/*
 * Builds and runs the export sheet. The constructor lays out the title row, the three content
 * choices (hidden in log mode), the folder row and the buttons, and starts from the folder stored
 * under this mode's key, or defaultFolder when none is stored. clickRadioButton keeps one choice
 * checked by hand. choosePath writes a picked folder back under the same key. showPath keeps
 * m_exportPath and the shortened label in step, and runs again on every resize. Confirm hands the
 * folder and choice to closure at most once, while every way of dismissing the sheet clears
 * closure unused.
 */
#include "screens/export/RecordExportAlertController.h"

#include "base/UserDefaults.h"
#include "uikit/Asset.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

// The parent is the presenting widget's top-level window, so the sheet belongs to the whole window
// even when a child widget presents it.
RecordExportAlertController::RecordExportAlertController(bool isExportLog, QWidget* presenting)
    : QDialog(presenting ? presenting->window() : nullptr, Qt::Sheet | Qt::FramelessWindowHint | Qt::Dialog)
    , m_isExportLog(isExportLog)
{
    // The same sheet as the toolkit's alerts: title and close button, the choice, the
    // folder, then cancel and confirm.
    setWindowModality(Qt::WindowModal);
    setObjectName(QStringLiteral("RecordExportAlertController"));
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Asset::Greytone_BG().color());
    setPalette(colors);
    setFixedWidth(420);
    const QString text = QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD7().color().name());
    const QString quiet = QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD5().color().name());

    m_titleLabel = new QLabel(isExportLog ? QStringLiteral("导出日志") : QStringLiteral("导出"), this);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setStyleSheet(text);
    auto* close = new MouseEffectCloseButton(this);
    connect(close, &QAbstractButton::clicked, this, [this] { clickCancelButton(); });
    auto* header = new QHBoxLayout;
    header->addWidget(m_titleLabel, 1);
    header->addWidget(close, 0, Qt::AlignTop);

    QFont bodyFont = font();
    bodyFont.setPixelSize(13);
    m_exportSubTitle = new QLabel(QStringLiteral("选择导出内容"), this);
    m_exportSubTitle->setFont(bodyFont);
    m_exportSubTitle->setStyleSheet(quiet);
    m_exportSelectContainer = new QWidget(this);
    auto* radios = new QHBoxLayout(m_exportSelectContainer);
    radios->setContentsMargins(0, 0, 0, 0);
    radios->setSpacing(24);
    const QString names[3] = {QStringLiteral("音频和文本"), QStringLiteral("仅音频"), QStringLiteral("仅文本")};
    for (int i = 0; i < 3; ++i) {
        m_radios[i] = new QRadioButton(names[i], m_exportSelectContainer);
        m_radios[i]->setFont(bodyFont);
        m_radios[i]->setStyleSheet(text);
        // Exclusivity is kept by clickRadioButton rather than by Qt. A click on the checked button
        // unchecks it, and clickRadioButton checks it again.
        m_radios[i]->setAutoExclusive(false);
        m_radios[i]->setCursor(Qt::PointingHandCursor);
        // Radio i carries tag i + 1 (1 to 3), the raw value clickRadioButton turns into an
        // ExportSelectType. The first button is checked below to agree with m_selectedType's
        // default.
        const int tag = i + 1;
        connect(m_radios[i], &QRadioButton::clicked, this, [this, tag] { clickRadioButton(tag); });
        radios->addWidget(m_radios[i]);
    }
    radios->addStretch(1);
    m_radios[0]->setChecked(true);
    if (isExportLog) {
        m_exportSubTitle->hide();
        m_exportSelectContainer->hide();
    }

    auto* pathCaption = new QLabel(QStringLiteral("导出路径"), this);
    pathCaption->setFont(bodyFont);
    pathCaption->setStyleSheet(quiet);
    m_exportPathLabel = new QLabel(this);
    m_exportPathLabel->setFont(bodyFont);
    m_exportPathLabel->setStyleSheet(text);
    m_exportPathLabel->setMinimumWidth(0);
    // With an ignored horizontal policy, a long path cannot widen the fixed-width sheet; showPath
    // shortens the text to whatever width the layout gives.
    m_exportPathLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* change = new SimpleBackImageButton(QStringLiteral("更改"), this);
    change->setCustomType(SimpleBackImageType::ant_sec);
    change->setTitleColor(Asset::Greytone_NormalD7().color());
    change->setMinimumSize(64, 28);
    connect(change, &QAbstractButton::clicked, this, [this] { clickChangeButton(); });
    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(10);
    pathRow->addWidget(pathCaption);
    pathRow->addWidget(m_exportPathLabel, 1);
    pathRow->addWidget(change);
    // A stored folder is shown as stored, even if it no longer exists; clickChangeButton falls
    // back to defaultFolder when the stored path is not a folder.
    const auto stored = base::UserDefaults::standard().string(isExportLog ? kLogPathKey : kRecordPathKey);
    showPath(stored ? QString::fromStdString(*stored) : defaultFolder());

    auto* cancel = new SimpleBackImageButton(QStringLiteral("取消"), this);
    cancel->setCustomType(SimpleBackImageType::ant_sec);
    cancel->setTitleColor(Asset::Greytone_NormalD7().color());
    m_comfirmButton = new SimpleBackImageButton(QStringLiteral("导出"), this);
    m_comfirmButton->setCustomType(SimpleBackImageType::ant_main);
    for (SimpleBackImageButton* button : {cancel, m_comfirmButton})
        button->setMinimumSize(96, 32);
    connect(cancel, &QAbstractButton::clicked, this, [this] { clickCancelButton(); });
    connect(m_comfirmButton, &QAbstractButton::clicked, this, [this] { clickConfirmButton(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_comfirmButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 16, 20);
    layout->setSpacing(14);
    layout->addLayout(header);
    layout->addWidget(m_exportSubTitle);
    layout->addWidget(m_exportSelectContainer);
    layout->addLayout(pathRow);
    layout->addSpacing(4);
    layout->addLayout(buttons);
}

QString RecordExportAlertController::defaultFolder()
{
    // The desktop's download folder (XDG user dirs) when this account has one; a fresh
    // account may have none yet, and its home folder always exists.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // writableLocation returns an empty string when the platform knows no download location, and
    // the folder may not exist yet.
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

void RecordExportAlertController::presentFailure(QWidget* over, const QString& title, const std::string& reason)
{
    QWidget* host = over ? over->window() : nullptr;
    // The alert is parented only to a visible window; a hidden or missing one leaves it top-level.
    auto* alert = new KitPlainAlertController(host && host->isVisible() ? host : nullptr);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("exportFailureAlert"));
    alert->alertTitle = title;
    // An empty reason gets a generic message; any other reason is shown with a full stop added.
    alert->content = reason.empty() ? QStringLiteral("没有写出任何文件。") : QString::fromStdString(reason) + QStringLiteral("。");
    alert->okButtonTitle = QStringLiteral("知道了");
    // It stays until the user has read it; there is nothing to cancel.
    alert->open();
    alert->cancelButton()->hide();
}

QString RecordExportAlertController::exportPath() const { return m_exportPath; }

// The label shows as much of the folder as fits, shortened in the middle; the whole path
// is its tool tip.
void RecordExportAlertController::showPath(const QString& path)
{
    m_exportPath = path;
    m_exportPathLabel->setToolTip(path);
    // At least 80 pixels are allowed, because in the constructor the label has not been laid out
    // and its width means little; resizeEvent shortens the text again once the real width is
    // known.
    const int room = std::max(80, m_exportPathLabel->width());
    m_exportPathLabel->setText(m_exportPathLabel->fontMetrics().elidedText(path, Qt::ElideMiddle, room));
}

void RecordExportAlertController::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Each new width shortens the same full path afresh, never the already shortened label text.
    showPath(m_exportPath);
}

void RecordExportAlertController::reject()
{
    // Clearing closure here means the escape key, the close button and cancel all end the sheet
    // without calling it.
    closure = nullptr;
    QDialog::reject();
}

void RecordExportAlertController::clickRadioButton(int tag)
{
    // A tag with no matching type changes neither the checks nor the stored choice.
    const auto type = exportSelectTypeFromRawValue(tag);
    if (!type)
        return;
    for (int i = 0; i < 3; ++i)
        m_radios[i]->setChecked(i + 1 == tag);
    m_selectedType = *type;
}

void RecordExportAlertController::choosePath(const QString& path)
{
    showPath(path);
    base::UserDefaults::standard().set(m_isExportLog ? kLogPathKey : kRecordPathKey, path.toStdString());
}

void RecordExportAlertController::clickChangeButton()
{
    // The picker opens in the current folder while it still exists, else in the default one.
    const QString start = QFileInfo(m_exportPath).isDir() ? m_exportPath : defaultFolder();
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("导出路径"), start);
    // The picker returns an empty string when cancelled; the previous folder is kept.
    if (!chosen.isEmpty())
        choosePath(chosen);
}

void RecordExportAlertController::clickConfirmButton()
{
    // The callback, path and type are taken, and closure cleared, before accept(). The callback
    // therefore runs once, after the sheet is accepted, and a second confirm finds closure empty.
    auto call = closure;
    const std::string path = exportPath().toStdString();
    const ExportSelectType type = m_selectedType;
    closure = nullptr;
    accept();
    if (call)
        call(path, type);
}

void RecordExportAlertController::clickCancelButton() { reject(); }
