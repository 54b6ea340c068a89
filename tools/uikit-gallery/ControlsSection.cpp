/*
 * Builds the gallery's controls page. Each helper makes a row or grid of sample widgets, sets each
 * one into a fixed look with apply and labels it with captioned, and controlsSection stacks all of
 * them in one section. Toasts, alert sheets, menu windows and focus rings are really shown, drawn
 * into a pixmap with picture, and then closed or deleted, so the page holds still pictures of
 * them. These helpers call processEvents or run a short event loop, so each window lays itself out
 * and paints before it is grabbed.
 */
#include "Gallery.h"

#include "uikit/Asset.h"
#include "uikit/controls/CustomMenuConfiguration.h"
#include "uikit/controls/KitCustomButton.h"
#include "uikit/controls/KitCustomDropButton.h"
#include "uikit/controls/KitMenuItem.h"
#include "uikit/controls/KitMenuView.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/KitSimpleDropButton.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/RoundedButton.h"
#include "uikit/controls/SimpleBackImageButton.h"
#include "uikit/controls/SimpleBackImageButtonCell.h"
#include "uikit/controls/TintColorButton.h"
#include "uikit/controls/ToastView.h"
#include "uikit/fields/ScrollableSlider.h"

#include <Plenfold/Plenfold.h>

#include <QApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace gallery {

namespace {

// States a sample can be put in. on and off act only on buttons derived from TintColorButton; on
// any other button they leave it in its normal look.
enum class Look { normal, hovered, pressed, disabled, on, off };

QString lookName(Look look)
{
    switch (look) {
    case Look::normal:
        return QStringLiteral("常态 enabled");
    case Look::hovered:
        return QStringLiteral("悬停 hovered");
    case Look::pressed:
        return QStringLiteral("按下 pressed");
    case Look::disabled:
        return QStringLiteral("禁用 disabled");
    case Look::on:
        return QStringLiteral("开 on");
    case Look::off:
        return QStringLiteral("关 off");
    }
    // Reached only for a value outside the enumerators; it gives an empty caption.
    return {};
}

// Sends a synthetic enter event at (2, 2) straight to the widget, so it takes its hover look
// without the pointer being there. No leave event follows, so the look stays.
void hover(QWidget* widget)
{
    const QPointF inside(2, 2);
    QEnterEvent enter(inside, inside, inside);
    QApplication::sendEvent(widget, &enter);
}

template <class Button>
void apply(Button* button, Look look)
{
    // Compile-time branch, so button types without setState still compile. Every look other than
    // on sets the state to off, which means pressed and disabled tint buttons are shown off.
    if constexpr (std::is_base_of_v<TintColorButton, Button>) {
        button->setState(look == Look::on ? TintColorButton::State::on : TintColorButton::State::off);
    }
    // Besides the tint state, each look changes at most one thing. normal, on and off change
    // nothing here.
    if (look == Look::pressed)
        button->setDown(true);
    if (look == Look::disabled)
        button->setEnabled(false);
    if (look == Look::hovered)
        hover(button);
}

// Samples are aligned along their bottom edge and packed to the left, because the trailing stretch
// takes the spare width.
QWidget* row(const QList<QWidget*>& samples)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    for (QWidget* sample : samples)
        layout->addWidget(sample, 0, Qt::AlignBottom);
    layout->addStretch(1);
    return box;
}

QWidget* tintButtons()
{
    QList<QWidget*> samples;
    // The plain tint button is shown off, on, pressed and disabled; the emphasis style below has
    // no on sample.
    for (Look look : {Look::off, Look::on, Look::pressed, Look::disabled}) {
        auto* button = new TintColorButton(QStringLiteral("同步 Sync"));
        button->setBorderColor(Asset::Greytone_NormalD3().color());
        button->setFixedSize(110, 32);
        apply(button, look);
        samples << captioned(button, QStringLiteral("TintColorButton ") + lookName(look));
    }
    for (Look look : {Look::off, Look::pressed, Look::disabled}) {
        auto* button = new TintColorButton(QStringLiteral("登录"));
        // The emphasis style is applied before the look, so pressed and disabled are seen on top
        // of it.
        button->applyEmphasisStyle();
        button->setFixedSize(110, 32);
        apply(button, look);
        samples << captioned(button, QStringLiteral("emphasis ") + lookName(look));
    }
    auto* rounded = new RoundedButton(QStringLiteral("获取验证码"));
    rounded->setBorderColor(Asset::Emphtone_Normal().color());
    rounded->setFixedSize(110, 32);
    samples << captioned(rounded, QStringLiteral("RoundedButton"));
    return row(samples);
}

