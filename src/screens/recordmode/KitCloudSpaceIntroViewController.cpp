/*
 * Builds the cloud-space offer sheet: a close button at the top right, a centred title and
 * caption, the two-colour free-minutes text, and a cancel button and an open button. The sheet is
 * window-modal on the presenter's top-level window. It is 420 wide and as tall as its laid-out
 * content. Each of the three buttons leads to finish. Finish takes and clears clickBlock and
 * closes the dialog, Accepted only for open. Only then does it hand true or false to the block;
 * the close button hands nothing.
 */
#include "screens/recordmode/KitCloudSpaceIntroViewController.h"

#include "uikit/Asset.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <optional>

namespace {
const QString kIntroText = QStringLiteral("新用户帐号启用后，免费提供 6000 分钟。");
// The sentence up to and including the full-width comma.
constexpr int kLeadLength = 9;
} // namespace

// The parent is the presenter's top-level window, so the sheet attaches there; a null presenter
// gives a parentless dialog.
KitCloudSpaceIntroViewController::KitCloudSpaceIntroViewController(QWidget* presenting)
    : QDialog(presenting ? presenting->window() : nullptr, Qt::Sheet | Qt::FramelessWindowHint | Qt::Dialog)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("云空间"));
    // Without auto-fill the palette's Window colour set below would not be painted behind the
    // frameless sheet.
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Asset::Greytone_BG().color());
    setPalette(colors);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 12, 12, 24);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout();
    top->addStretch();
    auto* close = new MouseEffectCloseButton(this);
    m_closeButton = close;
    top->addWidget(close);
    layout->addLayout(top);

    auto* title = new QLabel(QStringLiteral("开启云空间"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD7().color().name()));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(4);

    auto* caption = new QLabel(QStringLiteral("录音自动备份到云端，换电脑、重装软件都不会丢失。"), this);
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD7().color().name()));
    caption->setAlignment(Qt::AlignCenter);
    caption->setWordWrap(true);
    layout->addWidget(caption);

    // Rich text makes the spans from smallLabelHtml render as colours instead of showing as
    // literal tags.
    m_smallLabel = new QLabel(this);
    m_smallLabel->setTextFormat(Qt::RichText);
    m_smallLabel->setText(smallLabelHtml());
    m_smallLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_smallLabel);
    layout->addSpacing(16);

    auto* cancel = new SimpleBackImageButton(QStringLiteral("暂不开启"), this);
    cancel->setCustomType(SimpleBackImageType::ant_sec);
    cancel->setTitleColor(Asset::Greytone_NormalD7().color());
    auto* open = new SimpleBackImageButton(QStringLiteral("立即开启"), this);
    open->setCustomType(SimpleBackImageType::ant_main);
    SimpleBackImageButton::sizeAlike({cancel, open});
    m_cancelButton = cancel;
    m_openButton = open;
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(open);
    buttons->addStretch(1);
    // The right margin is the close button's; the buttons centre on the whole sheet.
    buttons->setContentsMargins(0, 0, 12, 0);
    layout->addLayout(buttons);

    // 420 wide, as tall as its content.
    setFixedWidth(420);
    const int height = layout->totalHeightForWidth(420); // the caption wraps, so it has one
    // A non-positive answer from the layout falls back to the size hint's height, so the sheet
    // never gets a zero or negative height.
    setFixedHeight(height > 0 ? height : sizeHint().height());

    connect(m_openButton, &QAbstractButton::clicked, this, &KitCloudSpaceIntroViewController::openButtonClick);
    connect(m_cancelButton, &QAbstractButton::clicked, this, &KitCloudSpaceIntroViewController::cancelButtonClick);
    connect(m_closeButton, &QAbstractButton::clicked, this, &KitCloudSpaceIntroViewController::closeButtonClick);
}

QString KitCloudSpaceIntroViewController::smallLabelHtml()
{
    // With a lead of 9 characters the lead is everything up to the full-width comma, and the rest
    // is the free-minutes clause. Each part is escaped because it is pasted into HTML.
    const QString lead = kIntroText.left(kLeadLength);
    const QString rest = kIntroText.mid(kLeadLength);
    // The multi-argument arg fills %1 to %4 in one pass, so a percent sign inside the text could
    // not be substituted again.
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
    // No choice: the dialog is rejected and clickBlock is not called.
    finish(std::nullopt);
}

void KitCloudSpaceIntroViewController::finish(std::optional<bool> choice)
{
    // The block is taken first: the sheet is gone before the presenter acts on the choice.
    auto block = std::move(clickBlock);
    // A moved-from std::function is left in an unspecified state, so it is emptied outright. A
    // second finish, such as from a quick second click, then finds no block and reports nothing.
    clickBlock = nullptr;
    // Only an explicit true accepts; false and no choice both reject.
    done(choice.value_or(false) ? QDialog::Accepted : QDialog::Rejected);
    // The local copy runs after done(), so the block may set a new clickBlock without it being
    // cleared here.
    if (choice && block)
        block(*choice);
}
