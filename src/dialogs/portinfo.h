#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

// The well-known ports of the chooser and the service each one carries.
class PortInfo : public QWidget
{
    Q_OBJECT

public:
    explicit PortInfo(QWidget *owner);

private:
    void Command1_Click();

    QLabel *Label1 = nullptr;
    QFrame *Line1 = nullptr;
    QPushButton *Command1 = nullptr;
};
