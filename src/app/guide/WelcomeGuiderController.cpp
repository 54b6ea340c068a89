/*
 * Builds a fixed 480 by 360 sheet with the pairing steps of one earbuds edition. It holds a
 * picture label, a bold centred title, a numbered step list and a wrapped footer note held at the
 * bottom by a stretch. The picture label is created but then cleared and hidden, so only the texts
 * show.
 */
#include "app/guide/WelcomeGuiderController.h"

#include "uikit/Asset.h"

#include <QLabel>
#include <QVBoxLayout>

WelcomeGuiderController::WelcomeGuiderController(WelComeGuiderDevice device, QWidget* parent)
    : GuideSheet(parent)
    , m_device(device)
{
    setObjectName(QStringLiteral("WelcomeGuiderController"));
    setFixedSize(480, 360);
    const QColor dark = Asset::Greytone_NormalD7().color();
    imageView = new QLabel(this);
    imageView->setFixedHeight(120);
    imageView->setAlignment(Qt::AlignCenter);
    body()->addWidget(imageView);
    titleLabel = makeLabel(QString(), 18, dark, this, true);
    body()->addWidget(titleLabel, 0, Qt::AlignHCenter);
    subTitleLabel = new QLabel(this);
    body()->addWidget(subTitleLabel);
    body()->addStretch(1);
    footerLabel = makeLabel(QString(), 12, Asset::Greytone_NormalD5().color(), this);
    footerLabel->setWordWrap(true);
    body()->addWidget(footerLabel);

    // viewDidLoad: the picture is cleared; the texts follow the edition.
    imageView->clear();
    // Nothing to show: the texts take its place.
    imageView->hide();
    footerLabel->setText(QStringLiteral("*若一直未显示「配对成功」，请盖上盒盖，稍等片刻后再进行尝试。"));
    QStringList steps;
    switch (m_device) {
    case WelComeGuiderDevice::vanta:
    // The first two editions share their steps and differ only in the title picked by the ternary.
    case WelComeGuiderDevice::mirel:
        titleLabel->setText(m_device == WelComeGuiderDevice::vanta ? QStringLiteral("与 Sonquill Vanta 配对")
                                                                   : QStringLiteral("与 Sonquill Mirel 配对"));
        steps = {QStringLiteral("1. 打开盒盖，长按功能键直至指示灯闪烁；"),
                 QStringLiteral("2. 保持耳机在盒内，将耳机盒靠近 Sonquill Kit；"),
                 QStringLiteral("3. Sonquill Kit 将自动完成配对，并显示配对成功。")};
        break;
    case WelComeGuiderDevice::orsa:
        titleLabel->setText(QStringLiteral("与 Sonquill Orsa 配对"));
        steps = {QStringLiteral("1. 拨动耳机侧面开关至开机状态；"),
                 QStringLiteral("2. 分别长按两只耳机的触控区域直至指示灯闪烁（会有提示音）；"),
                 QStringLiteral("3. 将两只耳机靠近 Sonquill Kit；"),
                 QStringLiteral("4. Sonquill Kit 将自动完成配对，并显示配对成功。")};
        break;
    }
    // Single line breaks put each step on its own line: four lines for orsa, three for the others.
    subTitleLabel->setText(steps.join(QLatin1Char('\n')));
    // The subtitle is a plain label, so its 14-pixel size is set on a copy of its font and written
    // back. No colour is set for it here.
    QFont font = subTitleLabel->font();
    font.setPixelSize(14);
    subTitleLabel->setFont(font);
    subTitleLabel->setWordWrap(true);
}
