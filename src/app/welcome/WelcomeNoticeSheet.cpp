/*
 * Builds a fixed-width notice sheet on GuideSheet for one of two failure kinds, stacking a centred
 * picture, a bold title, a wrapped explanation and one button in the sheet's body layout. The
 * kind, kept in m_kind, picks the object name, image and texts; the button only closes the sheet
 * through GuideSheet.
 */
#include "app/welcome/WelcomeNoticeSheet.h"

#include "uikit/Asset.h"
#include "uikit/ImageAsset.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QLabel>
#include <QVBoxLayout>

WelcomeNoticeSheet::WelcomeNoticeSheet(Kind kind, QWidget* parent)
    : GuideSheet(parent)
    , m_kind(kind)
{
    // Every choice below is a two-way switch on this flag: any kind other than budUnsupported gets
    // the connection-failure variant.
    const bool unsupported = kind == Kind::budUnsupported;
    setObjectName(unsupported ? QStringLiteral("WelcomBudUnSupportViewController")
                              : QStringLiteral("WelcomSppConnectFailViewController"));
    setFixedWidth(420);
    auto* picture = new QLabel(this);
    // When the image asset is missing the label stays empty but still takes its place in the
    // layout.
    if (auto image = ImageAsset::optionalImage(unsupported ? QStringLiteral("icon_welcom_unsupport")
                                                           : QStringLiteral("icon_welcom_spp")))
        picture->setPixmap(image->pixmap(160, 120));
    body()->addWidget(picture, 0, Qt::AlignHCenter);
    body()->addWidget(makeLabel(unsupported ? QStringLiteral("暂不支持该耳机") : QStringLiteral("耳机数据连接失败"), 17,
                                Asset::Greytone_NormalD7().color(), this, true),
                      0, Qt::AlignHCenter);
    auto* text = makeLabel(unsupported
                               ? QStringLiteral("Sonquill Kit 目前仅支持 Sonquill Vanta、Sonquill Mirel 和 Sonquill Orsa 耳机。")
                               : QStringLiteral("Kit 无法与您的耳机建立数据连接，请关闭其他设备上的 Sonquill App 后重试。"),
                           13, Asset::Greytone_NormalD6().color(), this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    body()->addWidget(text);
    body()->addSpacing(8);
    auto* close = new SimpleBackImageButton(QStringLiteral("我知道了"), this);
    close->setObjectName(QStringLiteral("closeNoticeButton"));
    close->setCustomType(SimpleBackImageType::ant_main);
    close->setMinimumSize(120, 36);
    connect(close, &QAbstractButton::clicked, this, &GuideSheet::closeButtonClick);
    body()->addWidget(close, 0, Qt::AlignHCenter);
    // Run last, so the height fits all the widgets added above.
    adjustSize();
}
