#pragma once

#include <QString>
#include <QWidget>

class LogBox;
class LogSearch;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;

// The find bar under a log box: the text to find, the next and previous
// match, Match case, what the last search found, and a close button. It
// searches the box's store a piece at a time (LogSearch), from the box's
// selection on, and has the box select and show each match.
//
// Its keys act wherever the focus is in the window, while it is hidden too:
// Ctrl+F opens it, F3 and Shift+F3 find the next and previous match (or open
// it while there is nothing to find). Escape closes it, not the window it
// is in.
class LogFindBar : public QWidget
{
    Q_OBJECT

public:
    explicit LogFindBar(LogBox *box);

    void openBar();
    void closeBar();
    bool isOpen() const;
    void findNext();
    void findPrevious();
    // Stops a search under way, as when the log it searches is cleared.
    void cancel();

    QLineEdit *edit() const { return m_edit; }
    QCheckBox *matchCaseBox() const { return m_matchCase; }
    // Ctrl+F, as the log's menu shows it.
    QAction *findAction() const { return m_findAction; }
    // What the bar says of the last search: empty, or that nothing matches.
    QString status() const;
    bool isSearching() const;

signals:
    // The bar was shown or hidden: the box makes room for it, or takes the
    // room back.
    void toggled();
    // A search has ended, found or not.
    void searched();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void find(bool forward, bool fromStart);
    void showMatch(qint64 start, qint64 end);

    LogBox *m_box;
    LogSearch *m_search = nullptr;
    QLineEdit *m_edit = nullptr;
    QCheckBox *m_matchCase = nullptr;
    QLabel *m_label = nullptr;
    QAction *m_findAction = nullptr;
    QAction *m_findNextAction = nullptr;
    QAction *m_findPreviousAction = nullptr;
};
