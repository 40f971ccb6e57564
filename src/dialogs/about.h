/*
 * Declares the About window, which builds its widgets in the constructor and is hidden by its
 * button.
 */
#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

// Names the program, its version and what it does.
class About : public QWidget
{
    Q_OBJECT

public:
    explicit About(QWidget *owner);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Command1_Click();

    QLabel *Label1 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label3 = nullptr;
    QFrame *Line1 = nullptr;
    QPushButton *Command1 = nullptr;
    // Turns true at the first show and is never reset.
    bool m_placed = false;
};
