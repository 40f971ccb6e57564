#include "desktop/logfindbar.h"

#include "desktop/logbox.h"
#include "engine/text/logsearch.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

LogFindBar::LogFindBar(LogBox *box) : QWidget(box), m_box(box)
{
    setObjectName(QStringLiteral("LogFindBar"));
    setAutoFillBackground(true);

    // The keys are the box's, with the window's focus anywhere: a hidden
    // bar has none of its own.
    const auto action = [this](const QString &text, const char *name, const QKeySequence &keys) {
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        m_box->addAction(a);
        return a;
    };
    m_findAction = action(tr("Find…"), "logFind", QKeySequence(Qt::CTRL | Qt::Key_F));
    m_findNextAction = action(tr("Find Next"), "logFindNext", QKeySequence(Qt::Key_F3));
    m_findPreviousAction = action(tr("Find Previous"), "logFindPrevious", QKeySequence(Qt::SHIFT | Qt::Key_F3));
    connect(m_findAction, &QAction::triggered, this, &LogFindBar::openBar);
    connect(m_findNextAction, &QAction::triggered, this, &LogFindBar::findNext);
    connect(m_findPreviousAction, &QAction::triggered, this, &LogFindBar::findPrevious);

    m_search = new LogSearch(this);
    connect(m_search, &LogSearch::found, this, &LogFindBar::showMatch);
    connect(m_search, &LogSearch::notFound, this, [this] {
        m_label->setText(tr("Nothing matches"));
        emit searched();
    });

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("LogFindText"));
    m_edit->setAccessibleName(tr("Find in the log"));
    m_edit->setPlaceholderText(tr("Find"));
    m_edit->setClearButtonEnabled(true);
    const auto button = [this, row](const QString &text, const char *name, Qt::ArrowType arrow) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setArrowType(arrow);
        b->setToolTip(text);
        b->setAccessibleName(text);
        b->setAutoRaise(true);
        row->addWidget(b);
        return b;
    };
    row->addWidget(m_edit, 1);
    QToolButton *previous = button(tr("Previous match (Shift+F3)"), "LogFindPrevious", Qt::UpArrow);
    QToolButton *next = button(tr("Next match (F3)"), "LogFindNext", Qt::DownArrow);
    m_matchCase = new QCheckBox(tr("Match case"), this);
    m_matchCase->setObjectName(QStringLiteral("LogFindMatchCase"));
    row->addWidget(m_matchCase);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("LogFindStatus"));
    row->addWidget(m_label);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("LogFindClose"));
    close->setText(QStringLiteral("\u00D7"));
    close->setToolTip(tr("Close the find bar (Escape)"));
    close->setAccessibleName(tr("Close the find bar"));
    close->setAutoRaise(true);
    row->addWidget(close);
    connect(previous, &QToolButton::clicked, this, &LogFindBar::findPrevious);
    connect(next, &QToolButton::clicked, this, &LogFindBar::findNext);
    connect(close, &QToolButton::clicked, this, &LogFindBar::closeBar);
    connect(m_edit, &QLineEdit::returnPressed, this,
            [this] { find(!(QApplication::keyboardModifiers() & Qt::ShiftModifier), false); });
    // Found as it is typed: from where the last match began.
    connect(m_edit, &QLineEdit::textEdited, this, [this] { find(true, true); });
    connect(m_matchCase, &QCheckBox::toggled, this, [this] { find(true, true); });
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
    hide();
}

void LogFindBar::openBar()
{
    const bool wasOpen = isOpen();
    show();
    if (!wasOpen)
        emit toggled();
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->selectAll();
}

void LogFindBar::closeBar()
{
    m_search->cancel();
    m_label->clear();
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    emit toggled();
    if (hadFocus)
        m_box->setFocus(Qt::OtherFocusReason);
}

bool LogFindBar::isOpen() const
{
    return isVisibleTo(m_box);
}

void LogFindBar::findNext()
{
    if (m_edit->text().isEmpty())
        openBar();
    else
        find(true, false);
}

void LogFindBar::findPrevious()
{
    if (m_edit->text().isEmpty())
        openBar();
    else
        find(false, false);
}

void LogFindBar::cancel()
{
    if (m_search->isRunning()) {
        m_search->cancel();
        m_label->clear();
    }
}

QString LogFindBar::status() const
{
    return m_label->text();
}

bool LogFindBar::isSearching() const
{
    return m_search->isRunning();
}

void LogFindBar::find(bool forward, bool fromStart)
{
    const QString needle = m_edit->text();
    if (needle.isEmpty()) {
        m_search->cancel();
        m_label->clear();
        return;
    }
    if (!isOpen())
        openBar();
    // On from the match shown (or the selection), so that the next one
    // comes after it; typing searches again from where it begins.
    const auto [first, last] = m_box->selectionRange();
    const qint64 from = forward && !fromStart ? last : first;
    m_label->setText(tr("Searching…"));
    m_search->start(m_box->store(), needle, m_matchCase->isChecked(), from, forward);
}

void LogFindBar::showMatch(qint64 start, qint64 end)
{
    m_label->clear();
    m_box->selectRange(start, end);
    emit searched();
}

bool LogFindBar::eventFilter(QObject *watched, QEvent *event)
{
    // Escape closes the bar, not the window it is in.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
        && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
        && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        closeBar();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
