#include "host/panel_system.hpp"

#include "panel/services.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace host {

namespace {

using panel::u32;

PanelSystem* g_active = nullptr;

constexpr std::size_t kTableWords = 64;
// A tree or list longer than this is taken for a record that does not end.
constexpr std::size_t kMaxElements = 1024;
constexpr std::size_t kMaxMouseRects = 4096;
constexpr std::size_t kMaxFailurePairs = 256;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "gaugebench: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

PanelSystem& active_or_die(const char* service) {
    if (!g_active) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "a module called %s while no panel system is active",
                      service);
        die(buf);
    }
    return *g_active;
}

// Slots of the service table the modules must not use: report which one and stop. The routine
// cannot return, since it does not know how many stack arguments to remove.
template <std::size_t Index> void PANEL_CALL unknown_service() {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "a module called the panel service table at offset %zu, which is not a "
                  "service of the panel system",
                  Index * 4);
    die(buf);
}

template <std::size_t... I> std::vector<u32> misuse_table(std::index_sequence<I...>) {
    return {reinterpret_cast<u32>(&unknown_service<I>)...};
}

std::size_t element_size(u32 version, u32 kind) {
    switch (kind) {
    case panel::kStaticImage:
        return version == panel::kVersion700 ? sizeof(panel::StaticImage700)
                                             : sizeof(panel::StaticImage610);
    case panel::kNeedle:
        return sizeof(panel::Needle610);
    case panel::kSlider:
        return sizeof(panel::Slider700);
    case panel::kIcon:
        return sizeof(panel::Icon700);
    default:
        return 0;
    }
}

} // namespace

// ---- Gauge -----------------------------------------------------------------------------------

struct Gauge::Tree {
    Module* module = nullptr;
    panel::ElementHeader* root = nullptr;
    std::vector<ElementState> elements;
    std::vector<std::vector<u32>> failure_keys; // per element
    std::unique_ptr<HostImageRecord> image_record;
    int instances = 0;
    const panel::MouseRect* attached_list = nullptr; // version 610
    bool armed = false;
    std::vector<MouseBox> boxes;
    int updates = 0;
    int draws = 0;
};

std::string Gauge::name() const {
    const char* n = header_->name;
    if (!n || !module_->contains(n, 1)) return {};
    std::size_t len = 0;
    while (len < 256 && module_->contains(n + len, 1) && n[len])
        ++len;
    return std::string(n, len);
}
std::uint32_t Gauge::version() const {
    return header_->version;
}
panel::ElementHeader* Gauge::root() const {
    return tree_ ? tree_->root : nullptr;
}

int Gauge::width() const {
    panel::ElementHeader* r = root();
    return r && module_->has_bitmap(r->bitmap_id) ? module_->bitmap(r->bitmap_id).width : 0;
}
int Gauge::height() const {
    panel::ElementHeader* r = root();
    return r && module_->has_bitmap(r->bitmap_id) ? module_->bitmap(r->bitmap_id).height : 0;
}

const std::vector<ElementState>& Gauge::elements() const {
    return tree_->elements;
}

const ElementState* Gauge::element(const panel::ElementHeader* record) const {
    for (const auto& e : tree_->elements)
        if (e.record == record) return &e;
    return nullptr;
}

const panel::MouseRect* Gauge::mouse_list() const {
    if (header_->version == panel::kVersion700) return header_->mouse_list;
    return tree_->attached_list;
}
bool Gauge::armed() const {
    return header_->version == panel::kVersion700 || tree_->armed;
}
const std::vector<MouseBox>& Gauge::mouse_boxes() const {
    return tree_->boxes;
}
int Gauge::updates() const {
    return tree_->updates;
}
int Gauge::draws() const {
    return tree_->draws;
}

bool MouseBox::contains(int px, int py) const {
    if (parent == -1 && width == 0 && height == 0) return true; // the whole gauge
    return px >= x && px < x + width && py >= y && py < y + height;
}

// ---- Mouse lists ------------------------------------------------------------------------------