QWidget* compositeButtons()
{
    QList<QWidget*> samples;
    // Builds the same composite button for every sample. Only the look and the disable alpha vary,
    // so the last sample can set alpha 0.24 against the 0.4 of the others.
    const auto custom = [](Look look, double disableAlpha) {
        auto* button = new KitCustomButton;
        button->setCustomText(QStringLiteral("悬浮翻译"));
        button->setCustomImage(Asset::icon_recording_translate().image());
        button->setStateOffBackgroundColor(Asset::Emphtone_Normal().color());
        button->setStateOnBackgroundColor(Asset::Emphtone_NormalD1().color());
        button->setHilightedColor(Asset::Emphtone_NormalL1().color());
        button->setNormalColor(Asset::Alwaystone_F4().color());
        button->setSelectedColor(Asset::Alwaystone_F4().color());
        button->setDisableAlpha(disableAlpha);
        button->updateImageLeading(12);
        button->updateLabelInsets(8, 12);
        button->setFixedSize(124, 36);
        apply(button, look);
        return button;
    };
    for (Look look : {Look::off, Look::on, Look::pressed, Look::disabled})
        samples << captioned(custom(look, 0.4), QStringLiteral("KitCustomButton ") + lookName(look));
    // The same disabled button at a different disableAlpha, for comparison with the disabled
    // sample before it.
    samples << captioned(custom(Look::disabled, 0.24), QStringLiteral("disabled, disableAlpha 0.24"));
    return row(samples);
}

QWidget* dropButtons()
{
    QList<QWidget*> samples;
    for (Look look : {Look::off, Look::pressed, Look::disabled}) {
        auto* drop = new KitCustomDropButton;
        drop->setCustomText(QStringLiteral("中文"));
        drop->setCustomImage(Asset::icon_recording_lang().image());
        drop->setStateOffBackgroundColor(Asset::Greytone_NormalD1().color());
        drop->setNormalColor(Asset::Greytone_NormalD7().color());
        drop->setBorderColor(Asset::Greytone_NormalD3().color());
        drop->setCornerRadius(8);
        drop->setFixedSize(110, 32);
        apply(drop, look);
        samples << captioned(drop, QStringLiteral("KitCustomDropButton ") + lookName(look));
    }
    // The simple drop button gets an on sample because it has its own on background colour.
    for (Look look : {Look::off, Look::on, Look::disabled}) {
        auto* simple = new KitSimpleDropButton;
        simple->setCustomText(QStringLiteral("普通话"));
        simple->setBorderColor(Asset::Greytone_NormalD3().color());
        simple->setStateOnBackgroundColor(Asset::Greytone_NormalD2().color());
        simple->setCornerRadius(6);
        simple->setFixedSize(120, 32);
        apply(simple, look);
        samples << captioned(simple, QStringLiteral("KitSimpleDropButton ") + lookName(look));
    }
    return row(samples);
}

// Grid of every image-button type against four looks: row 0 holds the look names in columns 1 to
// 4, then each type has one row with its raw name in column 0.
QWidget* imageButtons()
{
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(14);
    layout->setVerticalSpacing(6);
    const Look looks[] = {Look::normal, Look::hovered, Look::pressed, Look::disabled};
    for (int column = 0; column < 4; ++column) {
        auto* heading = new QLabel(lookName(looks[column]));
        layout->addWidget(heading, 0, column + 1, Qt::AlignHCenter);
    }
    int line = 1;
    // Walks every type value from 0 through alert_close, casting each index to the enum.
    for (int i = 0; i <= int(SimpleBackImageType::alert_close); ++i, ++line) {
        const auto type = SimpleBackImageType(i);
        layout->addWidget(new QLabel(rawValue(type)), line, 0);
        for (int column = 0; column < 4; ++column) {
            // alert_close is shown as a MouseEffectCloseButton at its own size hint; every other
            // type is a titled button at 120×32.
            SimpleBackImageButton* button = type == SimpleBackImageType::alert_close ? new MouseEffectCloseButton
                                                                                    : new SimpleBackImageButton(QStringLiteral("确定 OK"));
            button->setCustomType(type);
            if (type == SimpleBackImageType::alert_close)
                button->setFixedSize(button->sizeHint());
            else
                button->setFixedSize(120, 32);
            // Light pictures take a dark or coloured title, as the screens set them.
            if (type == SimpleBackImageType::ant_trans || type == SimpleBackImageType::round_trans
                || type == SimpleBackImageType::ant_sec || type == SimpleBackImageType::round_sec)
                button->setTitleColor(Asset::Greytone_NormalD7().color());
            // The thr pictures take the emphasis colour for the title, in place of the dark grey
            // used for the trans and sec pictures.
            if (type == SimpleBackImageType::ant_thr || type == SimpleBackImageType::round_thr)
                button->setTitleColor(Asset::Emphtone_Normal().color());
            apply(button, looks[column]);
            layout->addWidget(button, line, column + 1, Qt::AlignHCenter);
        }
    }
    // Column 5 takes the spare width, so the label and button columns keep their sizes and stay on
    // the left.
    layout->setColumnStretch(5, 1);
    return grid;
}

