#pragma once
// Modal message boxes: a text, a caption and a set of buttons; the answer comes back.
// The GUI shows them with QMessageBox, the CLI prints them to stderr, tests script them.
// Texts are UTF-8.
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace velsa::platform {

enum class Buttons { Ok, OkCancel, YesNo };
enum class Answer { Ok, Cancel, Yes, No };

// A file-open or file-save question. The filter is written as pairs "description|pattern", joined
// by "|" (for example "текстовые файлы настроек | *.txt"); blanks around a pattern are ignored.
struct FileRequest {
    std::string filter;
    std::string defaultExtension; // added to a chosen name that has none, without the dot
    std::string directory;        // where the dialog starts; empty for the toolkit's choice
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // owner: the window that owns the box (opaque here), or nullptr for none.
    virtual Answer show(const std::string& text, const std::string& caption, Buttons buttons,
                        const void* owner = nullptr) = 0;
    // The chosen path (UTF-8), or nullopt when the user cancelled. Without a window to ask in,
    // nothing is chosen.
    virtual std::optional<std::string> openFile(const FileRequest& request, const void* owner = nullptr);
    virtual std::optional<std::string> saveFile(const FileRequest& request, const void* owner = nullptr);
};

// The process-wide dialogs in use. Never null: without an installed one, a stderr printer that
// answers OK / Yes is used.
Dialogs& dialogs();
// Installs d (not owned) and returns the previous one; nullptr restores the default.
Dialogs* setDialogs(Dialogs* d);
// Installs d for the calling thread alone, ahead of the process-wide one (a worker whose boxes the
// UI thread shows later); nullptr takes it away. Returns the thread's previous one.
Dialogs* setThreadDialogs(Dialogs* d);

// Prints "caption: text" to stderr and answers Ok or Yes without waiting.
class StderrDialogs : public Dialogs {
public:
    Answer show(const std::string& text, const std::string& caption, Buttons buttons,
                const void* owner = nullptr) override;
};

// Test fake: records every box and answers from a queue (Ok / Yes when the queue is empty).
// File questions are recorded too and answered from a queue of their own (cancel when it is empty).
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        std::string text;
        std::string caption;
        Buttons buttons;
        const void* owner;
    };
    struct FileAsked {
        bool save;
        FileRequest request;
        const void* owner;
    };
    Answer show(const std::string& text, const std::string& caption, Buttons buttons,
                const void* owner = nullptr) override;
    std::optional<std::string> openFile(const FileRequest& request, const void* owner = nullptr) override;
    std::optional<std::string> saveFile(const FileRequest& request, const void* owner = nullptr) override;

    void answer(Answer a) { answers_.push_back(a); }
    // nullopt plays a cancelled file dialog.
    void answerFile(std::optional<std::string> path) { fileAnswers_.push_back(std::move(path)); }
    const std::vector<Shown>& shown() const { return shown_; }
    const std::vector<FileAsked>& filesAsked() const { return filesAsked_; }
    void clear() {
        shown_.clear();
        answers_.clear();
        filesAsked_.clear();
        fileAnswers_.clear();
    }

private:
    std::optional<std::string> nextFile(bool save, const FileRequest& request, const void* owner);

    std::vector<Shown> shown_;
    std::deque<Answer> answers_;
    std::vector<FileAsked> filesAsked_;
    std::deque<std::optional<std::string>> fileAnswers_;
};

// Keeps every box, answering OK or Yes without waiting, so that another thread can show them later.
class KeptDialogs : public Dialogs {
public:
    struct Kept {
        std::string text;
        std::string caption;
        Buttons buttons;
        const void* owner;
    };
    Answer show(const std::string& text, const std::string& caption, Buttons buttons,
                const void* owner = nullptr) override;
    const std::vector<Kept>& kept() const { return kept_; }
    // Shows the kept boxes, in order, through d.
    void showThrough(Dialogs& d) const;

private:
    std::vector<Kept> kept_;
};

// Installs a dialogs object for the calling thread for the lifetime of the guard.
class ScopedThreadDialogs {
public:
    explicit ScopedThreadDialogs(Dialogs& d) : previous_(setThreadDialogs(&d)) {}
    ~ScopedThreadDialogs() { setThreadDialogs(previous_); }
    ScopedThreadDialogs(const ScopedThreadDialogs&) = delete;
    ScopedThreadDialogs& operator=(const ScopedThreadDialogs&) = delete;

private:
    Dialogs* previous_;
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
