#include "screens/export/RecordExportAlertController.h"

#include "base/UserDefaults.h"
#include "uikit/Asset.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

RecordExportAlertController::RecordExportAlertController(bool isExportLog, QWidget* presenting)
    : QDialog(presenting)
    , m_isExportLog(isExportLog)
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    m_titleLabel = new QLabel(isExportLog ? QStringLiteral("导出日志") : QStringLiteral("导出"), this);
    QFont titleFont;
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    layout->addWidget(m_titleLabel);

    m_exportSubTitle = new QLabel(QStringLiteral("选择导出内容"), this);
    layout->addWidget(m_exportSubTitle);
    m_exportSelectContainer = new QWidget(this);
    auto* radios = new QHBoxLayout(m_exportSelectContainer);
    radios->setContentsMargins(0, 0, 0, 0);
    const QString names[3] = {QStringLiteral("音频和文本"), QStringLiteral("仅音频"), QStringLiteral("仅文本")};
    for (int i = 0; i < 3; ++i) {
        m_radios[i] = new QRadioButton(names[i], m_exportSelectContainer);
        m_radios[i]->setAutoExclusive(false);
        const int tag = i + 1;
        connect(m_radios[i], &QRadioButton::clicked, this, [this, tag] { clickRadioButton(tag); });
        radios->addWidget(m_radios[i]);
    }
    m_radios[0]->setChecked(true);
    layout->addWidget(m_exportSelectContainer);
    if (isExportLog) {
        m_exportSubTitle->hide();
        m_exportSelectContainer->hide();
    }

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel(QStringLiteral("导出路径"), this));
    const auto stored = base::UserDefaults::standard().string(isExportLog ? kLogPathKey : kRecordPathKey);
    m_exportPathLabel = new QLabel(stored ? QString::fromStdString(*stored) : defaultFolder(), this);
    m_exportPathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pathRow->addWidget(m_exportPathLabel, 1);
    auto* change = new QPushButton(QStringLiteral("更改"), this);
    connect(change, &QPushButton::clicked, this, [this] { clickChangeButton(); });
    pathRow->addWidget(change);
    layout->addLayout(pathRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    auto* confirm = new QPushButton(QStringLiteral("导出"), this);
    confirm->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] { clickCancelButton(); });
    connect(confirm, &QPushButton::clicked, this, [this] { clickConfirmButton(); });
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
}

QString RecordExportAlertController::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString RecordExportAlertController::exportPath() const { return m_exportPathLabel->text(); }

void RecordExportAlertController::clickRadioButton(int tag)
{
    const auto type = exportSelectTypeFromRawValue(tag);
    if (!type)
        return;
    for (int i = 0; i < 3; ++i)
        m_radios[i]->setChecked(i + 1 == tag);
    m_selectedType = *type;
}

void RecordExportAlertController::choosePath(const QString& path)
{
    m_exportPathLabel->setText(path);
    base::UserDefaults::standard().set(m_isExportLog ? kLogPathKey : kRecordPathKey, path.toStdString());
}

void RecordExportAlertController::clickChangeButton()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("导出路径"), QDir::homePath() + "/Downloads");
    if (!chosen.isEmpty())
        choosePath(chosen);
}

void RecordExportAlertController::clickConfirmButton()
{
    auto call = closure;
    const std::string path = exportPath().toStdString();
    const ExportSelectType type = m_selectedType;
    closure = nullptr;
    accept();
    if (call)
        call(path, type);
}

void RecordExportAlertController::clickCancelButton() { reject(); }
