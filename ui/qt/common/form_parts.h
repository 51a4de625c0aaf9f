#pragma once
// Small pieces every Qt window repeats: the wait cursor it holds, and a control's caption.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <string>

namespace velsa::ui {

// The application's wait cursor, held at most once by a window and given back when it goes. Over
// the whole application, so a child with a cursor of its own (a memo) shows it too.
class WaitCursor {
public:
    WaitCursor() = default;
    ~WaitCursor() { set(false); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    void set(bool on) {
        if (on == on_)
            return;
        on_ = on;
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    bool on() const { return on_; }

private:
    bool on_ = false;
};

// A label's or a button's (check box's) caption; other controls have none.
inline void setCaptionOf(QWidget* control, const std::string& utf8) {
    const QString text = QString::fromStdString(utf8);
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
}

} // namespace velsa::ui
