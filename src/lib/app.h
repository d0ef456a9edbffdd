// The application handle every command and task receives: managed states by type, events, exit.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace brenik {

class App {
public:
    App(Shell& shell, rt::Runtime& runtime) : shell_(shell), runtime_(runtime) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Registers a managed state; each type at most once (a second registration is refused: false).
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::unique_lock lock(mu_);
        return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
    }

    // The managed state of type T, or null when none is registered.
    template <class T>
    std::shared_ptr<T> state() const {
        std::shared_lock lock(mu_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Emits an event to all web views; any thread.
    void emit(std::string name, const OJson& payload) { shell_.emit(std::move(name), json::compact(payload)); }
    void emit(std::string name, const Json& payload) { shell_.emit(std::move(name), json::compact(payload)); }
    // Emits an event whose payload is already serialised JSON.
    void emit_raw(std::string name, std::string payload_json) { shell_.emit(std::move(name), std::move(payload_json)); }

    // Ends the application with `code`.
    void exit(int code) { shell_.exit(code); }

    Shell& shell() { return shell_; }
    rt::Runtime& runtime() { return runtime_; }

private:
    Shell& shell_;
    rt::Runtime& runtime_;
    mutable std::shared_mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace brenik
