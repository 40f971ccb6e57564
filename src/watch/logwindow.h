#pragma once

#include <QWidget>

class LogBox;
class LogStore;

// The activity log in a window of its own, beside the main window, which
// keeps its one size: this one can be made as large as the screen. It shows
// the same log as the main window's box, live, through a box of the same
// kind, and follows new entries as that one does. Closing it only hides it.
class LogWindow : public QWidget
{
    Q_OBJECT

public:
    explicit LogWindow(LogStore *store, QWidget *parent = nullptr);

    LogBox *box() const { return m_box; }

    // Its size and place, as the settings keep them: an empty text for none.
    QString geometryText() const;
    void restoreGeometryText(const QString &text);

    static const QString SettingsSection;
    static const QString GeometryKey;

private:
    void copy();

    LogBox *m_box = nullptr;
};
