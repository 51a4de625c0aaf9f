#pragma once
// The window layer's UI loop on Qt's event loop.
#include <QObject>

#include "app/core/ui_loop.h"

namespace velsa::ui {

class QtUiLoop : public app::UiLoop {
public:
    QtUiLoop();
    ~QtUiLoop() override;

    void post(app::Task task) override;
    std::unique_ptr<app::Timer> makeTimer(app::Task task) override;
    bool onUiThread() const override;
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override;

private:
    QObject* context_; // lives on the UI thread; posted tasks run in its name
};

} // namespace velsa::ui
