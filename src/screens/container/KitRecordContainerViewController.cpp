/*
 * Builds the record page as a row: the list at a fixed width, a one-pixel divider, and a right
 * pane that holds the empty state and the current detail. The constructor wires the list's
 * emptyDataClosure to the empty label. It also subscribes to reloadDetailRecordSubject on the main
 * thread and passes each id to showDetail, which swaps the detail through the installed factory.
 * The subscription lives in m_bag, which the destructor disposes.
 */
#include "screens/container/KitRecordContainerViewController.h"

#include "device/DongleKitManager.h"
#include "foundation/log/LogHelper.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "screens/recordlist/KitRecordListViewController.h"
#include "uikit/Asset.h"
#include "uikit/ImageAsset.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

KitRecordContainerViewController::KitRecordContainerViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("KitRecordContainerViewController"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_listVC = new KitRecordListViewController(this);
    m_listVC->setFixedWidth(kListWidth);
    layout->addWidget(m_listVC);

    auto* divider = new QWidget(this);
    divider->setFixedWidth(1);
    // A plain QWidget paints its style-sheet background only with WA_StyledBackground set.
    divider->setAttribute(Qt::WA_StyledBackground, true);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(Asset::Greytone_Normal().color().name()));
    layout->addWidget(divider);

    // Only the right pane grows with the window.
    m_rightPane = new QWidget(this);
    m_rightPane->setObjectName(QStringLiteral("recordDetailPane"));
    m_rightPane->setAttribute(Qt::WA_StyledBackground, true);
    // The "#recordDetailPane" selector confines the background to the pane itself, so the empty
    // label and the detail don't inherit it.
    m_rightPane->setStyleSheet(QStringLiteral("#recordDetailPane { background: %1; }")
                                   .arg(Asset::Alwaystone_F4().color().name()));
    auto* right = new QVBoxLayout(m_rightPane);
    right->setContentsMargins(0, 0, 0, 0);
    m_emptyImage = new QWidget(m_rightPane);
    auto* empty = new QVBoxLayout(m_emptyImage);
    empty->addStretch();
    auto* picture = new QLabel(m_emptyImage);
    picture->setAlignment(Qt::AlignCenter);
    // When the image is missing, the label stays without a picture and only the text shows.
    if (auto icon = ImageAsset::optionalImage(QStringLiteral("app_empty")))
        picture->setPixmap(icon->pixmap(160, 160));
    empty->addWidget(picture);
    m_emptyLabel = new QLabel(QStringLiteral("暂无记录"), m_emptyImage);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD4().color().name()));
    empty->addWidget(m_emptyLabel);
    empty->addStretch();
    right->addWidget(m_emptyImage);
    layout->addWidget(m_rightPane, 1);

    // The closure can outlive the label, and the QPointer then turns null so the call does
    // nothing. Any count of zero or below shows the label.
    m_listVC->emptyDataClosure = [label = QPointer<QLabel>(m_emptyLabel)](int n) {
        if (label)
            label->setVisible(n <= 0);
    };
    // Until the list's first read ends, nothing is known to be empty.
    m_emptyLabel->setVisible(m_listVC->hasLoaded() && m_listVC->shownRecords().empty());

    DongleKitManager::shared()
        .reloadDetailRecordSubject.asObservable()
        .observeOnMain()
        .subscribe([self = QPointer<KitRecordContainerViewController>(this)](const std::string& recordId) {
            if (self)
                self->showDetail(recordId);
        })
        .disposed(m_bag);
}

KitRecordContainerViewController::~KitRecordContainerViewController()
{
    // Ends the subscription before the members it calls into are destroyed.
    m_bag.dispose();
}

void KitRecordContainerViewController::showDetail(const std::string& recordId)
{
    // The same id while a detail is still alive is a no-op. An empty id never counts as already
    // shown, because an empty m_shownRecordId fails the check.
    if (m_detail && !m_shownRecordId.empty() && m_shownRecordId == recordId) {
        KITLOG("recordId " + recordId + " 已经展示，无需刷新");
        return;
    }
    if (m_detail) {
        m_detail->hide();
        // Hidden at once, but deleted through the event loop rather than inside this call.
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    // Cleared before the factory runs, so a missing or failing factory leaves no stale id behind.
    m_shownRecordId.clear();
    // An empty id or an absent factory makes no detail. For example, showDetail("") just removes
    // the current detail and brings back the empty state.
    QWidget* made = (!recordId.empty() && m_detailFactory) ? m_detailFactory(recordId) : nullptr;
    if (made) {
        // This page makes a detail for each record it shows: the detail itself must not
        // also follow the selection, or every selection would read its record twice.
        if (auto* detail = qobject_cast<KitRecordDetailViewController*>(made))
            detail->stopFollowingSelection();
        // Parenting to the pane makes the container own the detail, as DetailFactory promises.
        made->setParent(m_rightPane);
        m_rightPane->layout()->addWidget(made);
        made->show();
        m_detail = made;
        m_shownRecordId = recordId;
        // A record opened from a search shows its matches.
        if (auto* detail = qobject_cast<KitRecordDetailViewController*>(made))
            detail->scrollToSearchMatchedRowIfNeeded();
    }
    // The empty state stays while no detail shows, also when no detail view is installed.
    m_emptyImage->setVisible(!m_detail);
}

void KitRecordContainerViewController::mouseReleaseEvent(QMouseEvent* event)
{
    // A click on the page's background takes focus away from whichever child holds it, then the
    // base handling runs.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    QWidget::mouseReleaseEvent(event);
}
