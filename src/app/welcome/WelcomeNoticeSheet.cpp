#include "app/welcome/WelcomeNoticeSheet.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

WelcomeNoticeSheet::WelcomeNoticeSheet(Kind kind, QWidget* parent)
    : QDialog(parent)
    , m_kind(kind)
{
    setObjectName(kind == Kind::budUnsupported ? QStringLiteral("WelcomBudUnSupportViewController")
                                               : QStringLiteral("WelcomSppConnectFailViewController"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(360, 220);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(kind == Kind::budUnsupported ? QStringLiteral("暂不支持该耳机")
                                                          : QStringLiteral("耳机数据连接失败"),
                             this);
    QFont bold = title->font();
    bold.setPointSize(15);
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = new QLabel(kind == Kind::budUnsupported
                                ? QStringLiteral("Sonquill Kit 目前仅支持 Sonquill Vanta、Sonquill Mirel 和 Sonquill Orsa 耳机。")
                                : QStringLiteral("Kit 无法与您的耳机建立数据连接，请关闭其他设备上的 Sonquill App 后重试。"),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    auto* close = new QPushButton(QStringLiteral("我知道了"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignHCenter);
}