// A sheet or a menu window, drawn into a picture to sit on the page.
QLabel* picture(QWidget* window)
{
    // The grabbed pixmap is separate from the window, so the picture remains after the window is
    // closed or deleted.
    auto* label = new QLabel;
    label->setPixmap(window->grab());
    return label;
}

QWidget* toasts()
{
    QList<QWidget*> samples;
    const struct {
        ToastDisplayStyle style;
        QString message;
        QString name;
    } shown[] = {
        {ToastDisplayStyle::normal, QStringLiteral("已发送验证码"), QStringLiteral("normal")},
        {ToastDisplayStyle::success, QStringLiteral("导出成功"), QStringLiteral("success")},
        {ToastDisplayStyle::error, QStringLiteral("请先下载音频，再导出这条记录"), QStringLiteral("error")},
    };
    // Each toast gets its own container with a light window background. The picture is taken right
    // after makeToast, while the toast is still showing.
    for (const auto& toast : shown) {
        auto* container = new QWidget;
        container->setFixedSize(280, 130);
        container->setAutoFillBackground(true);
        QPalette palette = container->palette();
        palette.setColor(QPalette::Window, Asset::Alwaystone_F4().color());
        container->setPalette(palette);
        ToastView::makeToast(container, toast.message, toast.style);
        // Drawn now: a toast is gone two seconds after it appears.
        samples << captioned(picture(container), QStringLiteral("ToastView ") + toast.name);
        // Only the picture is kept; the container is deleted straight away.
        delete container;
    }
    // A word longer than the window breaks inside itself; the toast keeps its margins.
    auto* narrow = new QWidget;
    // Same steps as above, with a message containing one long unbroken path, to show how the text
    // wraps inside a 280-wide window.
    narrow->setFixedSize(280, 150);
    narrow->setAutoFillBackground(true);
    QPalette palette = narrow->palette();
    palette.setColor(QPalette::Window, Asset::Alwaystone_F4().color());
    narrow->setPalette(palette);
    ToastView::makeToast(narrow, QStringLiteral("导出失败：/home/user/Documents/Sonquill_Kit/exports/2026-12-14-会议记录-第三季度预算.m4a"),
                         ToastDisplayStyle::error);
    samples << captioned(picture(narrow), QStringLiteral("long word in a 280 pt window"));
    delete narrow;
    return row(samples);
}

// The menu window on screen. A dismissed menu's window is only hidden until the event
// loop next runs and deletes it, so the list of windows is looked at afresh each time
// and never kept across an event loop.
QWidget* shownMenuWindow()
{
    // Returns the first visible top-level widget of the menu window class, or null when no menu is
    // showing.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("Plenfold::Window") && top->isVisible())
            return top;
    return nullptr;
}

