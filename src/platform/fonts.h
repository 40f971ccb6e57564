#pragma once

#include <QFont>
#include <QString>

// The heavy display face of the titles, or the heaviest sans the system has.
QFont heavyFont(qreal pointSize);
// The plain dialog face, or a plain sans the system has.
QFont plainFont(qreal pointSize);

class QLabel;
// A title label in red 192/0/0.
void paintTitleRed(QLabel *label);