std::string layout_mouse_list(const panel::MouseRect* list, std::vector<MouseBox>& out,
                              const std::function<bool(const void*, std::size_t)>& inside) {
    out.clear();
    std::vector<int> open; // indices of the open parents, innermost last
    for (std::size_t i = 0; i < kMaxMouseRects; ++i) {
        const panel::MouseRect* r = list + i;
        if (!inside(r, sizeof *r))
            return "mouse rectangle " + std::to_string(i) + " lies outside the module";
        int ox = open.empty() ? 0 : out[open.back()].x;
        int oy = open.empty() ? 0 : out[open.back()].y;
        switch (r->type) {
        case panel::kMouseParent:
        case panel::kMouseChild: {
            if (r->type == panel::kMouseChild && open.empty())
                return "mouse rectangle " + std::to_string(i) + " is a child outside any parent";
            MouseBox b;
            b.rect = r;
            b.type = r->type;
            b.x = ox + r->x;
            b.y = oy + r->y;
            b.width = r->width;
            b.height = r->height;
            b.depth = static_cast<int>(open.size());
            b.parent = open.empty() ? -1 : open.back();
            out.push_back(b);
            if (r->type == panel::kMouseParent) open.push_back(static_cast<int>(out.size()) - 1);
            break;
        }
        case panel::kMouseEndParent:
            if (open.empty())
                return "mouse rectangle " + std::to_string(i) + " closes a parent that is not open";
            open.pop_back();
            break;
        case panel::kMouseEndList:
            if (!open.empty()) return "mouse list ends with a parent still open";
            return {};
        default:
            return "mouse rectangle " + std::to_string(i) + " has type " + std::to_string(r->type);
        }
    }
    return "mouse list has no end";
}

namespace {

std::string layout_mouse_list(const Module& m, const panel::MouseRect* list,
                              std::vector<MouseBox>& out) {
    return layout_mouse_list(list, out,
                             [&m](const void* p, std::size_t n) { return m.contains(p, n); });
}

} // namespace

// ---- The services -----------------------------------------------------------------------------

struct PanelSystem::Services {
    static void log(PanelSystem& ps, u32 offset, const char* name, std::vector<u32> args) {
        if (ps.record_calls_) ps.calls_.push_back({offset, name, std::move(args)});
    }
    static void fault(PanelSystem& ps, std::string what) {
        if (ps.fault_.empty()) ps.fault_ = std::move(what);
    }

    static u32 PANEL_CALL query(panel::ElementHeader* r) {
        auto& ps = active_or_die("QueryElementTree");
        log(ps, panel::kQueryElementTree, "QueryElementTree", {reinterpret_cast<u32>(r)});
        return 0;
    }

    static u32 PANEL_CALL install(panel::ElementHeader* r, u32 arg) {
        auto& ps = active_or_die("InstallElementTree");
        log(ps, panel::kInstallElementTree, "InstallElementTree", {reinterpret_cast<u32>(r), arg});
        Gauge* g = ps.current_;
        if (!g) {
            fault(ps, "InstallElementTree called outside a gauge's install routine");
            return 0;
        }
        if (auto t = ps.tree_for_root(r)) {
            ++t->instances;
            g->tree_ = t;
            return 1;
        }
        auto t = std::make_shared<Gauge::Tree>();
        t->module = g->module_;
        t->root = r;
        std::string err = build_tree(*g, *t);
        if (!err.empty()) {
            fault(ps, g->module_->path().string() + ": gauge " + g->name() + ": " + err);
            return 0;
        }
        // The panel system's record for the root image, whose address the root's first host
        // word carries from now until the tree is killed.
        t->image_record = std::make_unique<HostImageRecord>();
        reinterpret_cast<u32*>(r)[15] = reinterpret_cast<u32>(t->image_record.get());
        t->instances = 1;
        ps.trees_[r] = t;
        g->tree_ = t;
        ps.refresh_failures(*t);
        return 1;
    }

