#include "editor_fixture.h"

#include "sim/virtual_controller.h"
#include "ui/qt/common/qt_dialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;
using platform::Answer;
using platform::Buttons;

TEST_F(EditorTest, TreeMirrorsTheEmbeddedDescription) {
    show();
    ASSERT_EQ(form.Tree->topLevelItemCount(), list.groupCount());
    int parameters = 0;
    for (int g = 0; g < list.groupCount(); ++g) {
        QTreeWidgetItem* group = form.Tree->topLevelItem(g);
        EXPECT_EQ(group->text(0).toStdString(), platform::cp1251ToUtf8(list.groupAt(g)->name));
        const auto members = list.parametersOfGroup(list.groupAt(g)->name);
        ASSERT_EQ(group->childCount(), static_cast<int>(members.size()));
        for (int c = 0; c < group->childCount(); ++c) {
            EXPECT_EQ(group->child(c)->text(0).toStdString(),
                      platform::cp1251ToUtf8(members[static_cast<std::size_t>(c)].name));
            EXPECT_EQ(group->child(c)->toolTip(0).toStdString(), members[static_cast<std::size_t>(c)].key);
        }
        parameters += group->childCount();
    }
    EXPECT_EQ(form.Tree->topLevelItemCount(), 7);
    EXPECT_EQ(parameters, 50);
    EXPECT_EQ(form.Tree->topLevelItem(0)->text(0), QStringLiteral("Настройки связи"));
    EXPECT_EQ(form.Tree->topLevelItem(0)->child(8)->toolTip(0), QStringLiteral("MicLevel"));

    EXPECT_TRUE(form.Tree->selectedItems().isEmpty());
    EXPECT_FALSE(form.Panel1->isVisible());
    EXPECT_EQ(caption(), "Редактор параметров");
    EXPECT_FALSE(form.isModified());
    EXPECT_EQ(form.Tree->accessibleName(), QStringLiteral("Tree"));
    EXPECT_EQ(form.ValueEdit->accessibleName(), QStringLiteral("ValueEdit"));
    EXPECT_EQ(form.EnumValue->accessibleName(), QStringLiteral("EnumValue"));
    EXPECT_EQ(form.SaveAction->text(), QStringLiteral("Записать в файл"));
    EXPECT_EQ(form.SendAction->text(), QStringLiteral("Записать в устройство"));
    EXPECT_EQ(form.CloseAction->text(), QStringLiteral("Выйти"));
}

TEST_F(EditorTest, SelectingAParameterShowsItsValueDescriptionAndSmsCommand) {
    show("PinCod=1234\nMicLevel=10\nNoteKick=0\n");
    const params::Parameter& mic = *list.parameterAt(list.indexOfKey("MicLevel"));

    click("MicLevel");
    ASSERT_EQ(form.current(), &mic);
    EXPECT_TRUE(form.Panel1->isVisible());
    EXPECT_TRUE(form.ValueEdit->isVisible());
    EXPECT_FALSE(form.EnumValue->isVisible());
    EXPECT_EQ(form.ValueEdit->text(), QStringLiteral("10"));
    EXPECT_EQ(form.GroupBox1->title(), QStringLiteral("Чувствительность микрофона"));
    EXPECT_EQ(form.DescriptionLabel->text().toStdString(), platform::cp1251ToUtf8(mic.description));
    EXPECT_TRUE(form.DescriptionLabel->text().contains(QLatin1Char('\n')));
    EXPECT_EQ(form.SmsLabel->text(), QStringLiteral("Set1234,MicLevel=10"));

    // The command follows each keystroke; the stored value waits for the commit.
    type(QStringLiteral("12"));
    EXPECT_EQ(form.SmsLabel->text(), QStringLiteral("Set1234,MicLevel=12"));
    EXPECT_EQ(value("MicLevel"), "10");

    click("NoteKick");
    EXPECT_EQ(value("MicLevel"), "12");
    EXPECT_FALSE(form.ValueEdit->isVisible());
    EXPECT_TRUE(form.EnumValue->isVisible());
    EXPECT_EQ(form.EnumValue->count(), 7);
    EXPECT_EQ(form.EnumValue->currentIndex(), 0);
    EXPECT_EQ(form.EnumValue->currentText(), QStringLiteral("Не оповещать"));
    EXPECT_EQ(form.SmsLabel->text(), QStringLiteral("Set1234,NoteKick=0"));

    // A group hides the panel, leaves no parameter selected and opens.
    ASSERT_FALSE(node(QStringLiteral("Автозапуск"))->isExpanded());
    click(QStringLiteral("Автозапуск"));
    EXPECT_FALSE(form.Panel1->isVisible());
    EXPECT_EQ(form.current(), nullptr);
    EXPECT_TRUE(node(QStringLiteral("Автозапуск"))->isExpanded());
}

