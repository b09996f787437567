/*
 * Sets each item's tooltip to the port summary for FirstPort + i, refreshed just before the popup
 * opens.
 */
#include "port_combo_box.h"

#include "port_info.h"
#include "port_map.h"

PortComboBox::PortComboBox(QWidget *parent)
    : QComboBox(parent)
{ }

void PortComboBox::refreshToolTips()
{
    for (int i = 0; i < count(); ++i)
        setItemData(i, Kvt3PortInfo::portSummary(Kvt3PortMap::FirstPort + i), Qt::ToolTipRole);
}

void PortComboBox::showPopup()
{
    // Done before the base popup shows, so the list opens with current tooltips.
    refreshToolTips();
    QComboBox::showPopup();
}