    // Walks the tree from t.root: the root, then each next list depth-first in list order.
    static std::string build_tree(Gauge& g, Gauge::Tree& t) {
        const Module& m = *g.module_;
        u32 version = g.header_->version;
        struct Walk {
            static std::string visit(const Module& m, u32 version, Gauge::Tree& t,
                                     panel::ElementHeader* e, int depth, int parent) {
                std::string at = "element " + std::to_string(t.elements.size());
                if (t.elements.size() >= kMaxElements) return "element tree has no end";
                if (!m.contains(e, sizeof(panel::ElementHeader)))
                    return at + " lies outside the module";
                for (const auto& s : t.elements)
                    if (s.record == e) return at + " stands twice in the tree";
                std::size_t size = element_size(version, e->kind);
                if (size == 0) return at + " has unknown kind " + std::to_string(e->kind);
                if (!m.contains(e, size)) return at + " lies outside the module";
                ElementState s;
                s.record = e;
                s.kind = e->kind;
                s.depth = depth;
                s.parent = parent;
                switch (e->kind) {
                case panel::kNeedle: {
                    auto* n = reinterpret_cast<panel::Needle610*>(e);
                    s.variable = &n->variable;
                    s.callback = n->callback;
                    break;
                }
                case panel::kIcon: {
                    auto* n = reinterpret_cast<panel::Icon700*>(e);
                    s.variable = &n->variable;
                    s.callback = n->callback;
                    break;
                }
                case panel::kSlider: {
                    auto* n = reinterpret_cast<panel::Slider700*>(e);
                    s.variable = &n->vertical;
                    s.callback = n->callback;
                    break;
                }
                default:
                    break;
                }
                if (s.callback && !m.contains(reinterpret_cast<const void*>(s.callback), 1))
                    return at + " has an update callback outside the module";
                std::vector<u32> keys;
                if (e->failure_list) {
                    for (std::size_t i = 0;; ++i) {
                        if (i == kMaxFailurePairs) return at + ": failure list has no end";
                        const panel::FailurePair* p = e->failure_list + i;
                        if (!m.contains(p, sizeof *p))
                            return at + ": failure list lies outside the module";
                        if (p->key == 0 && p->action == 0) break;
                        keys.push_back(p->key);
                    }
                }
                int index = static_cast<int>(t.elements.size());
                t.elements.push_back(s);
                t.failure_keys.push_back(std::move(keys));
                if (e->next_list) {
                    for (std::size_t i = 0;; ++i) {
                        if (i == kMaxElements) return at + ": next list has no end";
                        panel::ElementHeader** slot = e->next_list + i;
                        if (!m.contains(slot, 4)) return at + ": next list lies outside the module";
                        if (!*slot) break;
                        std::string err = visit(m, version, t, *slot, depth + 1, index);
                        if (!err.empty()) return err;
                    }
                }
                return {};
            }
        };
        return Walk::visit(m, version, t, t.root, 0, -1);
    }

    static u32 PANEL_CALL initialise(panel::ElementHeader* r) {
        auto& ps = active_or_die("InitialiseElementTree");
        log(ps, panel::kInitialiseElementTree, "InitialiseElementTree", {reinterpret_cast<u32>(r)});
        if (!ps.tree_for_root(r)) fault(ps, "InitialiseElementTree on a tree not installed");
        return 0;
    }

    static u32 PANEL_CALL update(panel::ElementHeader* r) {
        auto& ps = active_or_die("UpdateElementTree");
        log(ps, panel::kUpdateElementTree, "UpdateElementTree", {reinterpret_cast<u32>(r)});
        auto t = ps.tree_for_root(r);
        if (!t) {
            fault(ps, "UpdateElementTree on a tree not installed");
            return 0;
        }
        ps.update_tree(*t);
        return 0;
    }

    static u32 PANEL_CALL generate(panel::ElementHeader* r, u32 arg) {
        auto& ps = active_or_die("GenerateElementTree");
        log(ps, panel::kGenerateElementTree, "GenerateElementTree",
            {reinterpret_cast<u32>(r), arg});
        if (!ps.tree_for_root(r)) fault(ps, "GenerateElementTree on a tree not installed");
        return 0;
    }

    static u32 PANEL_CALL draw(panel::ElementHeader* r) {
        auto& ps = active_or_die("DrawElementTree");
        log(ps, panel::kDrawElementTree, "DrawElementTree", {reinterpret_cast<u32>(r)});
        auto t = ps.tree_for_root(r);
        if (!t) {
            fault(ps, "DrawElementTree on a tree not installed");
            return 0;
        }
        ++t->draws;
        return 0;
    }

    static u32 PANEL_CALL kill(panel::ElementHeader* r) {
        auto& ps = active_or_die("KillElementTree");
        log(ps, panel::kKillElementTree, "KillElementTree", {reinterpret_cast<u32>(r)});
        auto t = ps.tree_for_root(r);
        if (!t) {
            fault(ps, "KillElementTree on a tree not installed");
            return 0;
        }
        if (--t->instances == 0) {
            reinterpret_cast<u32*>(r)[15] = 0; // the image record goes with the tree
            ps.trees_.erase(r);
        }
        return 0;
    }

    static Gauge::Tree* mouse_tree(PanelSystem& ps, const char* service, panel::GaugeHeader* h) {
        Gauge* g = ps.current_;
        if (!g || g->header_ != h || !g->tree_) {
            fault(ps, std::string(service) + " for a gauge header that is not being installed "
                                             "or killed");
            return nullptr;
        }
        return g->tree_.get();
    }