TEST_F(EditorTest, PinBeingTypedIsNotTheOneInTheCommand) {
    show("PinCod=1234\n");
    click("PinCod");
    type(QStringLiteral("5678"));
    EXPECT_EQ(form.SmsLabel->text(), QStringLiteral("Set1234,PinCod=5678"));
}

TEST_F(EditorTest, LeadingZeroCodeSelectsNothingInTheEmbeddedList) {
    show("LinMode=02\nNoteKick=03\n");
    click("LinMode");
    EXPECT_EQ(form.EnumValue->currentIndex(), -1);
    click("NoteKick");
    EXPECT_EQ(form.EnumValue->currentIndex(), -1);
    EXPECT_EQ(value("LinMode"), "02");
}

TEST_F(EditorTest, RejectedValueKeepsTheSelectionWithoutStoring) {
    show();
    click("MicLevel");
    QTreeWidgetItem* mic = node("MicLevel");
    type(QStringLiteral("abc"));

    QSignalSpy currentMoves(form.Tree, &QTreeWidget::currentItemChanged);
    QSignalSpy selectionMoves(form.Tree->selectionModel(), &QItemSelectionModel::selectionChanged);
    click("TempSens");

    ASSERT_EQ(dialogs.shown().size(), 1u) << "one message, not one per focus change";
    EXPECT_EQ(dialogs.shown()[0].text, "abc - не является целым цислом");
    EXPECT_EQ(dialogs.shown()[0].caption, "Ошибка");
    EXPECT_EQ(dialogs.shown()[0].buttons, Buttons::Ok);
    EXPECT_EQ(dialogs.shown()[0].owner, static_cast<const void*>(&form));
    EXPECT_EQ(form.Tree->currentItem(), mic);
    EXPECT_EQ(form.Tree->selectedItems(), QList<QTreeWidgetItem*>{mic});
    EXPECT_EQ(currentMoves.count(), 0);
    EXPECT_EQ(selectionMoves.count(), 0);
    EXPECT_EQ(value("MicLevel"), "8");
    EXPECT_FALSE(form.isModified());
    EXPECT_EQ(form.ValueEdit->selectedText(), QStringLiteral("abc"));
    EXPECT_TRUE(form.ValueEdit->hasFocus());

    // The program's own moves are refused the same way; keyboard too.
    dialogs.clear();
    form.Tree->setCurrentItem(node("TempSens"));
    EXPECT_EQ(form.Tree->currentItem(), mic);
    form.Tree->setFocus();
    QTest::keyClick(form.Tree, Qt::Key_Down);
    EXPECT_EQ(form.Tree->currentItem(), mic);
    EXPECT_EQ(dialogs.shown().size(), 2u);

    // Corrected, the move goes through and the value is stored.
    type(QStringLiteral("14"));
    dialogs.clear();
    click("TempSens");
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(form.Tree->currentItem(), node("TempSens"));
    EXPECT_EQ(value("MicLevel"), "14");
    EXPECT_TRUE(form.isModified());
}

