/*
 * Both constructors end in the text one, which lets mouse events pass through the label.
 */
#include "uikit/fields/myTextField.h"

myTextField::myTextField(QWidget* parent)
    : myTextField(QString(), parent)
{
}

myTextField::myTextField(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}