    static u32 PANEL_CALL attach_mouse(panel::MouseRect* list, panel::GaugeHeader* h, u32 p) {
        auto& ps = active_or_die("AttachMouseList");
        log(ps, panel::kAttachMouseList, "AttachMouseList",
            {reinterpret_cast<u32>(list), reinterpret_cast<u32>(h), p});
        Gauge::Tree* t = mouse_tree(ps, "AttachMouseList", h);
        if (!t) return 0;
        std::string err = layout_mouse_list(*t->module, list, t->boxes);
        if (!err.empty()) {
            fault(ps, t->module->path().string() + ": " + err);
            t->boxes.clear();
            return 0;
        }
        t->attached_list = list;
        return 1;
    }

    static u32 PANEL_CALL arm_mouse(panel::MouseRect* list, panel::GaugeHeader* h) {
        auto& ps = active_or_die("ArmMouseList");
        log(ps, panel::kArmMouseList, "ArmMouseList",
            {reinterpret_cast<u32>(list), reinterpret_cast<u32>(h)});
        Gauge::Tree* t = mouse_tree(ps, "ArmMouseList", h);
        if (t) t->armed = t->attached_list == list;
        return 1;
    }

    static u32 PANEL_CALL detach_mouse(panel::MouseRect* list, panel::GaugeHeader* h) {
        auto& ps = active_or_die("DetachMouseList");
        log(ps, panel::kDetachMouseList, "DetachMouseList",
            {reinterpret_cast<u32>(list), reinterpret_cast<u32>(h)});
        Gauge::Tree* t = mouse_tree(ps, "DetachMouseList", h);
        // Instances of one gauge share the list: it stays until the last one goes.
        if (t && t->instances <= 1) {
            t->attached_list = nullptr;
            t->armed = false;
            t->boxes.clear();
        }
        return 1;
    }

    static u32 PANEL_CALL fire_key_event(u32 id, u32 value) {
        auto& ps = active_or_die("FireKeyEvent");
        log(ps, panel::kFireKeyEvent, "FireKeyEvent", {id, value});
        ps.key_events_.push_back({id, value});
        if (ps.key_listener_) ps.key_listener_(ps.key_events_.back());
        return 1;
    }

    static u32 PANEL_CALL prepare_variable(panel::ModuleVariable* v) {
        auto& ps = active_or_die("PrepareModuleVariable");
        log(ps, panel::kPrepareModuleVariable, "PrepareModuleVariable", {reinterpret_cast<u32>(v)});
        return 1;
    }

    static u32 PANEL_CALL refresh_variable(panel::ModuleVariable* v) {
        auto& ps = active_or_die("RefreshModuleVariable");
        log(ps, panel::kRefreshModuleVariable, "RefreshModuleVariable", {reinterpret_cast<u32>(v)});
        ps.refresh(*v);
        return 1;
    }
};

// ---- PanelSystem ------------------------------------------------------------------------------

PanelSystem::PanelSystem() {
    if (g_active) throw std::logic_error("only one panel system may be active at a time");
    table_ = misuse_table(std::make_index_sequence<kTableWords>());
    auto put = [this](u32 offset, auto fn) { table_[offset / 4] = reinterpret_cast<u32>(fn); };
    put(panel::kQueryElementTree, &Services::query);
    put(panel::kInstallElementTree, &Services::install);
    put(panel::kInitialiseElementTree, &Services::initialise);
    put(panel::kUpdateElementTree, &Services::update);
    put(panel::kGenerateElementTree, &Services::generate);
    put(panel::kDrawElementTree, &Services::draw);
    put(panel::kKillElementTree, &Services::kill);
    put(panel::kAttachMouseList, &Services::attach_mouse);
    put(panel::kArmMouseList, &Services::arm_mouse);
    put(panel::kDetachMouseList, &Services::detach_mouse);
    put(panel::kFireKeyEvent, &Services::fire_key_event);
    put(panel::kPrepareModuleVariable, &Services::prepare_variable);
    put(panel::kRefreshModuleVariable, &Services::refresh_variable);
    integer_tokens_.insert(307);
    g_active = this;
}

PanelSystem::~PanelSystem() {
    // Host words still pointing at records of ours are cleared, so that a module that outlives
    // this panel system does not keep dangling addresses.
    // Only where the module is still loaded: it may have gone first.
    for (auto& [root, t] : trees_)
        if (Module::is_open(t->module)) reinterpret_cast<u32*>(root)[15] = 0;
    g_active = nullptr;
}