// With real message boxes the box runs its own event loop in the middle of the click.
TEST_F(EditorTest, RealBoxDuringAClickIsShownOnceAndTheSelectionStays) {
    ui::QtDialogs real;
    platform::ScopedDialogs useReal(real);
    show();
    click("MicLevel");
    type(QStringLiteral("abc"));

    QStringList boxes;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            box->buttons().first()->click();
        }
    });
    closer.start();
    click("TempSens");
    closer.stop();
    QCoreApplication::processEvents();

    EXPECT_EQ(boxes, QStringList{QStringLiteral("Ошибка|abc - не является целым цислом")});
    EXPECT_EQ(form.Tree->currentItem(), node("MicLevel"));
    EXPECT_EQ(form.Tree->selectedItems(), QList<QTreeWidgetItem*>{node("MicLevel")});
    EXPECT_EQ(value("MicLevel"), "8");
    // The focus is back in the value box once the window is active again (the offscreen platform has
    // no window manager to re-activate it after the box).
    EXPECT_EQ(form.focusWidget(), form.ValueEdit);
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_TRUE(form.ValueEdit->hasFocus());
    EXPECT_EQ(form.ValueEdit->selectedText(), QStringLiteral("abc"));
}

struct RejectCase {
    const char* key;
    const char* typed;
    const char* message;
};

class Rejections : public EditorTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(Rejections, LeavingTheBoxShowsTheRuleAndKeepsTheValue) {
    show("NameBT=old\n");
    click(GetParam().key);
    const std::string before = value(GetParam().key);
    type(QString::fromUtf8(GetParam().typed));
    form.FilterEdit->setFocus(); // leaves the box
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.shown().empty(); }, 2000));
    EXPECT_EQ(dialogs.shown()[0].text, GetParam().message);
    EXPECT_EQ(dialogs.shown()[0].caption, "Ошибка");
    EXPECT_EQ(value(GetParam().key), before);
    EXPECT_FALSE(form.isModified());
    EXPECT_TRUE(form.ValueEdit->hasFocus());
    EXPECT_EQ(form.ValueEdit->selectedText(), QString::fromUtf8(GetParam().typed));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Rejections,
    ::testing::Values(
        RejectCase{"MicLevel", "15", "15 - многовато будет."},
        RejectCase{"TempSens", "-101", "-101 - маловато будет."},
        RejectCase{"PinCod", "123", "Маленькая длинна текста"},
        RejectCase{"PinCod", "12345", "Превышена длинна текста"},
        // A character that cp1251 cannot hold is named, never stored as "?".
        RejectCase{"NameBT", "Car☃", "Символ «☃» нельзя сохранить: его нет в кодировке Windows-1251."},
        RejectCase{"NameBT", "😀", "Символ «😀» нельзя сохранить: его нет в кодировке Windows-1251."}),
    [](const ::testing::TestParamInfo<RejectCase>& row) {
        return std::string(row.param.key) + "_" + std::to_string(row.index);
    });

TEST_F(EditorTest, TypedCyrillicIsStoredAsCp1251) {
    show();
    click("NameBT");
    type(QStringLiteral("Машина №1"));
    click("PinCod");
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(value("NameBT"), cp1251("Машина №1"));
    EXPECT_EQ(list.formatSettingsText(), cp1251("NameBT=Машина №1\n"));
}

