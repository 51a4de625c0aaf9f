#pragma once
// The editor on the embedded description, shown offscreen (not modally, so a test can drive it),
// with the message boxes and file questions scripted; with a device worker when a test needs one.
#include "app/core/device_worker.h"
#include "app/core/ui_thread_dialogs.h"
#include "app/editor/parameters_editor.h"
#include "device/device.h"
#include "params/parameter_list.h"
#include "platform/dialogs.h"
#include "platform/text_codec.h"
#include "ui/qt/common/qt_ui_loop.h"
#include "ui/qt/editor/parameter_tree.h"
#include "ui/qt/editor/parameters_edit_form.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/support/temp_folder.h"

namespace velsa::testing {

inline std::string cp1251(const char* utf8) {
    return *platform::utf8ToCp1251(utf8);
}

// Keeps the tests' port store away from the user's own.
struct ConfigHome {
    ConfigHome() {
        setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
        unsetenv("VELSA_PORT");
    }
    TempFolder folder;
};

class EditorTest : public ::testing::Test {
protected:
    // With a device worker: its device object talks to `port` with the reply time-out `timeoutMs`.
    explicit EditorTest(bool withWorker = false)
        : worker(withWorker ? std::make_unique<app::DeviceWorker>(loop,
                                                                  [this] {
                                                                      auto d =
                                                                          std::make_unique<B220_Device>();
                                                                      d->setPortName(port);
                                                                      d->setReplyTimeout(timeoutMs);
                                                                      return d;
                                                                  })
                            : nullptr),
          form(loop, worker.get()) {}

    void SetUp() override { list.parseSettingsText(""); }

    // Reads the text into the model and shows the editor on it.
    void show(const std::string& settings = {}) {
        list.parseSettingsText(settings);
        form.setParameterList(&list);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Focus changes (leaving the value box) happen only in the active window.
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // The node of the parameter with this key (its tool tip), or of the group with this name.
    QTreeWidgetItem* node(const QString& keyOrGroup) {
        for (int g = 0; g < form.Tree->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = form.Tree->topLevelItem(g);
            if (group->text(0) == keyOrGroup)
                return group;
            for (int c = 0; c < group->childCount(); ++c) {
                if (group->child(c)->toolTip(0) == keyOrGroup)
                    return group->child(c);
            }
        }
        ADD_FAILURE() << "no node " << keyOrGroup.toStdString();
        return nullptr;
    }

    // Clicks the node as a user would (the focus moves to the tree first).
    void click(QTreeWidgetItem* item) {
        ASSERT_NE(item, nullptr);
        if (item->parent())
            item->parent()->setExpanded(true);
        form.Tree->scrollToItem(item);
        const QRect r = form.Tree->visualItemRect(item);
        ASSERT_TRUE(r.isValid());
        QTest::mouseClick(form.Tree->viewport(), Qt::LeftButton, {}, r.center());
        // Lets a commit scheduled by the focus change run.
        QCoreApplication::processEvents();
    }
    void click(const QString& key) { click(node(key)); }

    // Replaces the text of ValueEdit by typing, with the focus in it.
    void type(const QString& text) {
        form.ValueEdit->setFocus();
        form.ValueEdit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(form.ValueEdit, Qt::Key_Delete);
        // One key press per character, carrying its text (QTest's own key tables are ASCII only).
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const QString ch = text.mid(i, len);
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, ch);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, ch);
            QApplication::sendEvent(form.ValueEdit, &press);
            QApplication::sendEvent(form.ValueEdit, &release);
            i += len;
        }
    }

    // Lets the window's device work end, the event loop going meanwhile.
    void waitIdle() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.busy(); }, 10000));
    }

    std::string value(const char* key) { return list.parameterAt(list.indexOfKey(key))->value; }
    std::string caption() { return form.windowTitle().toStdString(); }

    ConfigHome config;
    ui::QtUiLoop loop;
    platform::ScriptedDialogs dialogs;
    app::UiThreadDialogs threadDialogs{loop, dialogs};
    platform::ScopedDialogs scoped{threadDialogs};
    params::ParameterList list;
    std::string port;
    std::uint32_t timeoutMs = 1000;
    std::unique_ptr<app::DeviceWorker> worker;
    TParametersEditForm form;
};

} // namespace velsa::testing
