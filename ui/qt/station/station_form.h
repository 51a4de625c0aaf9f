#pragma once
// The station window: the choices, start and stop, and one row per port. What it does and every
// text it shows come from app::station::StationWindow.
#include <QDialog>

#include <memory>

#include "app/core/ui_loop.h"
#include "app/station/station_window.h"
#include "ui/qt/common/form_parts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSocketNotifier;
class QSpinBox;
class QTreeWidget;

class TStationForm : public QDialog, public velsa::app::station::StationWindowView {
    Q_OBJECT
public:
    using EventsFactory = velsa::app::station::StationWindow::EventsFactory;

    // The machine's ports and events unless a test hands in its own; `defaults` as the layer takes them.
    explicit TStationForm(
        velsa::app::UiLoop& ui, QWidget* parent = nullptr,
        velsa::platform::PortMonitor::Catalogue catalogue = velsa::platform::listSerialPorts,
        EventsFactory events = velsa::platform::makeSystemPortEvents,
        velsa::app::station::StationOptions defaults = {});
    ~TStationForm() override;

    velsa::app::station::StationWindow& layer() { return *window_; }

    // Controls, by their design names.
    QLabel* PortsLabel;
    QLineEdit* PortsEdit;
    QLabel* TemplateLabel;
    QLineEdit* TemplateEdit;
    QPushButton* TemplateButton;
    QLabel* ReportLabel;
    QLineEdit* ReportEdit;
    QPushButton* ReportButton;
    QCheckBox* FirmwareCheckBox;
    QCheckBox* SoundCheckBox;
    QCheckBox* ForceCheckBox;
    QCheckBox* AgainCheckBox;
    QLabel* JobsLabel;
    QSpinBox* JobsEdit;
    QPushButton* StartButton;
    QTreeWidget* PortsView;
    QLabel* StatusLabel;
    QLabel* DetailsLabel;

    // The view.
    const void* owner() const override { return this; }
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::station::StationControl control, const std::string& text) override;
    void setColumns(const std::vector<std::string>& captions) override;
    void enable(velsa::app::station::StationControl control, bool enabled) override;
    std::string text(velsa::app::station::StationControl control) const override;
    void setText(velsa::app::station::StationControl control, const std::string& text) override;
    bool checked(velsa::app::station::StationControl control) const override;
    void setChecked(velsa::app::station::StationControl control, bool on) override;
    void clearRows() override;
    void showRow(int index, const velsa::app::station::StationRow& row) override;
    void setWaitCursor(bool on) override;
    void watchPortEvents(velsa::platform::PortEventSource* events) override;
    void closeWindow() override;

    // Every way of closing comes here: the layer may keep the window until the station has ended.
    void done(int result) override;

private:
    void buildControls();
    QWidget* control(velsa::app::station::StationControl control) const;

    std::unique_ptr<velsa::app::station::StationWindow> window_;
    QSocketNotifier* portEvents_ = nullptr;
    velsa::ui::WaitCursor waitCursor_;
};
