#include "ui/qt/common/qt_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

using velsa::platform::Answer;
using velsa::platform::Buttons;
using velsa::ui::QtDialogs;

TEST(QtFileFilter, PairsBecomeQtFilters) {
    EXPECT_EQ(velsa::ui::qtFileFilter("текстовые файлы настроек | *.txt"),
              QStringLiteral("текстовые файлы настроек (*.txt)"));
    EXPECT_EQ(velsa::ui::qtFileFilter("a|*.a|b|*.b;*.c"), QStringLiteral("a (*.a);;b (*.b;*.c)"));
    EXPECT_EQ(velsa::ui::qtFileFilter(""), QString());
}

// Runs `act` on the box once it is shown, then lets exec() return.
Answer answerBox(Buttons buttons, const std::function<void(QMessageBox*)>& act, QWidget* owner = nullptr) {
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box != nullptr;
        }));
        act(box);
    });
    return QtDialogs().show("текст", "Внимание", buttons, owner);
}

QAbstractButton* buttonWithText(QMessageBox* box, const QString& text) {
    for (auto* b : box->buttons()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

TEST(QtDialogs, BoxHasNoIconTheCaptionAndRussianButtons) {
    QWidget owner;
    bool checked = false;
    Answer a = answerBox(
        Buttons::YesNo,
        [&](QMessageBox* box) {
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Внимание"));
            EXPECT_EQ(box->text(), QStringLiteral("текст"));
            EXPECT_EQ(box->parentWidget(), &owner);
            ASSERT_NE(buttonWithText(box, QStringLiteral("Да")), nullptr);
            ASSERT_NE(buttonWithText(box, QStringLiteral("Нет")), nullptr);
            checked = true;
            buttonWithText(box, QStringLiteral("Нет"))->click();
        },
        &owner);
    EXPECT_TRUE(checked);
    EXPECT_EQ(a, Answer::No);
}

TEST(QtDialogs, AnswersFollowTheButtonClicked) {
    EXPECT_EQ(answerBox(Buttons::OkCancel,
                        [](QMessageBox* box) { buttonWithText(box, QStringLiteral("ОК"))->click(); }),
              Answer::Ok);
    EXPECT_EQ(answerBox(Buttons::YesNo,
                        [](QMessageBox* box) { buttonWithText(box, QStringLiteral("Да"))->click(); }),
              Answer::Yes);
    // Escape is the negative answer.
    EXPECT_EQ(answerBox(Buttons::OkCancel, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }),
              Answer::Cancel);
}

} // namespace
