// The token variable store, the module variables refreshed from it, the key event listener and
// the failure switches.
#include "host/panel_system_detail.hpp"

#include "panel/services.hpp"

#include <cstring>

namespace host {

void PanelSystem::set(std::uint32_t token, double value) {
    tokens_[token] = value;
}

double PanelSystem::get(std::uint32_t token) const {
    auto it = tokens_.find(token);
    return it == tokens_.end() ? 0.0 : it->second;
}

void PanelSystem::set_integer_token(std::uint32_t token, bool integer) {
    if (integer)
        integer_tokens_.insert(token);
    else
        integer_tokens_.erase(token);
}

bool PanelSystem::is_integer_token(std::uint32_t token) const {
    return integer_tokens_.count(token) != 0;
}

void PanelSystem::refresh(panel::ModuleVariable& v) const {
    if (v.token == 0) return; // follows no variable: the callback alone decides
    double value = get(v.token);
    if (is_integer_token(v.token)) {
        std::memset(&v.value, 0, sizeof v.value);
        v.int_value = panel::truncate(value);
    } else {
        v.value = value;
    }
}

void PanelSystem::set_key_listener(std::function<void(const KeyEvent&)> listener) {
    key_listener_ = std::move(listener);
}

void PanelSystem::set_failure(std::uint32_t key, bool active) {
    if (active)
        failures_.insert(key);
    else
        failures_.erase(key);
    for (auto& [root, t] : trees_)
        refresh_failures(*t);
}

} // namespace host
