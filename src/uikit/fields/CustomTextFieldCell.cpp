#include "uikit/fields/CustomTextFieldCell.h"

CustomTextFieldCell::CustomTextFieldCell(QWidget* parent)
    : QLineEdit(parent)
{
    setTextMargins(kHorizontalInset, kVerticalInset, kHorizontalInset, kVerticalInset);
}
