// The skinned buttons of the wizard pages: a button from a skin strip, and
// the row of back and next buttons at the foot of a page.
#pragma once

#include <QString>

class KrPushButton;
class QHBoxLayout;
class QWidget;

// A button of page showing the strip file of the current skin set.
KrPushButton* KrSkinButton(QWidget* page, const QString& file);
// Makes the back ("pre.png") and next ("next.png") buttons of page and the
// row that holds them right-aligned: a stretch, back, next.
QHBoxLayout* KrBackNextRow(QWidget* page, KrPushButton** back, KrPushButton** next);