PanelSystem* PanelSystem::active() {
    return g_active;
}

const std::uint32_t* PanelSystem::service_table() const {
    return table_.data();
}

void PanelSystem::attach(Module& m) {
    m.import_table()->entry.table = reinterpret_cast<void**>(table_.data());
    if (auto init = m.linkage().initialise) {
        if (!m.contains(reinterpret_cast<const void*>(init), 1))
            throw ModuleError(m.path().string() + ": initialisation routine outside the module");
        init();
    }
}

void PanelSystem::detach(Module& m) {
    if (auto fin = m.linkage().shutdown) {
        if (!m.contains(reinterpret_cast<const void*>(fin), 1))
            throw ModuleError(m.path().string() + ": shutdown routine outside the module");
        fin();
    }
}

std::shared_ptr<Gauge::Tree> PanelSystem::tree_for_root(panel::ElementHeader* root) const {
    auto it = trees_.find(root);
    return it == trees_.end() ? nullptr : it->second;
}

namespace {

// Runs one of the gauge's routines with `g` as the gauge being driven, then reports a fault the
// services noticed on the way.
template <class Fn> void drive(Gauge* g, Gauge*& current, std::string& fault, Fn&& fn) {
    Gauge* saved = current;
    current = g;
    fault.clear();
    fn();
    current = saved;
    if (!fault.empty()) {
        std::string f = std::move(fault);
        fault.clear();
        throw ModuleError(f);
    }
}

template <class R> R checked_routine(const Module& m, R r, const char* which) {
    if (!r || !m.contains(reinterpret_cast<const void*>(r), 1))
        throw ModuleError(m.path().string() + ": gauge header's " + which +
                          " routine lies outside the module");
    return r;
}

} // namespace

Gauge& PanelSystem::install(Module& m, std::string_view gauge_name, std::uint32_t arg) {
    panel::GaugeHeader* h = m.gauge(gauge_name);
    if (!h)
        throw ModuleError(m.path().string() + ": no gauge named \"" + std::string(gauge_name) +
                          "\"");
    if (m.import_table()->entry.table != reinterpret_cast<void**>(table_.data()))
        throw ModuleError(m.path().string() + ": module is not attached to the panel system");
    auto install = checked_routine(m, h->install, "install");
    auto initialise = checked_routine(m, h->initialise, "initialise");
    if (h->version == panel::kVersion700 && h->mouse_list &&
        !m.contains(h->mouse_list, sizeof(panel::MouseRect)))
        throw ModuleError(m.path().string() + ": gauge " + std::string(gauge_name) +
                          ": mouse rectangle list lies outside the module");

    std::unique_ptr<Gauge> g(new Gauge(m, h));
    // The module's routines read the root slot and the root's host word themselves, so the tree
    // is checked before any of them runs.
    if (!m.contains(h->root_slot, 4) || !m.contains(*h->root_slot, sizeof(panel::ElementHeader)))
        throw ModuleError(m.path().string() + ": gauge " + std::string(gauge_name) +
                          ": root element lies outside the module");
    if (!tree_for_root(*h->root_slot)) {
        Gauge::Tree probe;
        probe.root = *h->root_slot;
        std::string err = Services::build_tree(*g, probe);
        if (!err.empty())
            throw ModuleError(m.path().string() + ": gauge " + std::string(gauge_name) + ": " +
                              err);
    }
    drive(g.get(), current_, fault_, [&] { install(arg); });
    if (!g->tree_)
        throw ModuleError(m.path().string() + ": gauge " + std::string(gauge_name) +
                          ": install routine installed no element tree");
    if (h->version == panel::kVersion700 && h->mouse_list) {
        std::string err = layout_mouse_list(m, h->mouse_list, g->tree_->boxes);
        if (!err.empty())
            throw ModuleError(m.path().string() + ": gauge " + std::string(gauge_name) + ": " +
                              err);
    }
    drive(g.get(), current_, fault_, [&] { initialise(); });
    gauges_.push_back(std::move(g));
    return *gauges_.back();
}

void PanelSystem::query(Gauge& g) {
    auto fn = checked_routine(*g.module_, g.header_->query, "query");
    drive(&g, current_, fault_, [&] { fn(); });
}

void PanelSystem::update(Gauge& g) {
    auto fn = checked_routine(*g.module_, g.header_->update, "update");
    drive(&g, current_, fault_, [&] { fn(); });
}