TEST_F(EditorTest, ModifiedFollowsRealChangesOnly) {
    show("MicLevel=10\n");
    click("MicLevel");
    type(QStringLiteral("10")); // the stored text again
    click("TempSens");
    EXPECT_FALSE(form.isModified());
    EXPECT_EQ(caption(), "Редактор параметров");

    click("NoteKick");
    const int stored = form.EnumValue->currentIndex();
    ASSERT_EQ(stored, 3);
    form.EnumValue->setFocus();
    form.EnumValue->setCurrentIndex(stored);
    emit form.EnumValue->activated(stored); // picking the selected item again
    EXPECT_FALSE(form.isModified());

    // Picking another item stores its code and shows it in the command.
    QTest::keyClick(form.EnumValue, Qt::Key_Down);
    EXPECT_EQ(value("NoteKick"), "4");
    EXPECT_TRUE(form.isModified());
    EXPECT_EQ(caption(), "Редактор параметров. Настройки изменены!");
    EXPECT_EQ(form.SmsLabel->text(), QStringLiteral("Set,NoteKick=4"));

    // Showing again rebuilds and starts unmodified, keeping the values.
    form.hide();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_FALSE(form.isModified());
    EXPECT_EQ(caption(), "Редактор параметров");
    EXPECT_EQ(form.current(), nullptr);
    EXPECT_FALSE(form.Panel1->isVisible());
    EXPECT_TRUE(form.Tree->selectedItems().isEmpty());
    EXPECT_EQ(value("NoteKick"), "4");
    EXPECT_EQ(form.Tree->topLevelItemCount(), 7);
}

// Edited values stay in the model: a second showing without a read shows them.
TEST_F(EditorTest, SecondShowingShowsTheValuesLeftByTheFirst) {
    show("MicLevel=10\n");
    click("MicLevel");
    type(QStringLiteral("12"));
    form.CloseAction->trigger(); // asks (modified), answered OK
    ASSERT_FALSE(form.isVisible());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    click("MicLevel");
    EXPECT_EQ(form.ValueEdit->text(), QStringLiteral("12"));
}

TEST_F(EditorTest, SaveWritesTheProducedTextAndResetsModified) {
    TempFolder dir;
    show("MicLevel=10\n");
    click("NoteKick");
    QTest::keyClick(form.EnumValue, Qt::Key_Up); // 3 -> 2
    ASSERT_TRUE(form.isModified());

    // Cancelled: nothing written, still modified.
    form.SaveAction->trigger();
    ASSERT_EQ(dialogs.filesAsked().size(), 1u);
    EXPECT_TRUE(dialogs.filesAsked()[0].save);
    EXPECT_EQ(dialogs.filesAsked()[0].request.filter, "текстовые файлы настроек | *.txt");
    EXPECT_EQ(dialogs.filesAsked()[0].request.defaultExtension, "txt");
    EXPECT_EQ(dialogs.filesAsked()[0].owner, static_cast<const void*>(&form));
    EXPECT_TRUE(form.isModified());

    const auto file = dir.path() / "настройки.txt";
    writeBytes(file, "old contents that are longer than the new ones\r\n");
    dialogs.answerFile(file.string());
    form.SaveAction->trigger();
    EXPECT_EQ(readBytes(file), "MicLevel=10\r\nNoteKick=2\r\n");
    EXPECT_FALSE(form.isModified());
    EXPECT_EQ(caption(), "Редактор параметров");
    EXPECT_TRUE(dialogs.shown().empty()) << "no message on success";
}

class EditorOnControllerTest : public EditorTest {
protected:
    EditorOnControllerTest() : EditorTest(true) {}

    void SetUp() override {
        EditorTest::SetUp();
        ASSERT_TRUE(sim.start()) << sim.error();
        port = sim.portPath();
        worker->replaceDevice();
    }

    sim::VirtualController sim;
};

TEST_F(EditorOnControllerTest, SendWritesTheProducedTextToTheController) {
    sim.setSettings("MicLevel=3\n");
    show("MicLevel=10\n");
    click("MicLevel");
    type(QStringLiteral("12"));

    dialogs.answer(Answer::Ok);
    form.SendAction->trigger();
    // Off the UI thread: the window waits, and nothing can start another write meanwhile.
    EXPECT_TRUE(form.busy());
    EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor);
    EXPECT_FALSE(form.SendAction->isEnabled());
    EXPECT_FALSE(form.CompareAction->isEnabled());
    EXPECT_EQ(form.SendAction->text(), QStringLiteral("Записать в устройство"));
    waitIdle();
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(form.SendAction->isEnabled());
    EXPECT_TRUE(form.CompareAction->isEnabled());
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].text, "Записать настройки в устройство?");
    EXPECT_EQ(dialogs.shown()[0].caption, "Внимание");
    EXPECT_EQ(dialogs.shown()[0].buttons, Buttons::OkCancel);
    EXPECT_EQ(dialogs.shown()[1].text, "Настройки записаны.");
    EXPECT_EQ(dialogs.shown()[1].caption, "Сообщение");
    EXPECT_EQ(sim.settings(), "MicLevel=12\n"); // the typed text was committed first
    EXPECT_FALSE(form.isModified());
}

