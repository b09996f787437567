#pragma once

#include <QComboBox>

// The COM list. Each item's tooltip says which device the number maps to and
// whether it is there, read again every time the list opens, since adapters
// come and go while the window is up. The items themselves stay COM1..COM20:
// item i is COM(FirstPort + i).
class PortComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit PortComboBox(QWidget *parent = nullptr);

    void showPopup() override;

private:
    void refreshToolTips();
};
