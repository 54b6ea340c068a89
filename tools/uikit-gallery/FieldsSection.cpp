/*
 * Builds the gallery section for the toolkit's input fields and small views. Each sample is
 * created and given its look by direct calls or synthetic events, then wrapped by captioned and
 * placed on a three-by-three grid on a card from grid. The samples share no state. The validator
 * is made last, once holder exists to own it.
 */
#include "Gallery.h"

#include "uikit/Asset.h"
#include "uikit/fields/CustomTextFieldCell.h"
#include "uikit/fields/CustomView.h"
#include "uikit/fields/KitTextView.h"
#include "uikit/fields/LoginInputTextFiled.h"
#include "uikit/fields/OnlyIntegerValueFormatter.h"
#include "uikit/fields/ScrollableSlider.h"
#include "uikit/fields/SearchCustomTextFiledCell.h"
#include "uikit/fields/myTextField.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>

namespace gallery {
namespace {

// Every login sample shares this 240 by 40 size and 14 px font. An unused text or placeholder is
// passed as an empty QString.
LoginInputTextFiled* loginField(const QString& text, const QString& placeholder)
{
    auto* field = new LoginInputTextFiled;
    field->setFixedSize(240, 40);
    field->setFont(pixelFont(14));
    field->setText(text);
    field->setPlaceholderText(placeholder);
    return field;
}

} // namespace

QWidget* fieldsSection()
{
    // On a white card, as the login screen shows them.
    auto* holder = new QWidget;
    QGridLayout* layout = grid(holder, true);

    // The login field's three looks.
    auto* resting = loginField({}, QStringLiteral("请输入手机号"));
    auto* focused = loginField(QStringLiteral("13800138000"), {});
    // A focus-in event sent straight to the field gives it the focused look without moving
    // keyboard focus, which the page takes later.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(focused, &focusIn);
    // Clears any selection made on focus-in, so the number shows as plain text.
    focused->deselect();
    auto* error = loginField(QStringLiteral("123456"), {});
    error->statusChangeSubject.onNext(LoginInputStatus::errorAndSelected(QStringLiteral("验证码错误")));
    // Runs pending events, so anything posted by the focus and status changes is handled before
    // the fields are placed.
    QApplication::processEvents();
    layout->addWidget(captioned(resting, "LoginInputTextFiled: resting"), 0, 0);
    layout->addWidget(captioned(focused, "focused"), 0, 1);
    layout->addWidget(captioned(error, "error"), 0, 2);

    // The record list's search box.
    auto* box = new CustomView;
    box->setFixedSize(240, 36);
    box->setCornerRadius(8);
    box->setBackgroundColor(Asset::Greytone_BG().color());
    box->setBorderColor(Asset::Greytone_NormalD2().color());
    box->setBorderWidth(1);
    // The inner widget covers the whole 240 by 36 box. The field is inset 4 px on each side,
    // giving 240 - 8 = 232 by 36 - 8 = 28.
    auto* inner = new QWidget(box);
    inner->setGeometry(0, 0, 240, 36);
    auto* search = new SearchCustomTextFiledCell(inner);
    search->setGeometry(4, 4, 232, 28);
    search->setFont(pixelFont(13));
    search->setPlaceholderText(QStringLiteral("搜索录音"));
    // A transparent field lets the box's fill and border show behind and around the text.
    search->setStyleSheet("background: transparent;");
    layout->addWidget(captioned(box, "SearchCustomTextFiledCell in its box"), 1, 0);

    auto* inset = new CustomTextFieldCell;
    inset->setFixedWidth(240);
    inset->setFont(pixelFont(13));
    inset->setText(QStringLiteral("四周留白的输入框"));
    layout->addWidget(captioned(inset, "CustomTextFieldCell (36 x 12 inset)"), 1, 1);

    auto* button = new QPushButton;
    button->setFixedSize(160, 36);
    // As a child of the button, the label is laid over the button's full 160 by 36 area.
    auto* label = new myTextField(QStringLiteral("点击穿透的标签"), button);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(0, 0, 160, 36);
    layout->addWidget(captioned(button, "myTextField inside a button"), 1, 2);

    auto* sliders = new QWidget;
    auto* row = new QHBoxLayout(sliders);
    row->setContentsMargins(0, 0, 0, 0);
    auto* linear = new ScrollableSlider(Qt::Horizontal);
    linear->setRange(0, 100);
    linear->setValue(30);
    linear->setFixedWidth(160);
    auto* knob = new ScrollableSlider(Qt::Horizontal);
    // The circular knob takes 0 to 360 and starts at 90, in a 40 by 40 square, next to the 0 to
    // 100 linear slider set at 30.
    knob->setCircular(true);
    knob->setRange(0, 360);
    knob->setValue(90);
    knob->setFixedSize(40, 40);
    row->addWidget(linear);
    row->addWidget(knob);
    layout->addWidget(captioned(sliders, "ScrollableSlider: linear and circular"), 2, 0);

    auto* text = new KitTextView;
    text->setFixedSize(240, 60);
    text->setFont(pixelFont(13));
    text->setPlainText(QStringLiteral("滚轮交给外层列表，文本本身不滚动。The wheel scrolls the list around it."));
    layout->addWidget(captioned(text, "KitTextView"), 2, 1);

    auto* plain = new CustomView;
    plain->setFixedSize(160, 48);
    plain->setBackgroundColor(Asset::Emphtone_NormalL2().color());
    plain->setBorderColor(Asset::Emphtone_NormalL1().color());
    plain->setBorderWidth(2);
    plain->setCornerRadius(12);
    layout->addWidget(captioned(plain, "CustomView"), 2, 2);

    // Parented to holder, so Qt deletes the validator with the section. Only the resting field
    // uses it.
    auto* validator = new OnlyIntegerValueFormatter(holder);
    validator->limitCount = 11;
    resting->setValidator(validator);
    return section(QStringLiteral("输入框与小控件 Fields and small views"), holder);
}

} // namespace gallery
