/*
 * Builds a fixed-width hint sheet for one connection problem. The constructor stacks a picture, a
 * bold centred title and a wrapped subtitle in the shared sheet body, then fills them from the
 * guider type. Only the earbuds case names a picture, so in the other two cases the picture label
 * is hidden. The sheet's height comes from adjustSize once the texts are in.
 */
#include "app/guide/KitConnectGuiderAlertController.h"

#include "uikit/Asset.h"
#include "uikit/ImageAsset.h"

#include <QLabel>
#include <QVBoxLayout>

KitConnectGuiderAlertController::KitConnectGuiderAlertController(GuiderType type, QWidget* parent)
    : GuideSheet(parent)
    , m_type(type)
{
    setObjectName(QStringLiteral("KitConnectGuiderAlertController"));
    setFixedWidth(460);
    imageView = new QLabel(this);
    imageView->setAlignment(Qt::AlignCenter);
    body()->addWidget(imageView);
    titleLabel = makeLabel(QString(), 17, Asset::Greytone_NormalD7().color(), this, true);
    titleLabel->setWordWrap(true);
    titleLabel->setAlignment(Qt::AlignHCenter);
    body()->addWidget(titleLabel);
    subTitleLabel = makeLabel(QString(), 13, Asset::Greytone_NormalD6().color(), this);
    subTitleLabel->setWordWrap(true);
    body()->addWidget(subTitleLabel);

    // viewDidLoad: texts and picture for the type; single line breaks, so the empty
    // entries leave a blank line.
    QStringList lines;
    switch (m_type) {
    case GuiderType::connectBuds:
        titleLabel->setText(QStringLiteral("请将耳机靠近 Sonquill Kit"));
        lines = {QStringLiteral("已配对耳机：请确保耳机已断开与其他设备的连接，靠近 Sonquill Kit 后将自动完成连接；"), QString(),
                 QStringLiteral("未配对耳机：请操作耳机进入配对状态，靠近 Sonquill Kit 后将自动完成配对与连接；")};
        m_imageName = QStringLiteral("icon_home_connect_guider");
        break;
    case GuiderType::connectFailure:
        titleLabel->setText(QStringLiteral("请关闭其他设备上的 Sonquill App"));
        lines = {QStringLiteral("当前 Kit 无法与您的耳机建立数据连接，可能是因为耳机与其他设备上的 Sonquill App "
                                "仍处于数据连接状态。关闭后，Kit 将自动与您的耳机完成数据连接。")};
        break;
    case GuiderType::soundError:
        titleLabel->setText(QStringLiteral("请将声音的输入/输出切换至 Sonquill Kit"));
        lines = {QStringLiteral("进入系统偏好设置-声音；"), QString(),
                 QStringLiteral("在输出（及输入）设备的菜单，选择 Sonquill Kit；")};
        break;
    }
    subTitleLabel->setText(lines.join(QLatin1Char('\n')));
    // A name with no image in the catalogue leaves the label shown but empty, still taking its row
    // in the body.
    if (m_imageName.isEmpty()) {
        imageView->hide();
    } else if (auto image = ImageAsset::optionalImage(m_imageName)) {
        imageView->setPixmap(image->pixmap(QSize(320, 160)));
    }
    // The height was never fixed, so this fits the sheet to the wrapped texts of the chosen case.
    // It has to come after the setText calls.
    adjustSize();
}