TEST_F(EditorOnControllerTest, ClosingDuringAWriteWaitsForItWhileTheWindowKeepsAnswering) {
    sim.setFaults({.delay = 300ms});
    show("MicLevel=10\n");
    click("MicLevel");
    type(QStringLiteral("12"));
    dialogs.answer(Answer::Ok);
    form.SendAction->trigger();
    ASSERT_TRUE(form.busy());

    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(5);
    form.close();
    probe.stop();

    EXPECT_FALSE(form.busy());
    EXPECT_FALSE(form.isVisible());
    EXPECT_GE(ticks, 10);
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[1].text, "Настройки записаны.");
    EXPECT_EQ(sim.settings(), "MicLevel=12\n");
}

// --- The check after a write, and the comparison with the controller

bool marked(QTreeWidgetItem* node) {
    return node && node->data(0, TParametersEditForm::kDeviceValueRole).isValid();
}

TEST_F(EditorOnControllerTest, CompareMarksTheDifferencesAndChangesNoValue) {
    sim.setSettings("MicLevel=12\nAutoStart=24\nTempSens=5\n");
    const std::string shown = "MicLevel=10\nAutoStart=99\nTempSens=05\nNoteKick=0\n";
    show(shown);
    const std::string before = list.formatSettingsText();
    form.CompareAction->trigger();
    waitIdle();
    EXPECT_EQ(form.CompareAction->text(), QStringLiteral("Сравнить с устройством"));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].caption, "Сообщение");
    EXPECT_EQ(dialogs.shown()[0].text,
              "Отличий от настроек устройства: 3.\nОтличающиеся параметры отмечены в дереве цветом.");
    for (const char* key : {"MicLevel", "AutoStart", "NoteKick"})
        EXPECT_TRUE(marked(node(QString::fromLatin1(key)))) << key;
    for (const char* key : {"TempSens", "PinCod", "LinMode"}) // 5 and 05 are one number
        EXPECT_FALSE(marked(node(QString::fromLatin1(key)))) << key;
    EXPECT_EQ(node("MicLevel")->data(0, TParametersEditForm::kDeviceValueRole).toString(),
              QStringLiteral("12"));
    EXPECT_TRUE(node("MicLevel")->parent()->isExpanded());
    // Nothing changed and nothing was sent: one read.
    EXPECT_EQ(list.formatSettingsText(), before);
    EXPECT_FALSE(form.isModified());
    ASSERT_EQ(sim.received().size(), 1u);
    EXPECT_EQ(sim.received()[0].typeWord & 0x7FFF, 200);

    // The selected parameter says what the controller holds.
    click("AutoStart");
    EXPECT_TRUE(form.DeviceValueLabel->isVisible());
    EXPECT_EQ(form.DeviceValueLabel->text(), QStringLiteral("В устройстве: 24 (Каждые 24 часа)"));
    click("TempSens");
    EXPECT_FALSE(form.DeviceValueLabel->isVisible());
    // Taking the controller's value over removes the mark.
    click("MicLevel");
    type(QStringLiteral("12"));
    click("TempSens");
    EXPECT_FALSE(marked(node("MicLevel")));
    EXPECT_TRUE(marked(node("AutoStart")));

    // A new showing starts without a comparison.
    form.hide();
    show(shown);
    EXPECT_FALSE(marked(node("AutoStart")));
}

