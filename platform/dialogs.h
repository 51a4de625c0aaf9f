#pragma once
// Modal message boxes: a text, a caption and a set of buttons; the answer comes back.
// The GUI shows them with QMessageBox, the CLI prints them to stderr, tests script them.
// Texts are UTF-8.
#include <deque>
#include <string>
#include <vector>

namespace velsa::platform {

enum class Buttons { Ok, OkCancel, YesNo };
enum class Answer { Ok, Cancel, Yes, No };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // owner: the window that owns the box (opaque here), or nullptr for none.
    virtual Answer show(const std::string& text, const std::string& caption, Buttons buttons,
                        const void* owner = nullptr) = 0;
};

// The process-wide dialogs in use. Never null: without an installed one, a stderr printer that
// answers OK / Yes is used.
Dialogs& dialogs();
// Installs d (not owned) and returns the previous one; nullptr restores the default.
Dialogs* setDialogs(Dialogs* d);

// Prints "caption: text" to stderr and answers Ok or Yes without waiting.
class StderrDialogs : public Dialogs {
public:
    Answer show(const std::string& text, const std::string& caption, Buttons buttons,
                const void* owner = nullptr) override;
};

// Test fake: records every box and answers from a queue (Ok / Yes when the queue is empty).
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        std::string text;
        std::string caption;
        Buttons buttons;
        const void* owner;
    };
    Answer show(const std::string& text, const std::string& caption, Buttons buttons,
                const void* owner = nullptr) override;
    void answer(Answer a) { answers_.push_back(a); }
    const std::vector<Shown>& shown() const { return shown_; }
    void clear() {
        shown_.clear();
        answers_.clear();
    }

private:
    std::vector<Shown> shown_;
    std::deque<Answer> answers_;
};

// Installs a dialogs object for the lifetime of the guard (tests).
class ScopedDialogs {
public:
    explicit ScopedDialogs(Dialogs& d) : previous_(setDialogs(&d)) {}
    ~ScopedDialogs() { setDialogs(previous_); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    Dialogs* previous_;
};

} // namespace velsa::platform
