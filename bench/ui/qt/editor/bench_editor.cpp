// The parameter editor's speed as the user feels it: showing it on the embedded description until
// it is painted, and one keystroke in the value box (the SMS command follows each one).
#include "params/parameter_list.h"
#include "platform/dialogs.h"
#include "ui/qt/common/qt_ui_loop.h"
#include "ui/qt/editor/parameter_tree.h"
#include "ui/qt/editor/parameters_edit_form.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Notes when a watched widget has been painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Runs the event loop until the watch saw a paint, or gives up after a second.
bool waitPainted(PaintWatch& watch) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (!watch.painted && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return watch.painted;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> samples, const char* goal) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1,
                                static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
    };
    std::printf("%-44s n=%-5zu mean %8.3f ms  median %8.3f ms  p99 %8.3f ms  max %8.3f ms  (goal %s)\n", what,
                samples.size(), sum / static_cast<double>(samples.size()), at(0.5), at(0.99), samples.back(),
                goal);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    velsa::platform::ScriptedDialogs dialogs;
    velsa::platform::ScopedDialogs scoped(dialogs);

    velsa::params::ParameterList list;
    list.parseSettingsText("PinCod=1234\nMicLevel=10\nNoteKick=0\n");
    std::printf("embedded description: %d groups, %d parameters; platform %s\n", list.groupCount(),
                list.parameterCount(), qPrintable(QApplication::platformName()));

    velsa::ui::QtUiLoop loop;
    TParametersEditForm form(loop, nullptr);
    form.setParameterList(&list);
    PaintWatch treePainted;
    form.Tree->viewport()->installEventFilter(&treePainted);

    // Showing: every showing rebuilds the tree from the model.
    std::vector<double> shows;
    double first = 0;
    for (int i = 0; i < 101; ++i) {
        treePainted.painted = false;
        const auto t0 = Clock::now();
        form.show();
        if (!waitPainted(treePainted)) {
            std::fprintf(stderr, "the editor was not painted within a second\n");
            return 1;
        }
        const double t = ms(Clock::now() - t0);
        if (i == 0)
            first = t;
        else
            shows.push_back(t);
        form.hide();
        QCoreApplication::processEvents();
    }
    std::printf("%-44s %8.3f ms  (goal <= 50 ms)\n", "first showing until the tree is painted", first);
    report("later showings until the tree is painted", shows, "<= 50 ms");

    // Keystrokes in the value box of MicLevel: typing a digit, then deleting it again.
    form.show();
    form.activateWindow();
    QCoreApplication::processEvents();
    form.Tree->topLevelItem(0)->setExpanded(true);
    form.Tree->setCurrentItem(form.Tree->topLevelItem(0)->child(8));
    form.ValueEdit->setFocus();
    form.ValueEdit->end(false);
    PaintWatch smsPainted;
    form.SmsLabel->installEventFilter(&smsPainted);
    std::vector<double> handled;
    std::vector<double> painted;
    for (int i = 0; i < 2000; ++i) {
        const bool digit = i % 2 == 0;
        QKeyEvent press(QEvent::KeyPress, digit ? Qt::Key_1 : Qt::Key_Backspace, Qt::NoModifier,
                        digit ? QStringLiteral("1") : QString());
        smsPainted.painted = false;
        const auto t0 = Clock::now();
        QApplication::sendEvent(form.ValueEdit, &press);
        const auto t1 = Clock::now();
        if (!waitPainted(smsPainted)) {
            std::fprintf(stderr, "the SMS command was not repainted\n");
            return 1;
        }
        handled.push_back(ms(t1 - t0));
        painted.push_back(ms(Clock::now() - t0));
    }
    if (form.SmsLabel->text() != QStringLiteral("Set1234,MicLevel=10")) {
        std::fprintf(stderr, "unexpected SMS command %s\n", qPrintable(form.SmsLabel->text()));
        return 1;
    }
    report("keystroke: text and SMS command updated", handled, "<= 1 ms");
    report("keystroke: until the SMS command is painted", painted, "<= 1 ms");
    return 0;
}
