#include "platform/dialogs.h"

#include <cstdio>

namespace velsa::platform {

namespace {

StderrDialogs& fallback() {
    static StderrDialogs d;
    return d;
}

Dialogs* current = nullptr;

Answer positive(Buttons b) {
    return b == Buttons::YesNo ? Answer::Yes : Answer::Ok;
}

} // namespace

Dialogs& dialogs() {
    return current ? *current : fallback();
}

Dialogs* setDialogs(Dialogs* d) {
    Dialogs* previous = current;
    current = d;
    return previous;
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

} // namespace velsa::platform