TEST_F(EditorTest, ClosingAsksOnlyWhenModified) {
    show();
    form.CloseAction->trigger();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(dialogs.shown().empty());

    show();
    click("MicLevel");
    type(QStringLiteral("9"));
    // Exit commits the typed text first, then asks.
    dialogs.answer(Answer::Cancel);
    form.CloseAction->trigger();
    EXPECT_EQ(value("MicLevel"), "9");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "Настройки изменены, выйти без сохранения?");
    EXPECT_EQ(dialogs.shown()[0].caption, "Внимание");
    EXPECT_EQ(dialogs.shown()[0].buttons, Buttons::OkCancel);
    EXPECT_TRUE(form.isVisible());

    dialogs.answer(Answer::Ok);
    form.close();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(EditorTest, CloseButtonDoesNotCommitTheTypedText) {
    show();
    click("MicLevel");
    type(QStringLiteral("9"));
    form.close(); // the window's close button
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(dialogs.shown().empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(value("MicLevel"), "8");
}

TEST_F(EditorTest, EscapeAsksLikeTheCloseButton) {
    show("MicLevel=10\n");
    click("MicLevel");
    type(QStringLiteral("9"));
    click("TempSens");
    dialogs.answer(Answer::Cancel);
    QTest::keyClick(form.Tree, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(dialogs.shown().size(), 1u);
}

TEST_F(EditorTest, FilterNarrowsTheTreeByNameOrKey) {
    show();
    struct Case {
        QString text;
        QStringList visible; // keys of the visible parameters
    };
    const std::vector<Case> cases = {
        {QStringLiteral("miclev"), {QStringLiteral("MicLevel")}},
        {QStringLiteral("МИКРОФ"), {QStringLiteral("MicLevel")}}, // Cyrillic, other case
        {QStringLiteral("usernumber"),
         {QStringLiteral("UserNumber1"), QStringLiteral("UserNumber2"), QStringLiteral("UserNumber3"),
          QStringLiteral("UserNumber4")}},
        {QStringLiteral("нет такого"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        form.FilterEdit->setText(c.text);
        QStringList visible;
        int visibleGroups = 0;
        for (int g = 0; g < form.Tree->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = form.Tree->topLevelItem(g);
            bool any = false;
            for (int i = 0; i < group->childCount(); ++i) {
                if (!group->child(i)->isHidden()) {
                    visible << group->child(i)->toolTip(0);
                    any = true;
                }
            }
            EXPECT_EQ(group->isHidden(), !any);
            visibleGroups += group->isHidden() ? 0 : 1;
        }
        EXPECT_EQ(visible, c.visible);
        EXPECT_EQ(visibleGroups, c.visible.isEmpty() ? 0 : 1);
    }
    form.FilterEdit->clear();
    for (int g = 0; g < form.Tree->topLevelItemCount(); ++g) {
        EXPECT_FALSE(form.Tree->topLevelItem(g)->isHidden());
        for (int i = 0; i < form.Tree->topLevelItem(g)->childCount(); ++i)
            EXPECT_FALSE(form.Tree->topLevelItem(g)->child(i)->isHidden());
    }
}

TEST_F(EditorTest, FilteredNodeStillFindsItsOwnParameter) {
    show("MicLevel=10\n");
    form.FilterEdit->setText(QStringLiteral("miclevel"));
    // MicLevel is the only visible node of its group, though the ninth of its siblings.
    click("MicLevel");
    ASSERT_NE(form.current(), nullptr);
    EXPECT_EQ(form.current()->key, "MicLevel");
    EXPECT_EQ(form.ValueEdit->text(), QStringLiteral("10"));
}

TEST_F(EditorTest, ChangedParametersAreBold) {
    show("MicLevel=10\nNoteKick=3\nTempSens=00\n");
    for (const char* key : {"MicLevel", "TempSens"})
        EXPECT_TRUE(node(QString::fromLatin1(key))->font(0).bold()) << key;
    for (const char* key : {"NoteKick", "PinCod", "LinMode"})
        EXPECT_FALSE(node(QString::fromLatin1(key))->font(0).bold()) << key;
    EXPECT_FALSE(form.Tree->topLevelItem(0)->font(0).bold());

    click("MicLevel");
    type(QStringLiteral("8"));
    click("PinCod");
    EXPECT_FALSE(node(QStringLiteral("MicLevel"))->font(0).bold());
    type(QStringLiteral("1234"));
    click("MicLevel");
    EXPECT_TRUE(node(QStringLiteral("PinCod"))->font(0).bold());
}

TEST_F(EditorTest, ResetFromTheContextMenuPutsTheDefaultBack) {
    show("PinCod=1234\nMicLevel=10\nNoteKick=0\n");
    // The menu belongs to parameter nodes, and acts on the node it was opened on.
    QTreeWidgetItem* mic = node("MicLevel");
    mic->parent()->setExpanded(true);
    const QPoint at = form.Tree->visualItemRect(mic).center();
    emit form.Tree->customContextMenuRequested(at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.NodeMenu->isVisible(); }, 2000));
    form.ResetAction->trigger();
    form.NodeMenu->close();

    EXPECT_EQ(form.Tree->currentItem(), mic);
    EXPECT_EQ(value("MicLevel"), "8");
    EXPECT_EQ(form.ValueEdit->text(), QStringLiteral("8"));
    EXPECT_EQ(form.SmsLabel->text(), QStringLiteral("Set1234,MicLevel=8"));
    EXPECT_TRUE(form.isModified());
    EXPECT_FALSE(mic->font(0).bold());

    // An enum parameter gets its default code and item.
    form.resetToDefault(node("NoteKick"));
    EXPECT_EQ(value("NoteKick"), "3");
    EXPECT_EQ(form.EnumValue->currentIndex(), 3);
    EXPECT_EQ(form.SmsLabel->text(), QStringLiteral("Set1234,NoteKick=3"));

    // Group nodes have no menu.
    form.NodeMenu->hide();
    emit form.Tree->customContextMenuRequested(form.Tree->visualItemRect(mic->parent()).center());
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.NodeMenu->isVisible());
}

TEST_F(EditorTest, ResetOfAnotherNodeIsRefusedWhileTheTextIsRejected) {
    show("MicLevel=10\nTempSens=5\n");
    click("MicLevel");
    type(QStringLiteral("zz"));
    form.resetToDefault(node("TempSens"));
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(form.current()->key, "MicLevel");
    EXPECT_EQ(value("TempSens"), "5");
    EXPECT_EQ(value("MicLevel"), "10");
}

TEST_F(EditorTest, ResetAtTheDefaultLeavesTheWindowUnmodified) {
    show();
    form.resetToDefault(node("MicLevel"));
    EXPECT_EQ(value("MicLevel"), "8");
    EXPECT_FALSE(form.isModified());
}

} // namespace

