#include "user/backend.h"

#include "user_state.h"
#include "window_internal.h"

namespace win16 {

bool InputQueue::Post(std::function<void()> action) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return false;
        actions_.push_back(std::move(action));
        idle_ = false;
    }
    cv_.notify_all();
    return true;
}

std::function<void()> InputQueue::Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (actions_.empty()) {
        if (!idle_) {
            idle_ = true;
            everIdle_ = true;
            cv_.notify_all();
        }
        cv_.wait(lock);
    }
    idle_ = false;
    std::function<void()> a = std::move(actions_.front());
    actions_.pop_front();
    return a;
}

bool InputQueue::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return ended_ || (idle_ && actions_.empty()); });
}

bool InputQueue::WaitEnded(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
}

void InputQueue::SetEnded(bool ended) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = ended;
        if (!ended) idle_ = everIdle_ = false;
        if (ended) actions_.clear();
    }
    cv_.notify_all();
}

bool InputQueue::Ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

bool InputQueue::EverIdle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return everIdle_;
}

std::shared_ptr<InputQueue> SessionInput() { return User().input; }

Backend &CurrentBackend() { return *User().backend; }

void SetBackend(std::unique_ptr<Backend> backend) {
    User().backend = backend ? std::move(backend) : MakeHeadlessBackend();
}

bool EndUserSession(bool force) {
    std::vector<HWND> wins;
    // Every top-level window but the layer's own (no task, a system class).
    for (HWND h : User().topLevel)
        if (Window *w = PeekWindow(h); w && (w->task != 0 || !w->cls->system)) wins.push_back(h);
    std::vector<HWND> asked;
    bool agreed = true;
    for (HWND h : wins) {
        if (!IsWindow(h)) continue;
        asked.push_back(h);
        if (!SendMessage(h, WM_QUERYENDSESSION, 0, 0)) {
            agreed = false;
            break;
        }
    }
    bool ending = agreed || force;
    for (HWND h : ending ? wins : asked)
        if (IsWindow(h)) SendMessage(h, WM_ENDSESSION, ending ? TRUE : FALSE, 0);
    if (ending) PostQuitMessage(0);
    return ending;
}

}  // namespace win16
