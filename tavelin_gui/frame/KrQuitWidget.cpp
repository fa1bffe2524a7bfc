/*
 * Builds the quit dialog's content: one skinned button, 8 px below the top and 15 px in from the
 * right edge, whose click goes to setDR.
 */
#include "KrQuitWidget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "KrAppStatus.h"
#include "KrPushButton.h"
#include "KrQuitDialog.h"

KrQuitWidget::KrQuitWidget(QWidget* parent) : QWidget(parent, Qt::WindowFlags()) {
    mDeepRecoveryButton = new KrPushButton(this);
    mDeepRecoveryButton->setImage(QPixmap(g_AppStatus.GetSkinPath() + QStringLiteral("drbutton.png")));

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(mDeepRecoveryButton);
    row->addSpacing(15);
    // The offsets are from the content area's own edges.
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->addSpacing(8);
    column->addLayout(row);
    column->addStretch(1);
    setLayout(column);

    connect(mDeepRecoveryButton, &QPushButton::clicked, this, &KrQuitWidget::setDR);
}

void KrQuitWidget::setDR() {
    // If the parent widget is not a KrQuitDialog, the click does nothing.
    auto* dialog = qobject_cast<KrQuitDialog*>(parentWidget());
    if (!dialog)
        return;
    // The flag is set before close(), so it already holds when the dialog's loop returns and the
    // caller reads deepRecoveryChosen.
    dialog->setDeepRecoveryChosen(true);
    dialog->close();
}
