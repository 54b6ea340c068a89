#pragma once

#include "base/rx/Disposable.h"
#include "base/rx/PublishSubject.h"
#include "uikit/fields/LoginInputStatus.h"

#include <QColor>
#include <QLineEdit>

// The login screen's phone-number and code field. It shows one of three looks: at rest,
// focused, and in error. The screen puts it in error by sending errorAndSelected on
// statusChangeSubject; the next edit, or a status that is not an error, clears it. The
// field itself sends selected and disSelected as focus comes and goes.
class LoginInputTextFiled : public QLineEdit {
    Q_OBJECT
public:
    struct Look {
        QColor borderColor;
        int borderWidth = 0;
        int cornerRadius = 6;
        QColor textColor;
        QColor backgroundColor;
        bool operator==(const Look&) const = default;
    };

    explicit LoginInputTextFiled(QWidget* parent = nullptr);

    bool isPhone = false;
    bool shouldCleanBorderWidthZero = false;
    base::rx::PublishSubject<LoginInputStatus> statusChangeSubject;

    bool isError() const { return m_isError; }
    const Look& look() const { return m_look; }

    static Look restingLook();
    static Look focusedLook();
    static Look errorLook();
    // The colour a look's border shows over its background, opaque.
    static QColor borderOverBackground(const Look& look);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyFocusedLook();
    void applyLook(const Look& look);
    void textWasEdited();

    base::rx::DisposeBag m_bag;
    bool m_isError = false;
    Look m_look;
};
