#include "uikit/fields/LoginInputTextFiled.h"

#include "base/MainQueue.h"
#include "uikit/Asset.h"

#include <QPointer>

namespace {

QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

LoginInputTextFiled::LoginInputTextFiled(QWidget* parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setReadOnly(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    applyLook(restingLook());
    connect(this, &QLineEdit::textEdited, this, &LoginInputTextFiled::textWasEdited);

    // Statuses may come from any thread; the look changes on the main thread only.
    QPointer<LoginInputTextFiled> self(this);
    statusChangeSubject
        .subscribe([self](const LoginInputStatus& status) {
            base::MainQueue::async([self, status] {
                if (!self)
                    return;
                const bool error = status.kind == LoginInputStatus::Kind::ErrorAndSelected;
                if (error == self->m_isError)
                    return;
                self->m_isError = error;
                self->applyFocusedLook();
            });
        })
        .disposed(m_bag);
}

LoginInputTextFiled::Look LoginInputTextFiled::restingLook()
{
    return {Asset::Lighttrans_Alpha_24().color(), 0, 6, Asset::Greytone_NormalD7().color(), Asset::Greytone_BG().color()};
}

LoginInputTextFiled::Look LoginInputTextFiled::focusedLook()
{
    return {Asset::Lighttrans_Alpha_24().color(), 2, 6, Asset::Greytone_NormalD7().color(),
            Asset::Greytone_Normal().color()};
}

LoginInputTextFiled::Look LoginInputTextFiled::errorLook()
{
    return {Asset::Errortone_NormalL1().color(), 2, 6, Asset::Errortone_NormalD1().color(),
            Asset::Errortone_NormalL2().color()};
}

// A translucent border is drawn as four overlapping strokes, which leaves darker dots
// where they meet at the corners; the colour it shows over the field's background is
// drawn instead.
QColor LoginInputTextFiled::borderOverBackground(const Look& look)
{
    const QColor& over = look.borderColor;
    const QColor& under = look.backgroundColor;
    const double a = over.alphaF();
    auto mix = [a](double top, double bottom) { return top * a + bottom * (1.0 - a); };
    QColor shown = QColor::fromRgbF(float(mix(over.redF(), under.redF())), float(mix(over.greenF(), under.greenF())),
                                    float(mix(over.blueF(), under.blueF())));
    return under.alpha() == 255 ? shown : over;
}

void LoginInputTextFiled::applyLook(const Look& look)
{
    m_look = look;
    // The border takes room inside the field; padding keeps the text where it was.
    const int padding = 10 - look.borderWidth;
    setStyleSheet(QStringLiteral("LoginInputTextFiled { border: %1px solid %2; border-radius: %3px; color: %4; "
                                 "background-color: %5; padding: 0 %6px; }")
                      .arg(look.borderWidth)
                      .arg(rgba(borderOverBackground(look)))
                      .arg(look.cornerRadius)
                      .arg(rgba(look.textColor))
                      .arg(rgba(look.backgroundColor))
                      .arg(padding));
}

void LoginInputTextFiled::applyFocusedLook()
{
    applyLook(m_isError ? errorLook() : focusedLook());
    if (!m_isError)
        statusChangeSubject.onNext(LoginInputStatus::selected());
}

void LoginInputTextFiled::focusInEvent(QFocusEvent* event)
{
    applyFocusedLook();
    QLineEdit::focusInEvent(event);
}

void LoginInputTextFiled::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A field in error keeps its error look until the user edits it.
    if (m_isError)
        return;
    applyLook(restingLook());
    statusChangeSubject.onNext(LoginInputStatus::disSelected());
}

void LoginInputTextFiled::textWasEdited()
{
    if (!m_isError)
        return;
    m_isError = false;
    statusChangeSubject.onNext(LoginInputStatus::selected());
    applyFocusedLook();
}
