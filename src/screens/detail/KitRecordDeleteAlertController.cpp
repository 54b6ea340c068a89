/*
 * Fills the plain alert with the delete title, warning text and an error-styled confirm button,
 * and calls clickDeleteButtonClosure only on a confirmed click when one is set.
 */
#include "screens/detail/KitRecordDeleteAlertController.h"

KitRecordDeleteAlertController::KitRecordDeleteAlertController(QWidget* presenting)
    : KitPlainAlertController(presenting)
{
    alertTitle = QStringLiteral("删除录音");
    content = QStringLiteral("删除后录音及转写内容将无法恢复，确定删除吗？");
    okButtonTitle = QStringLiteral("删除");
    okButtonBackType = SimpleBackImageType::ant_error;
    clickBlock = [this](bool confirmed) {
        if (confirmed && clickDeleteButtonClosure)
            clickDeleteButtonClosure();
    };
}
