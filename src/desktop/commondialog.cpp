/*
 * Wraps the desktop's Save As question in an object with properties: setAction sends the stored
 * properties as one request and keeps the answer in m_fileName.
 */
#include "desktop/commondialog.h"

#include "desktop/desktop.h"

#include <QWidget>

CommonDialog::CommonDialog(QWidget *owner) : QObject(owner), m_owner(owner) {}

bool CommonDialog::setAction(int action)
{
    if (action != SaveAs)
        return false;
    const QString chosen = Desktop::instance().saveFileName(
            m_owner, SaveAsRequest{m_title, m_filter, m_filterIndex, m_fileName});
    if (chosen.isEmpty())
        return false;
    m_fileName = chosen;
    return true;
}
