#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The Save As dialog as the windows use it: set the properties, set Action to
// 2, read FileName back.
class CommonDialog : public QObject
{
    Q_OBJECT

public:
    explicit CommonDialog(QWidget *owner);

    // Pairs of description and pattern, all separated by "|".
    QString Filter() const { return m_filter; }
    void setFilter(const QString &filter) { m_filter = filter; }
    int FilterIndex() const { return m_filterIndex; }
    void setFilterIndex(int index) { m_filterIndex = index; }
    QString FileName() const { return m_fileName; }
    void setFileName(const QString &name) { m_fileName = name; }
    QString DialogTitle() const { return m_title; }
    void setDialogTitle(const QString &title) { m_title = title; }

    static constexpr int SaveAs = 2;
    // Opens the dialog the action names and returns when the person closes
    // it: true with FileName set to the chosen path, false when cancelled
    // (FileName is then unchanged).
    bool setAction(int action);

private:
    QWidget *m_owner;
    QString m_filter;
    int m_filterIndex = 1;
    QString m_fileName;
    QString m_title;
};
