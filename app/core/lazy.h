#pragma once
// A window (or anything else a program holds for its whole run) made the first time it is wanted
// rather than at start: the main window paints first, and a window never opened is never made.
// Every window of a program beside its main window is held this way.
#include <functional>
#include <memory>
#include <utility>

namespace velsa::app {

template <class T> class Lazy {
public:
    using Make = std::function<std::unique_ptr<T>()>;
    explicit Lazy(Make make) : make_(std::move(make)) {}

    // Made by the function now, the first time.
    T& get() {
        if (!made_)
            made_ = make_();
        return *made_;
    }
    // Null until get() made it.
    T* made() const { return made_.get(); }

private:
    Make make_;
    std::unique_ptr<T> made_;
};

} // namespace velsa::app