// The names of the open groups, in tree order (UTF-8, so that a failure prints them).
std::vector<std::string> openGroups(const TParametersEditForm& form, bool visibleOnly = false) {
    std::vector<std::string> open;
    for (int g = 0; g < form.Tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = form.Tree->topLevelItem(g);
        if (group->isExpanded() && !(visibleOnly && group->isHidden()))
            open.push_back(group->text(0).toStdString());
    }
    return open;
}

using Groups = std::vector<std::string>;

TEST_F(EditorTest, TheSelectedBranchOpensAndTheOthersShut) {
    show();
    EXPECT_EQ(openGroups(form), Groups{});
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string open; // the one open group afterwards
    };
    const std::vector<Step> steps = {
        {"a group", [&] { click(QStringLiteral("Оповещения")); }, "Оповещения"},
        {"another group", [&] { click(QStringLiteral("Автозапуск")); }, "Автозапуск"},
        {"a parameter of the open group", [&] { click("AutoStart"); }, "Автозапуск"},
        // The click opens the group by its arrow first, as a person would.
        {"a parameter of another group", [&] { click("KickSens"); }, "Датчики и уставки"},
        // The first click opens the group; the second must not shut it again.
        {"a double click on a group",
         [&] {
             QTreeWidgetItem* group = node(QStringLiteral("Входные сигналы"));
             QTest::mouseDClick(form.Tree->viewport(), Qt::LeftButton, {},
                                form.Tree->visualItemRect(group).center());
         },
         "Входные сигналы"},
        {"the program's own move", [&] { form.Tree->setCurrentItem(node("Out2")); },
         "Программируемые выходы"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(openGroups(form), Groups{step.open});
    }
    EXPECT_EQ(form.current()->key, "Out2");
    EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(EditorTest, ARefusedMoveOpensAndShutsNothing) {
    show();
    click("MicLevel");
    type(QStringLiteral("abc"));
    node(QStringLiteral("Автозапуск"))->setExpanded(true); // opened by its arrow meanwhile
    const Groups before{"Настройки связи", "Автозапуск"};
    ASSERT_EQ(openGroups(form), before);

    click(QStringLiteral("Оповещения"));
    EXPECT_EQ(openGroups(form), before);
    click("AutoStart");
    EXPECT_EQ(openGroups(form), before);
    form.Tree->setFocus();
    QTest::keyClick(form.Tree, Qt::Key_Down);
    EXPECT_EQ(openGroups(form), before);
    EXPECT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(form.Tree->currentItem(), node("MicLevel"));

    // Corrected, the next move opens and shuts again.
    type(QStringLiteral("9"));
    click(QStringLiteral("Оповещения"));
    EXPECT_EQ(openGroups(form), Groups{"Оповещения"});
}

TEST_F(EditorTest, TheKeyboardOpensAndShutsLikeTheMouse) {
    show();
    click("LinMode"); // the last parameter of the first group
    form.Tree->setFocus();
    struct Step {
        Qt::Key key;
        const char* current; // the key of a parameter, or a group's name
        std::string open;
    };
    const char* first = "Настройки связи";
    const char* inputs = "Входные сигналы";
    const char* notes = "Оповещения";
    const std::vector<Step> steps = {
        {Qt::Key_Down, inputs, inputs},
        {Qt::Key_Down, "DoorPolarity", inputs},
        {Qt::Key_Down, notes, notes},
        // Upwards onto a shut group: it opens as it is reached.
        {Qt::Key_Up, inputs, inputs},
        {Qt::Key_Up, first, first},
        {Qt::Key_Down, "PinCod", first},
        {Qt::Key_End, "Постановка и снятие", "Постановка и снятие"},
        {Qt::Key_Home, first, first},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.current);
        QTest::keyClick(form.Tree, step.key);
        EXPECT_EQ(form.Tree->currentItem(), node(QString::fromUtf8(step.current)));
        EXPECT_EQ(openGroups(form), Groups{step.open});
    }
}

TEST_F(EditorTest, WhileFilteringTheMatchesStayOpen) {
    show();
    click("MicLevel");
    const Groups matches{"Оповещения", "Датчики и уставки"};
    form.FilterEdit->setText(QStringLiteral("kick")); // NoteKick and KickSens
    EXPECT_EQ(openGroups(form, true), matches);
    // Moving among the matches shuts no group that holds one.
    click("KickSens");
    EXPECT_EQ(openGroups(form, true), matches);
    click(QStringLiteral("Оповещения"));
    EXPECT_EQ(openGroups(form, true), matches);
    click("NoteKick");
    EXPECT_EQ(openGroups(form, true), matches);

    // Cleared: the selection's branch alone is open, and the tree expands by itself again.
    form.FilterEdit->clear();
    EXPECT_EQ(openGroups(form), Groups{"Оповещения"});
    EXPECT_EQ(form.Tree->currentItem(), node("NoteKick"));
    click("TempSens");
    EXPECT_EQ(openGroups(form), Groups{"Датчики и уставки"});
}

} // namespace velsa::testing
