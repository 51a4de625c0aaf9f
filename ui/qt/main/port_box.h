#pragma once
// The port box of the main window: an editable combo box that the port list fills and keeps
// current; each entry's description is drawn beside its name in the drop-down.
#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

#include "app/main/port_list.h"

class PortBox : public QComboBox, public velsa::app::PortListView {
public:
    explicit PortBox(QWidget* parent = nullptr);

    // Called just before the drop-down opens.
    std::function<void()> onPopup;
    void showPopup() override;

    std::string portText() const override;
    void showPortItems(const std::vector<velsa::app::PortItem>& items, int selected,
                       const std::string& text) override;

    // The item data role that holds an entry's description.
    static constexpr int kDescriptionRole = Qt::UserRole + 1;
};
