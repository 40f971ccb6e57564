#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class UpdateMod;

// Shows the version the update server names and where to download it.
class UpdateInfo : public QWidget
{
    Q_OBJECT

public:
    // Shows the texts of updates' last check.
    UpdateInfo(UpdateMod &updates, QWidget *owner);

    // Label3 to Label6 show what the server sent.
    void setLabelText(int label, const QString &text);

private:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

    UpdateMod &m_updates;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;
    QPushButton *Command1 = nullptr;
};
