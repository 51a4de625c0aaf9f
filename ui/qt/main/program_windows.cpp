#include "ui/qt/main/program_windows.h"
#include "ui/qt/common/window_place.h"
#include "ui/qt/station/station_form.h"

ProgramWindows::ProgramWindows(velsa::app::UiLoop& ui, TMainForm::PortCatalogue catalogue,
                               velsa::app::MainWindow::DeviceFactory factory)
    : mainForm_(ui, std::move(catalogue), std::move(factory)),
      // The main window's device worker does the device work of all of them.
      parametersEditForm_([this, &ui] {
          return std::make_unique<TParametersEditForm>(ui, &mainForm_.layer().worker(), &mainForm_);
      }),
      diagnosticForm_([this, &ui] {
          auto form = std::make_unique<TDiagnosticForm>(ui, mainForm_.layer().worker());
          DiagnosticForm = form.get();
          return form;
      }),
      canHackerForm_([this, &ui] {
          auto form = std::make_unique<TCanHackerForm>(ui, mainForm_.layer().worker());
          CanHackerForm = form.get();
          return form;
      }) {
    mainForm_.setWindows({[this] { return &parametersEditForm_.get(); },
                          [this] { return &diagnosticForm_.get(); },
                          [this] { return &canHackerForm_.get(); }});
    // The station window is made each time it is asked for and goes when it closes.
    mainForm_.setStationWindow([this, &ui] {
        TStationForm stationForm(ui, &mainForm_);
        velsa::ui::placeOnScreen(stationForm, &mainForm_);
        stationForm.exec();
    });
}

ProgramWindows::~ProgramWindows() {
    DiagnosticForm = nullptr;
    CanHackerForm = nullptr;
}