void PanelSystem::generate(Gauge& g, std::uint32_t arg) {
    auto fn = checked_routine(*g.module_, g.header_->generate, "generate");
    drive(&g, current_, fault_, [&] { fn(arg); });
}

void PanelSystem::draw(Gauge& g) {
    auto fn = checked_routine(*g.module_, g.header_->draw, "draw");
    drive(&g, current_, fault_, [&] { fn(); });
}

void PanelSystem::kill(Gauge& g) {
    auto fn = checked_routine(*g.module_, g.header_->kill, "kill");
    std::string failure;
    try {
        drive(&g, current_, fault_, [&] { fn(); });
    } catch (const ModuleError& e) {
        failure = e.what();
    }
    gauges_.remove_if([&](const std::unique_ptr<Gauge>& p) { return p.get() == &g; });
    if (!failure.empty()) throw ModuleError(failure);
}

void PanelSystem::update_tree(Gauge::Tree& t) {
    ++t.updates;
    for (ElementState& s : t.elements) {
        if (!s.variable) continue;
        refresh(*s.variable);
        if (s.callback) {
            void* arg = s.kind == panel::kNeedle ? static_cast<void*>(s.variable)
                                                 : static_cast<void*>(s.record);
            s.shown = s.callback(arg);
        } else if (is_integer_token(s.variable->token)) {
            s.shown = static_cast<double>(s.variable->int_value);
        } else {
            s.shown = s.variable->value;
        }
        s.has_value = true;
    }
    refresh_failures(t);
}

void PanelSystem::refresh_failures(Gauge::Tree& t) {
    for (std::size_t i = 0; i < t.elements.size(); ++i) {
        bool failed = false;
        for (u32 k : t.failure_keys[i])
            failed = failed || failures_.count(k);
        t.elements[i].failed = failed;
    }
}

Gauge* PanelSystem::find_gauge(const panel::GaugeHeader* h) const {
    for (const auto& g : gauges_)
        if (g->header_ == h) return g.get();
    return nullptr;
}

// ---- Mouse ----------------------------------------------------------------------------------

MouseHit mouse_hit(const std::vector<MouseBox>& boxes, int x, int y) {
    MouseHit h;
    int from = -1; // the parent to take the help id from, walking outwards
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const MouseBox& b = boxes[i];
        if (b.type == panel::kMouseChild && b.contains(x, y)) {
            h.child = b.rect;
            h.child_index = static_cast<int>(i);
            h.cursor = b.rect->cursor;
            from = b.parent;
            break;
        }
    }
    if (!h.child) {
        // The innermost parent containing the point (the deepest; the last in list order).
        int depth = -1;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const MouseBox& b = boxes[i];
            if (b.type == panel::kMouseParent && b.contains(x, y) && b.depth >= depth) {
                depth = b.depth;
                from = static_cast<int>(i);
            }
        }
    }
    if (from >= 0) h.parent = boxes[from].rect;
    for (int p = from; p >= 0; p = boxes[p].parent) {
        if (boxes[p].rect->help_id) {
            h.help_id = boxes[p].rect->help_id;
            h.parent = boxes[p].rect;
            break;
        }
    }
    return h;
}

int mouse_target(const std::vector<MouseBox>& boxes, int x, int y, std::uint32_t flags) {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const MouseBox& b = boxes[i];
        if (b.type == panel::kMouseChild && b.contains(x, y) && b.rect->function &&
            (b.rect->mouse_flags & flags))
            return static_cast<int>(i);
    }
    return -1;
}

MouseHit PanelSystem::hit(const Gauge& g, int x, int y) const {
    return mouse_hit(g.mouse_boxes(), x, y);
}

std::optional<std::uint32_t> PanelSystem::click(Gauge& g, int x, int y, std::uint32_t flags) {
    if (!g.armed()) return std::nullopt;
    int i = mouse_target(g.mouse_boxes(), x, y, flags);
    if (i >= 0) {
        const MouseBox& b = g.mouse_boxes()[i];
        if (!g.module_->contains(reinterpret_cast<const void*>(b.rect->function), 1))
            throw ModuleError(g.module_->path().string() + ": gauge " + g.name() +
                              ": mouse function outside the module");
        panel::MousePoint pt{x, y};
        std::uint32_t result = 0;
        drive(&g, current_, fault_, [&] { result = b.rect->function(&pt, flags); });
        return result;
    }
    return std::nullopt;
}

// ---- Tokens, failures, key events -------------------------------------------------------------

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
