#include "screens/recordmode/KitCloudSpaceIntroViewController.h"

#include "uikit/Asset.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace {
const QString kIntroText = QStringLiteral("新用户帐号启用后，免费提供 6000 分钟。");
// The sentence up to and including the full-width comma.
constexpr int kLeadLength = 9;
} // namespace

KitCloudSpaceIntroViewController::KitCloudSpaceIntroViewController(QWidget* presenting)
    : QDialog(presenting)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("云空间"));
    setFixedSize(420, 260);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 24);

    auto* top = new QHBoxLayout();
    top->addStretch();
    m_closeButton = new QPushButton(QStringLiteral("✕"), this);
    m_closeButton->setFlat(true);
    m_closeButton->setFixedSize(24, 24);
    top->addWidget(m_closeButton);
    layout->addLayout(top);

    auto* title = new QLabel(QStringLiteral("开启云空间"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto* caption = new QLabel(QStringLiteral("录音自动备份到云端，换电脑、重装软件都不会丢失。"), this);
    caption->setAlignment(Qt::AlignCenter);
    caption->setWordWrap(true);
    layout->addWidget(caption);

    m_smallLabel = new QLabel(this);
    m_smallLabel->setTextFormat(Qt::RichText);
    m_smallLabel->setText(smallLabelHtml());
    m_smallLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_smallLabel);
    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    m_cancelButton = new QPushButton(QStringLiteral("暂不开启"), this);
    m_openButton = new QPushButton(QStringLiteral("立即开启"), this);
    m_openButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_openButton);
    layout->addLayout(buttons);

    connect(m_openButton, &QPushButton::clicked, this, &KitCloudSpaceIntroViewController::openButtonClick);
    connect(m_cancelButton, &QPushButton::clicked, this, &KitCloudSpaceIntroViewController::cancelButtonClick);
    connect(m_closeButton, &QPushButton::clicked, this, &KitCloudSpaceIntroViewController::closeButtonClick);
}

QString KitCloudSpaceIntroViewController::smallLabelHtml()
{
    const QString lead = kIntroText.left(kLeadLength);
    const QString rest = kIntroText.mid(kLeadLength);
    return QStringLiteral("<span style=\"font-size:14px\"><span style=\"color:%1\">%2</span>"
                          "<span style=\"color:%3\">%4</span></span>")
        .arg(Asset::Greytone_NormalD6().color().name(), lead.toHtmlEscaped(),
             Asset::Succtone_Normal().color().name(), rest.toHtmlEscaped());
}

void KitCloudSpaceIntroViewController::openButtonClick()
{
    finish(true);
}

void KitCloudSpaceIntroViewController::cancelButtonClick()
{
    finish(false);
}

void KitCloudSpaceIntroViewController::closeButtonClick()
{
    finish(std::nullopt);
}

void KitCloudSpaceIntroViewController::finish(std::optional<bool> choice)
{
    // The block is taken first: the sheet is gone before the presenter acts on the choice.
    auto block = std::move(clickBlock);
    clickBlock = nullptr;
    done(choice.value_or(false) ? QDialog::Accepted : QDialog::Rejected);
    if (choice && block)
        block(*choice);
}
