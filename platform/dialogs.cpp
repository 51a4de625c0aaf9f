#include "platform/dialogs.h"

#include <cstdio>

namespace velsa::platform {

namespace {

StderrDialogs& fallback() {
    static StderrDialogs d;
    return d;
}

Dialogs* current = nullptr;
thread_local Dialogs* threadCurrent = nullptr;

Answer positive(Buttons b) {
    return b == Buttons::YesNo ? Answer::Yes : Answer::Ok;
}

} // namespace

Dialogs& dialogs() {
    if (threadCurrent)
        return *threadCurrent;
    return current ? *current : fallback();
}

Dialogs* setThreadDialogs(Dialogs* d) {
    Dialogs* previous = threadCurrent;
    threadCurrent = d;
    return previous;
}

Answer KeptDialogs::show(const std::string& text, const std::string& caption, Buttons buttons,
                         const void* owner) {
    kept_.push_back({text, caption, buttons, owner});
    return positive(buttons);
}

void KeptDialogs::showThrough(Dialogs& d) const {
    for (const auto& k : kept_)
        d.show(k.text, k.caption, k.buttons, k.owner);
}

Dialogs* setDialogs(Dialogs* d) {
    Dialogs* previous = current;
    current = d;
    return previous;
}

std::optional<std::string> Dialogs::openFile(const FileRequest&, const void*) {
    return std::nullopt;
}

std::optional<std::string> Dialogs::saveFile(const FileRequest&, const void*) {
    return std::nullopt;
}

Answer StderrDialogs::show(const std::string& text, const std::string& caption, Buttons buttons,
                           const void*) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return positive(buttons);
}

Answer ScriptedDialogs::show(const std::string& text, const std::string& caption, Buttons buttons,
                             const void* owner) {
    shown_.push_back({text, caption, buttons, owner});
    if (answers_.empty())
        return positive(buttons);
    Answer a = answers_.front();
    answers_.pop_front();
    return a;
}

std::optional<std::string> ScriptedDialogs::openFile(const FileRequest& request, const void* owner) {
    return nextFile(false, request, owner);
}

std::optional<std::string> ScriptedDialogs::saveFile(const FileRequest& request, const void* owner) {
    return nextFile(true, request, owner);
}

std::optional<std::string> ScriptedDialogs::nextFile(bool save, const FileRequest& request,
                                                     const void* owner) {
    filesAsked_.push_back({save, request, owner});
    if (fileAnswers_.empty())
        return std::nullopt;
    auto a = std::move(fileAnswers_.front());
    fileAnswers_.pop_front();
    return a;
}

} // namespace velsa::platform
