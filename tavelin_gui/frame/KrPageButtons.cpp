/*
 * Builds the skinned wizard-page buttons. Each button loads its four-state strip through the
 * skin-file lookup, and the back/next row puts both buttons at the right edge, after a stretch.
 */
#include "KrPageButtons.h"

#include <QHBoxLayout>

#include "KrAppStatus.h"
#include "KrPushButton.h"
#include "KrSkinPicture.h"

KrPushButton* KrSkinButton(QWidget* page, const QString& file) {
    auto* button = new KrPushButton(page);
    button->setImage(KrSkinPicture(file));
    return button;
}

// The next button is created before the back button, so in Qt's default focus chain it comes first
// in tab order, even though it sits to the right.
QHBoxLayout* KrBackNextRow(QWidget* page, KrPushButton** back, KrPushButton** next) {
    *next = KrSkinButton(page, QStringLiteral("next.png"));
    *back = KrSkinButton(page, QStringLiteral("pre.png"));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(*back);
    row->addWidget(*next);
    return row;
}