QWidget* listsAndSheets()
{
    QList<QWidget*> samples;

    // setupUI comes before the data; reloadData then builds the rows, so the size hint covers all
    // four entries, the long one included.
    auto* list = new KitMenuView;
    list->setupUI();
    list->dataSource = {QStringLiteral("全部记录"), QStringLiteral("工作"), QStringLiteral("生活"),
                        QStringLiteral("一个很长很长很长很长的分类名称")};
    list->reloadData();
    list->setFixedSize(list->sizeHint());
    // Row 1 exists because four entries were just loaded.
    hover(list->items()[1]);
    samples << captioned(list, QStringLiteral("KitMenuView (second row hovered)"));

    // The sheet is opened and made the active window, and events are processed so it paints with
    // its focus on OK before it is grabbed. It is closed once the picture exists.
    KitPlainAlertController alert;
    alert.alertTitle = QStringLiteral("关闭云空间");
    alert.content = QStringLiteral("关闭后，新的记录将不再备份到云端。确定关闭吗？");
    alert.okButtonTitle = QStringLiteral("确定");
    alert.open();
    QApplication::setActiveWindow(&alert);
    QApplication::processEvents();
    QList<QWidget*> sheets;
    sheets << captioned(picture(&alert), QStringLiteral("KitPlainAlertController: focus on OK, Return takes it"));
    alert.close();

    KitPlainAlertController longAlert;
    longAlert.alertTitle = QStringLiteral("长消息");
    QString message;
    // Sixty paragraphs make the content taller than the sheet, so its scroll area has room to
    // scroll.
    for (int i = 1; i <= 60; ++i)
        message += QStringLiteral("第%1段：这是一条很长的提示信息，用来说明滚动。").arg(i);
    longAlert.content = message;
    longAlert.open();
    QApplication::setActiveWindow(&longAlert);
    QApplication::processEvents();
    // Scrolls to 200, then processes events again so the moved content is painted before the grab.
    longAlert.contentScrollArea()->verticalScrollBar()->setValue(200);
    QApplication::processEvents();
    sheets << captioned(picture(&longAlert), QStringLiteral("long message scrolls"));
    longAlert.close();

    // A Plenfold menu with the application's configuration, opened from a button.
    QWidget host;
    // A visible host window gives the menu a shown button to open from.
    host.resize(260, 200);
    auto* sender = new QPushButton(QStringLiteral("翻译"), &host);
    sender->setGeometry(20, 150, 200, 28);
    host.show();
    QList<Plenfold::MenuItem> items{
        Plenfold::MenuItem(QStringLiteral("不翻译"), QIcon(), nullptr, true, {}),
        Plenfold::MenuItem(QStringLiteral("中译英"), QIcon(), nullptr, true, {}),
        Plenfold::MenuItem::separator(),
        Plenfold::MenuItem(QStringLiteral("英译中"), QIcon(), nullptr, true, {}),
    };
    Plenfold::Menu menu(QStringLiteral("翻译"), items, std::make_shared<CustomMenuConfiguration>());
    // Marks the second row, the one labelled for Chinese to English, as the selected item.
    menu.selectItem(1);
    menu.show(sender, false);
    // Lets the menu window appear before it is looked up; if none is visible, no sample is added.
    QApplication::processEvents();
    if (QWidget* top = shownMenuWindow())
        samples << captioned(picture(top), QStringLiteral("Plenfold menu, CustomMenuConfiguration"));
    // The window is only hidden here; as described above shownMenuWindow, it is deleted when the
    // event loop next runs.
    menu.dismiss(false);

    // No inset above the first row: its hover highlight keeps to the rounded corners.
    class FlushConfiguration : public CustomMenuConfiguration {
    public:
        qreal cornerRadius() const override { return 12; }
    };
    // No title, and three rows taken from the items without the separator, with a corner radius of
    // 12.
    Plenfold::Menu flush(std::nullopt, {items[0], items[1], items[3]}, std::make_shared<FlushConfiguration>());
    flush.show(sender, false);
    QApplication::processEvents();
    // Held across the wait for the hover, in which the first menu's window is deleted.
    if (QPointer<QWidget> top = shownMenuWindow()) {
        // Rows are sorted by their on-screen y position, so front() is the top row whatever the
        // order of the children.
        QList<QWidget*> rows;
        for (QWidget* child : top->findChildren<QWidget*>())
            if (child->inherits("Plenfold::MenuElement"))
                rows << child;
        std::sort(rows.begin(), rows.end(),
                  [](QWidget* a, QWidget* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
        if (!rows.isEmpty()) {
            // Sends the hover to each control inside the top row, since the highlight belongs to
            // those controls.
            for (QWidget* control : rows.front()->findChildren<QWidget*>())
                if (control->inherits("Plenfold::Control"))
                    hover(control);
            // A 300 ms local event loop lets the hover look settle. During it, deferred deletions
            // run, which is why top is a QPointer and is checked again afterwards.
            QEventLoop loop;
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (top)
            samples << captioned(picture(top), QStringLiteral("Plenfold menu: first row hovered, corners kept"));
    }
    flush.dismiss(false);
    // Menu and list samples form one row, and the two sheet pictures form a second row below it.
    auto* rows = new QWidget;
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(row(samples));
    layout->addWidget(row(sheets));
    return rows;
}

// Each control alone in a window that has the keyboard focus on it, as after Tab.
QWidget* focusRings()
{
    QList<QWidget*> samples;
    // Each entry pairs a caption with a factory, so every control is built fresh for its own
    // window.
    const std::pair<QString, std::function<QWidget*()>> controls[] = {
        {QStringLiteral("TintColorButton"), [] {
             auto* b = new TintColorButton(QStringLiteral("同步 Sync"));
             b->setBorderColor(Asset::Greytone_NormalD3().color());
             b->setFixedSize(110, 32);
             return b;
         }},
        {QStringLiteral("KitSimpleDropButton"), [] {
             auto* b = new KitSimpleDropButton;
             b->setCustomText(QStringLiteral("普通话"));
             b->setBorderColor(Asset::Greytone_NormalD3().color());
             b->setCornerRadius(6);
             b->setFixedSize(120, 32);
             return b;
         }},
        {QStringLiteral("SimpleBackImageButton"), [] {
             auto* b = new SimpleBackImageButton(QStringLiteral("确定 OK"));
             b->setFixedSize(120, 32);
             return b;
         }},
        {QStringLiteral("SimpleBackImageButton ant_sec"), [] {
             auto* b = new SimpleBackImageButton(QStringLiteral("取消"));
             b->setCustomType(SimpleBackImageType::ant_sec);
             b->setTitleColor(Asset::Greytone_NormalD7().color());
             b->setFixedSize(120, 32);
             return b;
         }},
        {QStringLiteral("MouseEffectCloseButton"), [] {
             auto* b = new MouseEffectCloseButton;
             b->setFixedSize(b->sizeHint());
             return b;
         }},
        {QStringLiteral("ScrollableSlider circular"), [] {
             auto* s = new ScrollableSlider;
             s->setCircular(true);
             s->setFixedSize(40, 40);
             return s;
         }},
    };
    for (const auto& [name, make] : controls) {
        // The window lives on the stack, so at the end of each pass it is destroyed along with the
        // control it owns; only the picture remains.
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(6, 6, 6, 6);
        QWidget* control = make();
        layout->addWidget(control);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Asset::Greytone_BG().color());
        window.setPalette(palette);
        window.show();
        // The window is made active and the focus is given with the Tab reason, so the control
        // draws its keyboard focus ring. processEvents paints that ring before the grab.
        QApplication::setActiveWindow(&window);
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        samples << captioned(picture(&window), name + QStringLiteral(" focused"));
    }
    return row(samples);
}

QWidget* cellButtons()
{
    QList<QWidget*> samples;
    // Every combination of picture side (left or right) and imageHugsTitle.
    struct Variant {
        SimpleBackImageButtonCell::ImagePosition position;
        bool hugs;
        QString name;
    } const variants[] = {
        {SimpleBackImageButtonCell::ImagePosition::left, true, QStringLiteral("picture left, hugging")},
        {SimpleBackImageButtonCell::ImagePosition::left, false, QStringLiteral("picture left, title at the edge")},
        {SimpleBackImageButtonCell::ImagePosition::right, true, QStringLiteral("picture right, hugging")},
        {SimpleBackImageButtonCell::ImagePosition::right, false, QStringLiteral("picture right, at the edge")},
    };
    for (const Variant& v : variants) {
        auto* button = new SimpleBackImageButton(QStringLiteral("导出记录"));
        button->setIcon(Asset::icon_recording_translate().image());
        auto cell = std::make_shared<SimpleBackImageButtonCell>();
        cell->imagePosition = v.position;
        cell->imageHugsTitle = v.hugs;
        button->setCell(cell);
        // Wider than its own size where the title or picture keeps to the edge.
        button->setFixedSize(v.hugs ? button->sizeHint() : button->sizeHint() + QSize(40, 0));
        samples << captioned(button, QStringLiteral("cell: ") + v.name);
    }
    return row(samples);
}

} // namespace

// Rows are stacked top to bottom in the order of the calls below.
QWidget* controlsSection()
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(tintButtons());
    layout->addWidget(compositeButtons());
    layout->addWidget(dropButtons());
    layout->addWidget(imageButtons());
    layout->addWidget(cellButtons());
    layout->addWidget(focusRings());
    layout->addWidget(toasts());
    layout->addWidget(listsAndSheets());
    return section(QStringLiteral("控件 Controls: buttons, image buttons, toasts, popup list, sheets"), content);
}

} // namespace gallery
